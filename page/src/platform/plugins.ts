// Thin wrappers of the framework plug-in commands that the page is granted and uses.
import { invoke, listen, openChannel, hasBridge, type UnlistenFn } from './bridge'

export const window_ = {
  show: () => invoke<null>('plugin:window|show', { label: 'main' }),
}

export const WINDOW_FOCUS_EVENT = 'quon://focus'
export const WINDOW_BLUR_EVENT = 'quon://blur'

export function onWindowFocus(handler: () => void): Promise<UnlistenFn> {
  return listen(WINDOW_FOCUS_EVENT, () => handler())
}

export function onWindowBlur(handler: () => void): Promise<UnlistenFn> {
  return listen(WINDOW_BLUR_EVENT, () => handler())
}

export const path = {
  appDataDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppData' }),
  join: (...paths: string[]) => invoke<string>('plugin:path|join', { paths }),
}

export const secureStorage = {
  initialize: (snapshotPath: string, password: string) =>
    invoke<null>('plugin:vault|initialize', { snapshotPath, password }),
  createClient: (snapshotPath: string, client: string) =>
    invoke<null>('plugin:vault|create_client', { snapshotPath, client }),
  getStoreRecord: (snapshotPath: string, client: string, key: string) =>
    invoke<number[] | null>('plugin:vault|get_store_record', { snapshotPath, client, key }),
  saveStoreRecord: (snapshotPath: string, client: string, key: string, value: number[]) =>
    invoke<null>('plugin:vault|save_store_record', { snapshotPath, client, key, value }),
  removeStoreRecord: (snapshotPath: string, client: string, key: string) =>
    invoke<null>('plugin:vault|remove_store_record', { snapshotPath, client, key }),
  save: (snapshotPath: string) => invoke<null>('plugin:vault|save', { snapshotPath }),
}

export interface UpdateInfo {
  rid: number
  version: string
  currentVersion?: string
  date?: string | null
  body?: string | null
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export const updater = {
  check: () => invoke<UpdateInfo | null>('plugin:updater|check', {}),
  async download(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
    const channel = openChannel(onEvent)
    try {
      await invoke<null>('plugin:updater|download', { rid, onEvent: channel.id })
    } finally {
      channel.close()
    }
  },
  install: (rid: number) => invoke<null>('plugin:updater|install', { rid }),
}

export const resources = {
  close: (rid: number) => invoke<null>('plugin:resources|close', { rid }),
}

export const process_ = {
  restart: () => invoke<null>('plugin:process|restart', {}),
}

export const app = {
  version: () => invoke<string>('plugin:app|version', {}),
}

export const notification = {
  isPermissionGranted: () => invoke<boolean>('plugin:notification|is_permission_granted', {}),
  requestPermission: () => invoke<NotificationPermission>('plugin:notification|request_permission', {}),
  notify: (title: string, body: string) =>
    invoke<null>('plugin:notification|notify', { options: { title, body } }).then(() => undefined),
}

export { hasBridge }
