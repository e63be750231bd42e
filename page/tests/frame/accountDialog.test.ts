import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import AccountDialog from '../../src/frame/AccountDialog.vue'
import { useAccountSnapshot } from '../../src/account/accountSnapshot'
import type { AccountInfo, ConsumptionItem, ConsumptionPage, LoaderResult } from '../../src/account/account'

const DAY = 86_400_000

function info(fields: Partial<AccountInfo> = {}): AccountInfo {
  return {
    tenant_id: 't1',
    email: 'sales@example.cn',
    name: '',
    status: 'active',
    balance: 1280.456,
    currency: 'CNY',
    membership_expires_at: new Date(Date.now() + 90 * DAY).toISOString(),
    usable: true,
    ...fields,
  }
}

function item(n: number): ConsumptionItem {
  return { at: null, feature: 'profiling', variant: 'standard', object: `公司 ${n}`, price_version: 2, credits: 50 }
}

function page(items: ConsumptionItem[]): ConsumptionPage {
  return { tenant_id: 't1', limit: 50, items }
}

const ok = <T>(data: T): LoaderResult<T> => ({ ok: true, data })

let wrapper: VueWrapper | null = null
function open(loader: () => Promise<LoaderResult<AccountInfo>>, consumptionLoader = async () => ok(page([]))) {
  wrapper = mount(AccountDialog, { props: { open: true, loader, consumptionLoader }, attachTo: document.body })
  return wrapper
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useAccountSnapshot().setAccount(null)
})

describe('AccountDialog', () => {
  it('applies only the latest load when reopened quickly', async () => {
    const answers: ((r: LoaderResult<AccountInfo>) => void)[] = []
    const loader = vi.fn(() => new Promise<LoaderResult<AccountInfo>>((resolve) => answers.push(resolve)))
    const w = open(loader)
    await w.setProps({ open: false })
    await w.setProps({ open: true })
    expect(loader).toHaveBeenCalledTimes(2)

    answers[1]!(ok(info({ email: 'second@example.cn' })))
    await flushPromises()
    answers[0]!(ok(info({ email: 'first@example.cn', usable: false })))
    await flushPromises()

    expect(w.text()).toContain('second@example.cn')
    expect(w.text()).not.toContain('first@example.cn')
    expect(useAccountSnapshot().account.value?.email).toBe('second@example.cn')
  })

  it('shows the first 10 of 12 consumption items and says so', async () => {
    const w = open(
      async () => ok(info()),
      async () => ok(page(Array.from({ length: 12 }, (_, i) => item(i + 1)))),
    )
    await flushPromises()
    const rows = w.findAll('[data-testid="consumption-item"]')
    expect(rows).toHaveLength(10)
    expect(rows[0]!.text()).toContain('背调')
    expect(w.text()).not.toContain('公司 11')
    expect(w.get('[data-testid="consumption-note"]').text()).toBe('仅显示最近 10 笔')
  })

  it.each([
    ['a charge without a time', item(1), ['背调', '公司 1', '— · v2 · -50 credits']],
    [
      'an adjustment that names no feature, object, time or price version',
      { at: null, feature: null, variant: 'adjustment', object: null, price_version: null, credits: 1 },
      ['—', '—', '— · v— · -1 credits'],
    ],
  ])('lists %s with a dash for each missing field', async (_what, charge, [feature, object, line]) => {
    const w = open(
      async () => ok(info()),
      async () => ok(page([charge])),
    )
    await flushPromises()
    const row = w.get('[data-testid="consumption-item"]')
    expect([row.get('.item-feature').text(), row.get('.item-object').text(), row.get('.item-line').text()]).toEqual([
      feature,
      object,
      line,
    ])
  })

  it('says there are no charges for an empty list', async () => {
    const w = open(async () => ok(info()))
    await flushPromises()
    expect(w.text()).toContain('最近无扣费记录')
    expect(w.find('[data-testid="consumption-note"]').exists()).toBe(false)
  })

  it.each([
    ['never opened', { usable: false, membership_expires_at: null }, '未开通', false, null],
    [
      'expired',
      { usable: false, membership_expires_at: '2026-01-31T00:00:00Z' },
      '（已过期）',
      true,
      '会员已过期：余额暂不可用（数据与余额保留），请联系商务续费。',
    ],
    [
      'expiring in 3 days',
      { membership_expires_at: new Date(Date.now() + 2.5 * DAY).toISOString() },
      '（有效）',
      false,
      '会员将于 3 天后到期，请及时续费以免影响使用。',
    ],
    [
      'expiring in 20 days',
      { membership_expires_at: new Date(Date.now() + 20 * DAY).toISOString() },
      '（有效）',
      false,
      null,
    ],
  ])('membership %s', async (_name, fields, state, lockedNote, banner) => {
    const w = open(async () => ok(info(fields)))
    await flushPromises()
    expect(w.get('[data-testid="membership-state"]').text()).toContain(state)
    expect(w.find('[data-testid="credits-locked"]').exists()).toBe(lockedNote)
    const shown = w.find('[data-testid="membership-banner"]')
    expect(shown.exists() ? shown.text() : null).toBe(banner)
  })

  it('shows the expiring banner only on the first opening of the day', async () => {
    const loader = async () => ok(info({ membership_expires_at: new Date(Date.now() + 3 * DAY).toISOString() }))
    const w = open(loader)
    await flushPromises()
    expect(w.find('[data-testid="membership-banner"]').exists()).toBe(true)
    await w.setProps({ open: false })
    await w.setProps({ open: true })
    await flushPromises()
    expect(w.find('[data-testid="membership-banner"]').exists()).toBe(false)
  })

  it('shows the rows, the cut balance and the labels of a loaded account', async () => {
    const w = open(async () => ok(info({ membership_expires_at: null })))
    await flushPromises()
    const text = w.text()
    expect(text).toContain('姓名—')
    expect(text).toContain('账户状态正常')
    expect(text).toContain('可用额度（CNY）')
    expect(w.get('[data-testid="credits-balance"]').text()).toBe('1,280.45')
    expect(useAccountSnapshot().account.value?.balance).toBe(1280.456)
  })

  it.each([
    [
      'a failed load',
      async (): Promise<LoaderResult<AccountInfo>> => ({ ok: false, error: 'not-found', detail: '' }),
      '接口不可用',
      '主控机上的 quon 服务版本过旧（缺少账户接口）：请在那台机器上重启或升级 quon 服务后重试',
    ],
    [
      'a loader that throws',
      (): Promise<LoaderResult<AccountInfo>> => Promise.reject(new Error('boom')),
      '查询失败',
      '发生未知错误，请稍后重试',
    ],
    [
      'a failure with its own detail',
      async (): Promise<LoaderResult<AccountInfo>> => ({ ok: false, error: 'upstream', detail: 'HTTP 503' }),
      '数据服务不可达',
      'HTTP 503',
    ],
  ])('presents %s and clears the snapshot', async (_name, loader, title, detail) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    useAccountSnapshot().setAccount(info())
    const w = open(loader)
    await flushPromises()
    const error = w.get('[data-testid="account-error"]')
    expect(error.text()).toContain(title)
    expect(error.text()).toContain(detail)
    expect(useAccountSnapshot().account.value).toBeNull()
  })

  it('disables refresh while the account loads, then reloads both sections on click', async () => {
    let release: (r: LoaderResult<AccountInfo>) => void = () => undefined
    const loader = vi.fn(() => new Promise<LoaderResult<AccountInfo>>((resolve) => (release = resolve)))
    const consumptionLoader = vi.fn(async () => ok(page([])))
    const w = open(loader, consumptionLoader)
    await flushPromises()
    const button = w.get('[data-testid="account-refresh"]')
    expect(button.text()).toBe('查询中…')
    expect(button.attributes('disabled')).toBeDefined()
    release(ok(info()))
    await flushPromises()
    expect(button.text()).toBe('刷新')
    expect(w.text()).toMatch(/更新于 \d{2}:\d{2}:\d{2}/)
    await button.trigger('click')
    expect(loader).toHaveBeenCalledTimes(2)
    expect(consumptionLoader).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['has failed', () => Promise.resolve<LoaderResult<AccountInfo>>({ ok: false, error: 'unreachable', detail: '' })],
    ['is still running', () => new Promise<LoaderResult<AccountInfo>>(() => {})],
  ])('dates no account once a refresh %s', async (_name, refreshed) => {
    const loader = vi.fn(async () => ok(info()))
    const w = open(loader)
    await flushPromises()
    expect(w.get('.account-footer').text()).toMatch(/更新于 \d{2}:\d{2}:\d{2}/)
    loader.mockImplementationOnce(refreshed)
    await w.get('[data-testid="account-refresh"]').trigger('click')
    await flushPromises()
    expect(w.get('.account-footer').text()).not.toContain('更新于')
  })

  it('emits close from the dialog shell', async () => {
    const w = open(async () => ok(info()))
    await w.get('.dialog-close').trigger('click')
    expect(w.emitted('close')).toHaveLength(1)
  })
})
