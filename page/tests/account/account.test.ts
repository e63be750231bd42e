import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  consumptionRow,
  featureLabel,
  loadAccount,
  loadConsumption,
  presentAccountError,
  type ConsumptionItem,
} from '../../src/account/account'
import { formatTimestamp } from '../../src/shared/format/dates'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

describe('labels', () => {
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

describe('consumption rows', () => {
  const charge: ConsumptionItem = {
    at: '2026-12-16T09:12:30+08:00',
    feature: 'discover',
    variant: 'standard',
    object: '越南 · 数控车床',
    price_version: 3,
    credits: 40,
  }
  const when = formatTimestamp(charge.at!)
  // A field the record lacks reads "—" in its place, so every row has the same shape.
  it.each([
    ['a whole charge', charge, ['拓客', '越南 · 数控车床', `${when} · v3`, '-40 credits']],
    ['a charge without a time', { ...charge, at: null }, ['拓客', '越南 · 数控车床', '— · v3', '-40 credits']],
    [
      'a charge without a price version',
      { ...charge, price_version: null },
      ['拓客', '越南 · 数控车床', `${when} · v—`, '-40 credits'],
    ],
    [
      'an adjustment with no feature, object, time or price version',
      { at: null, feature: null, variant: 'adjustment', object: null, price_version: null, credits: 1 },
      ['—', null, '— · v—', '-1 credits'],
    ],
    [
      'a feature of no known kind',
      { ...charge, feature: 'custom' },
      ['custom', '越南 · 数控车床', `${when} · v3`, '-40 credits'],
    ],
  ])('%s', (_what, item, [title, object, details, credits]) => {
    expect(consumptionRow(item)).toEqual({ title, object, details, credits })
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
