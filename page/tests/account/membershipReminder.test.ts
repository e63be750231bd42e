import { describe, expect, it } from 'vitest'
import {
  membershipReminder,
  reminderText,
  shouldShowReminder,
  REMINDER_STORAGE_KEY,
} from '../../src/account/membershipReminder'

const DAY = 86_400_000
const EXPIRY = '2027-03-20T00:00:00Z'
const expiryMs = Date.parse(EXPIRY)

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial))
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  }
}

describe('membership reminder', () => {
  it.each([
    ['no expiry', null, true, 0, 'none'],
    ['an unreadable expiry', 'soon', false, 0, 'none'],
    ['not usable', EXPIRY, false, -30 * DAY, 'locked'],
    ['20 days ahead', EXPIRY, true, -20 * DAY, 'none'],
    ['exactly 15 days ahead', EXPIRY, true, -15 * DAY, 'expiring'],
    ['3 days ahead', EXPIRY, true, -3 * DAY, 'expiring'],
    ['at the expiry', EXPIRY, true, 0, 'grace'],
    ['past the expiry but still usable', EXPIRY, true, 2 * DAY, 'grace'],
  ] as const)('%s gives %s', (_name, expiry, usable, offset, kind) => {
    expect(membershipReminder(expiry, usable, expiryMs + offset)).toBe(kind)
  })

  it('counts whole days up, never below zero', () => {
    expect(reminderText('expiring', EXPIRY, expiryMs - 2.2 * DAY)).toBe('会员将于 3 天后到期，请及时续费以免影响使用。')
    expect(reminderText('expiring', EXPIRY, expiryMs + 1)).toBe('会员将于 0 天后到期，请及时续费以免影响使用。')
  })

  it('shows the expiring reminder once per local day and the others every time', () => {
    const storage = memoryStorage()
    const morning = new Date(2027, 2, 17, 9, 0)
    const evening = new Date(2027, 2, 17, 23, 59)
    const nextDay = new Date(2027, 2, 18, 0, 5)
    expect(shouldShowReminder('expiring', morning, storage)).toBe(true)
    expect(storage.items.get(REMINDER_STORAGE_KEY)).toBe('2027-03-17')
    expect(shouldShowReminder('expiring', evening, storage)).toBe(false)
    expect(shouldShowReminder('expiring', nextDay, storage)).toBe(true)
    expect(storage.items.get(REMINDER_STORAGE_KEY)).toBe('2027-03-18')
    expect(shouldShowReminder('grace', nextDay, storage)).toBe(true)
    expect(shouldShowReminder('locked', nextDay, storage)).toBe(true)
    expect(shouldShowReminder('none', nextDay, storage)).toBe(false)
  })

  it('still shows the reminder when the storage fails', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('quota')
      },
    }
    expect(shouldShowReminder('expiring', new Date(2027, 0, 5), broken)).toBe(true)
  })
})
