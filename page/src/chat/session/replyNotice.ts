// A desktop notice when the agent finishes a reply while the user looks at another window.
import { hasBridge } from '../../platform/bridge'
import { notification, onWindowBlur, onWindowFocus } from '../../platform/plugins'

export const NOTICE_TITLE = 'Agent 回复完成'
const BODY_LIMIT = 100

export interface NoticePlatform {
  /** The webview's own permission: "default" while undecided. */
  permission(): NotificationPermission
  pluginGranted(): Promise<boolean>
  requestPermission(): Promise<NotificationPermission>
  show(title: string, body: string): Promise<void>
}

const platformNotices: NoticePlatform = {
  permission: () => (typeof Notification === 'undefined' ? 'default' : Notification.permission),
  pluginGranted: () => notification.isPermissionGranted(),
  requestPermission: () => notification.requestPermission(),
  show: (title, body) => notification.notify(title, body),
}

export function noticeBody(text: string): string {
  return text === '' ? '回复完成' : Array.from(text).slice(0, BODY_LIMIT).join('')
}

/** Whether the page's window has the focus, following the page's and the framework's focus events. */
export function trackWindowFocus(): () => boolean {
  let focused = true
  if (typeof window !== 'undefined') {
    window.addEventListener('focus', () => (focused = true))
    window.addEventListener('blur', () => (focused = false))
  }
  if (hasBridge()) {
    onWindowFocus(() => (focused = true)).catch((error: unknown) => console.warn('focus listen failed:', error))
    onWindowBlur(() => (focused = false)).catch((error: unknown) => console.warn('blur listen failed:', error))
  }
  return () => focused
}

async function permitted(platform: NoticePlatform): Promise<boolean> {
  const current = platform.permission()
  const granted = current === 'default' ? await platform.pluginGranted() : current === 'granted'
  if (granted) return true
  return (await platform.requestPermission()) === 'granted'
}

export async function notifyReplyDone(
  focused: boolean,
  text: string,
  platform: NoticePlatform = platformNotices,
): Promise<void> {
  if (focused) return
  try {
    if (!(await permitted(platform))) return
    await platform.show(NOTICE_TITLE, noticeBody(text))
  } catch (error) {
    console.warn('reply notice failed:', error)
  }
}
