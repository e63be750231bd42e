// The reminder the account dialog shows as a membership nears or passes its end.
import { localDay } from '../shared/format/dates'

export type ReminderKind = 'none' | 'expiring' | 'grace' | 'locked'

export const REMINDER_STORAGE_KEY = 'membership-reminder-last-shown'
const DAY_MS = 86_400_000
const EXPIRING_WINDOW_MS = 15 * DAY_MS

function toTime(value: Date | number): number {
  return typeof value === 'number' ? value : value.getTime()
}

export function membershipReminder(
  expiresAt: string | null,
  usable: boolean,
  now: Date | number = Date.now(),
): ReminderKind {
  if (!expiresAt) return 'none'
  const expiry = Date.parse(expiresAt)
  if (Number.isNaN(expiry)) return 'none'
  if (!usable) return 'locked'
  const at = toTime(now)
  if (at < expiry - EXPIRING_WINDOW_MS) return 'none'
  return at < expiry ? 'expiring' : 'grace'
}

export function daysUntil(expiresAt: string, now: Date | number = Date.now()): number {
  return Math.max(0, Math.ceil((Date.parse(expiresAt) - toTime(now)) / DAY_MS))
}

export function reminderText(kind: ReminderKind, expiresAt: string | null, now: Date | number = Date.now()): string {
  switch (kind) {
    case 'locked':
      return '会员已过期：余额暂不可用（数据与余额保留），请联系商务续费。'
    case 'expiring':
      return `会员将于 ${expiresAt ? daysUntil(expiresAt, now) : 0} 天后到期，请及时续费以免影响使用。`
    case 'grace':
      return '会员已到期，宽限中，请及时续费。'
    default:
      return ''
  }
}

type DayStorage = Pick<Storage, 'getItem' | 'setItem'>

function defaultStorage(): DayStorage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

/**
 * Whether the reminder is due now. The expiring one shows at most once a local day, so this
 * records today when it says yes; a storage that fails only costs an extra showing.
 */
export function shouldShowReminder(
  kind: ReminderKind,
  now: Date | number = Date.now(),
  storage: DayStorage | null = defaultStorage(),
): boolean {
  if (kind === 'grace' || kind === 'locked') return true
  if (kind !== 'expiring') return false
  const today = localDay(new Date(toTime(now)))
  let last: string | null = null
  try {
    last = storage?.getItem(REMINDER_STORAGE_KEY) ?? null
  } catch {
    // Unreadable: treat as not shown today.
  }
  if (last === today) return false
  try {
    storage?.setItem(REMINDER_STORAGE_KEY, today)
  } catch {
    // Ignored: the reminder still shows.
  }
  return true
}
