// Thin wrappers of the framework plug-in commands that the page is granted and uses; every answer
// is checked against its record, as the native commands' answers are.
import { invokeChecked, listen, openChannel, hasBridge, type UnlistenFn } from './bridge'
import { z } from './zodSetup'

const Null = z.null()
const Text = z.string()
const Handle = z.number().int().nonnegative()
const Bytes = z.array(z.number().int().min(0).max(255))

export const window_ = {
  show: () => invokeChecked('plugin:window|show', { label: 'main' }, Null),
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
  appDataDir: () => invokeChecked('plugin:path|resolve_directory', { directory: 'AppData' }, Text),
  join: (...paths: string[]) => invokeChecked('plugin:path|join', { paths }, Text),
}

export const secureStorage = {
  initialize: (snapshotPath: string, password: string) =>
    invokeChecked('plugin:vault|initialize', { snapshotPath, password }, Null),
  createClient: (snapshotPath: string, client: string) =>
    invokeChecked('plugin:vault|create_client', { snapshotPath, client }, Null),
  getStoreRecord: (snapshotPath: string, client: string, key: string) =>
    invokeChecked('plugin:vault|get_store_record', { snapshotPath, client, key }, Bytes.nullable()),
  saveStoreRecord: (snapshotPath: string, client: string, key: string, value: number[]) =>
    invokeChecked('plugin:vault|save_store_record', { snapshotPath, client, key, value }, Null),
  removeStoreRecord: (snapshotPath: string, client: string, key: string) =>
    invokeChecked('plugin:vault|remove_store_record', { snapshotPath, client, key }, Null),
  save: (snapshotPath: string) => invokeChecked('plugin:vault|save', { snapshotPath }, Null),
}

const UpdateInfoSchema = z.object({
  rid: Handle,
  version: z.string(),
  currentVersion: z.string().optional(),
  date: z.string().nullish(),
  body: z.string().nullish(),
})
export type UpdateInfo = z.infer<typeof UpdateInfoSchema>

const DownloadEventSchema = z.discriminatedUnion('event', [
  z.object({ event: z.literal('Started'), data: z.object({ contentLength: z.number().nullable() }) }),
  z.object({ event: z.literal('Progress'), data: z.object({ chunkLength: z.number() }) }),
  z.object({ event: z.literal('Finished') }),
])
export type DownloadEvent = z.infer<typeof DownloadEventSchema>

export const updater = {
  check: () => invokeChecked('plugin:updater|check', {}, UpdateInfoSchema.nullable()),
  async download(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
    const channel = openChannel((message) => {
      const parsed = DownloadEventSchema.safeParse(message)
      if (parsed.success) onEvent(parsed.data)
      else console.warn('更新下载进度消息数据结构不匹配，已忽略:', z.prettifyError(parsed.error))
    })
    try {
      await invokeChecked('plugin:updater|download', { rid, onEvent: channel.id }, Null)
    } finally {
      channel.close()
    }
  },
  install: (rid: number) => invokeChecked('plugin:updater|install', { rid }, Null),
}

export const resources = {
  close: (rid: number) => invokeChecked('plugin:resources|close', { rid }, Null),
}

export const process_ = {
  restart: () => invokeChecked('plugin:process|restart', {}, Null),
}

export const app = {
  version: () => invokeChecked('plugin:app|version', {}, Text),
}

export const notification = {
  isPermissionGranted: () => invokeChecked('plugin:notification|is_permission_granted', {}, z.boolean()),
  requestPermission: (): Promise<NotificationPermission> =>
    invokeChecked('plugin:notification|request_permission', {}, z.enum(['default', 'denied', 'granted'])),
  notify: (title: string, body: string) =>
    invokeChecked('plugin:notification|notify', { options: { title, body } }, Null).then(() => undefined),
}

export { hasBridge }
