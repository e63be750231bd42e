import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  featureLabel,
  formatAmount,
  formatTimestamp,
  loadAccount,
  loadConsumption,
  localDay,
  membershipReminder,
  presentAccountError,
  reminderText,
  shouldShowReminder,
  REMINDER_STORAGE_KEY,
} from '../../src/frame/account'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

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

  it('pads the stored day', () => {
    expect(localDay(new Date(2027, 0, 5))).toBe('2027-01-05')
  })
})

describe('formatting', () => {
  it.each([
    [1234.567, '1,234.56'],
    [0.29, '0.29'],
    [19.999, '19.99'],
    [100, '100'],
    [0.5, '0.5'],
    [0.009, '0'],
    [-2.345, '-2.34'],
    [1e-7, '0'],
  ])('cuts %s to %s', (value, text) => {
    expect(formatAmount(value)).toBe(text)
  })

  it('shows a timestamp as local date and time of day, and keeps a text that is no time', () => {
    const at = new Date(2027, 2, 7, 8, 5, 9).toISOString()
    expect(formatTimestamp(at)).toBe('2027-03-07 08:05:09')
    expect(formatTimestamp('yesterday')).toBe('yesterday')
  })

  it.each([
    ['discover', '拓客'],
    ['outreach', '开发信'],
    [null, '—'],
    ['', '—'],
    ['toString', 'toString'],
    ['custom', 'custom'],
  ])('labels feature %s as %s', (feature, label) => {
    expect(featureLabel(feature)).toBe(label)
  })
})

describe('account loaders', () => {
  let fake: FakeBridge
  const info = {
    tenant_id: 't1',
    email: 'a@b.cn',
    name: '',
    status: 'active',
    balance: 12.5,
    currency: 'CNY',
    membership_expires_at: null,
    usable: true,
    plan: 'pro',
  }

  beforeEach(() => {
    fake = installFakeBridge({ load_config: () => defaultConfig })
    installFakeVault(fake, { data_service_token: 'tok' })
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeBridge()
  })

  it('reads the balance and keeps keys it does not name', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify(info))
    await expect(loadAccount()).resolves.toEqual({ ok: true, data: info })
    expect(fake.callsOf('get_data_service_raw')[0]?.path).toBe('/api/v1/account/balance')
  })

  it('asks for the latest 50 consumption items', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify({ tenant_id: 't1', limit: 50, items: [] }))
    await expect(loadConsumption()).resolves.toMatchObject({ ok: true, data: { items: [] } })
    expect(fake.callsOf('get_data_service_raw')[0]?.path).toBe('/api/v1/account/consumption?limit=50')
  })

  it.each([
    [
      'a refused token',
      () => rejectWith(dsError('unauthorized', 'token expired')),
      { error: 'auth', detail: 'token expired' },
    ],
    [
      'an upstream failure',
      () => rejectWith(dsError('upstream', '502 bad gateway')),
      { error: 'upstream', detail: '502 bad gateway' },
    ],
    [
      'a missing endpoint',
      () => rejectWith(dsError('not_found', '404 /api/v1/account')),
      { error: 'not-found', detail: '' },
    ],
    ['a body that is not JSON', () => '<html>', { error: 'upstream' }],
    [
      'a record of the wrong shape',
      () => JSON.stringify({ ...info, balance: '12' }),
      { error: 'output-unparseable', detail: '' },
    ],
  ])('maps %s', async (_name, answer, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fake.on('get_data_service_raw', answer)
    await expect(loadAccount()).resolves.toMatchObject({ ok: false, ...expected })
  })

  it('maps an unreachable service after its retries, without a detail', async () => {
    vi.useFakeTimers()
    fake.on('get_data_service_raw', () => rejectWith(dsError('network', 'connection refused')))
    const pending = loadConsumption()
    await vi.advanceTimersByTimeAsync(6000)
    await expect(pending).resolves.toEqual({ ok: false, error: 'unreachable', detail: '' })
  })

  it('presents a code with its default detail unless one was given', () => {
    expect(presentAccountError('not-found', '')).toEqual({
      title: '接口不可用',
      detail: '主控机上的 quon 服务版本过旧（缺少账户接口）：请在那台机器上重启或升级 quon 服务后重试',
    })
    expect(presentAccountError('auth', 'token expired')).toEqual({ title: '数据服务认证失败', detail: 'token expired' })
  })
})
