import { path, secureStorage } from './plugins'
import { SECURE_STORE_CLIENT, SECURE_STORE_PASSWORD, SECURE_STORE_SNAPSHOT } from './settings'
import { serialQueue } from '../shared/async/serialQueue'

const AUTH_TOKEN = 'auth_token'
const DATA_TOKEN = 'data_service_token'
const DATA_CREDENTIALS = 'data_service_credentials'

export interface DataCredentials {
  username: string
  password: string
}

interface OpenStore {
  snapshotPath: string
  client: string
}

let opening: Promise<OpenStore> | null = null

function openStore(): Promise<OpenStore> {
  if (opening) return opening
  const attempt = (async () => {
    const snapshotPath = await path.join(await path.appDataDir(), SECURE_STORE_SNAPSHOT)
    await secureStorage.initialize(snapshotPath, SECURE_STORE_PASSWORD)
    await secureStorage.createClient(snapshotPath, SECURE_STORE_CLIENT)
    return { snapshotPath, client: SECURE_STORE_CLIENT }
  })()
  opening = attempt
  // A failed opening is forgotten so that the next caller tries again.
  attempt.catch(() => {
    if (opening === attempt) opening = null
  })
  return attempt
}

const encoder = new TextEncoder()
const decoder = new TextDecoder()
const writes = serialQueue()

async function readRecord(key: string): Promise<string | null> {
  const store = await openStore()
  const bytes = await secureStorage.getStoreRecord(store.snapshotPath, store.client, key)
  if (bytes === null || bytes === undefined) return null
  return decoder.decode(Uint8Array.from(bytes))
}

function writeRecord(key: string, value: string): Promise<void> {
  return writes(async () => {
    const store = await openStore()
    await secureStorage.saveStoreRecord(store.snapshotPath, store.client, key, Array.from(encoder.encode(value)))
    await secureStorage.save(store.snapshotPath)
  })
}

function removeRecord(key: string): Promise<void> {
  return writes(async () => {
    const store = await openStore()
    await secureStorage.removeStoreRecord(store.snapshotPath, store.client, key)
    await secureStorage.save(store.snapshotPath)
  })
}

function parseCredentials(text: string): DataCredentials | null {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch (error) {
    console.error('[secureStore] data_service_credentials is not JSON:', error)
    return null
  }
  if (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as DataCredentials).username === 'string' &&
    typeof (value as DataCredentials).password === 'string'
  ) {
    return { username: (value as DataCredentials).username, password: (value as DataCredentials).password }
  }
  console.error('[secureStore] data_service_credentials has an unexpected shape')
  return null
}

const dataTokenWatchers = new Set<() => void>()

/** Runs the watcher whenever the data-service token is written or removed; answers the unsubscribe. */
export function onDataTokenChange(watcher: () => void): () => void {
  dataTokenWatchers.add(watcher)
  return () => {
    dataTokenWatchers.delete(watcher)
  }
}

/** Tells the watchers when the change starts and again once it is stored, so no read in between is kept. */
function changingDataToken(change: Promise<void>): Promise<void> {
  const tell = () => {
    for (const watcher of [...dataTokenWatchers]) watcher()
  }
  tell()
  return change.finally(tell)
}

const secureStore = {
  getToken: () => readRecord(AUTH_TOKEN),
  setToken: (token: string) => writeRecord(AUTH_TOKEN, token),
  clearToken: () => removeRecord(AUTH_TOKEN),
  getDataToken: () => readRecord(DATA_TOKEN),
  setDataToken: (token: string) => changingDataToken(writeRecord(DATA_TOKEN, token)),
  clearDataToken: () => changingDataToken(removeRecord(DATA_TOKEN)),
  async getDataCredentials(): Promise<DataCredentials | null> {
    const text = await readRecord(DATA_CREDENTIALS)
    return text === null ? null : parseCredentials(text)
  },
  setDataCredentials: (credentials: DataCredentials) =>
    writeRecord(DATA_CREDENTIALS, JSON.stringify({ username: credentials.username, password: credentials.password })),
  clearDataCredentials: () => removeRecord(DATA_CREDENTIALS),
}

export type SecureStore = typeof secureStore

export function useSecureStore(): SecureStore {
  return secureStore
}

/** Opens the vault early so the first token read does not pay for it; failures are left to later callers. */
export function prewarmSecureStore(): void {
  openStore().catch(() => undefined)
}

/** The data-service token, or null when there is none, it is empty or the vault cannot be read. */
export async function readDataToken(tag: string): Promise<string | null> {
  try {
    const token = await secureStore.getDataToken()
    return token ? token : null
  } catch (error) {
    console.warn(`[${tag}] vault token 读取失败，按无 token 继续：`, error)
    return null
  }
}
