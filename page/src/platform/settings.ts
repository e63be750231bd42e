// Page build settings. Each can be overridden at build time through the matching VITE_ variable.

/** Opens the vault snapshot; the same value on every installation (the vault's key also needs the machine's salt). */
export const SECURE_STORE_PASSWORD: string = import.meta.env.VITE_QUON_VAULT_PASSWORD ?? 'quon-desktop-vault-v1'
export const SECURE_STORE_SNAPSHOT = 'quon-desktop.hold'
export const SECURE_STORE_CLIENT = 'quon-desktop'

export const DEFAULT_DATA_SERVICE_URL = 'http://127.0.0.1:9719'

/** Shown in the consent explanation; a setting of the deployment. */
export const CITATION_JUDGE_PROVIDER: string = import.meta.env.VITE_QUON_JUDGE_PROVIDER ?? 'Judgewise'

/** The about dialog's links: where the maker publishes this program's source and its licence. */
export const SOURCE_REPOSITORY_URL: string =
  import.meta.env.VITE_QUON_SOURCE_URL ?? 'https://github.com/quon-dev/quon-desktop'
export const LICENSE_URL: string =
  import.meta.env.VITE_QUON_LICENSE_URL ?? 'https://github.com/quon-dev/quon-desktop/blob/main/LICENSE'
