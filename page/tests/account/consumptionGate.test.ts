import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { computeGate, membershipLabel, useConsumptionGate } from '../../src/account/consumptionGate'
import { useAccountSnapshot, type AccountSnapshot } from '../../src/account/accountSnapshot'
import {
  DEPTH_OPTIONS,
  estimatedConsumptionText,
  failedTaskHint,
  rerunConfirmBody,
} from '../../src/account/creditPrices'
import { useConfirmAction } from '../../src/shared/confirmAction'
import ConsumptionGateNotice from '../../src/account/ConsumptionGateNotice.vue'

function account(fields: Partial<AccountSnapshot>): AccountSnapshot {
  return { usable: true, balance: 100, membership_expires_at: '2027-06-30T00:00:00Z', tenant_id: 't1', ...fields }
}

function deferred<T = void>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('consumption gate', () => {
  it.each([
    ['no account information', null, { blocked: false, reason: null, message: '' }],
    [
      'not usable, membership never opened',
      account({ usable: false, membership_expires_at: null, balance: 500 }),
      { blocked: true, reason: 'membership', message: '会员未开通，暂不可发起消费；请联系商务开通。' },
    ],
    [
      'not usable, membership expired, positive balance',
      account({ usable: false, balance: 500 }),
      { blocked: true, reason: 'membership', message: '会员已过期，暂不可发起消费；请联系商务续费以恢复使用。' },
    ],
    [
      'usable with zero balance',
      account({ balance: 0 }),
      {
        blocked: true,
        reason: 'insufficient',
        message: '账户当前不可发起消费（credits 余额不足或账户受限）；请充值或联系商务。',
      },
    ],
    ['usable with negative balance', account({ balance: -3.5 }), { blocked: true, reason: 'insufficient' }],
    ['usable with positive balance', account({ balance: 0.01 }), { blocked: false, reason: null, message: '' }],
  ])('%s', (_name, snapshot, expected) => {
    expect(computeGate(snapshot)).toMatchObject(expected)
  })

  it.each([
    [null, false, '未开通'],
    [null, true, '未开通'],
    ['2027-01-01', true, '有效'],
    ['2027-01-01', false, '已过期'],
  ] as const)('labels membership with expiry %s and usable %s as %s', (expiry, usable, label) => {
    expect(membershipLabel({ membership_expires_at: expiry, usable })).toBe(label)
  })

  it('follows the snapshot store and stays open when the balance request fails', async () => {
    const store = useAccountSnapshot()
    const gate = useConsumptionGate()
    store.setAccount(account({ balance: 0 }))
    expect(gate.value.reason).toBe('insufficient')

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await store.refresh(() => Promise.reject(new Error('boom')))
    expect(store.account.value).toBeNull()
    expect(gate.value.blocked).toBe(false)
    expect(error.mock.calls[0]?.[0]).toBe('账户内存态刷新失败（消费门 fail-open）:')

    await store.refresh(async () => ({ ok: true, data: account({ usable: false }) }))
    expect(gate.value.reason).toBe('membership')
    await store.refresh(async () => ({ ok: false }))
    expect(gate.value.blocked).toBe(false)
  })

  it('joins a refresh that is still running instead of starting another', async () => {
    const store = useAccountSnapshot()
    const answer = deferred<{ ok: true; data: AccountSnapshot }>()
    const first = vi.fn(() => answer.promise)
    const second = vi.fn(async () => ({ ok: false as const }))
    const a = store.refresh(first)
    const b = store.refresh(second)
    answer.resolve({ ok: true, data: account({ balance: 7 }) })
    await Promise.all([a, b])
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).not.toHaveBeenCalled()
    expect(store.account.value?.balance).toBe(7)
  })

  it("keeps a record set while a refresh was under way over that refresh's older answer", async () => {
    const store = useAccountSnapshot()
    const gate = useConsumptionGate()
    const answer = deferred<{ ok: true; data: AccountSnapshot }>()
    const refreshing = store.refresh(() => answer.promise)
    store.setAccount(account({ usable: false }))
    answer.resolve({ ok: true, data: account({ usable: true }) })
    await refreshing
    expect(gate.value.reason).toBe('membership')

    await store.refresh(async () => ({ ok: true, data: account({ balance: 9 }) }))
    expect(store.account.value?.balance).toBe(9)
  })
})

describe('credit texts', () => {
  it('embeds each price where the confirmations and hints show it', () => {
    expect(DEPTH_OPTIONS.map((o) => [o.value, o.label, o.hint])).toEqual([
      ['quick', '快速', '约 1-2 分钟 · 30 credits · 仅初筛，重大负面可能漏检'],
      ['standard', '标准', '约 3-5 分钟 · 50 credits · 均衡推荐'],
      ['deep', '深度', '约 5-8 分钟 · 100 credits · 覆盖最全'],
    ])
    expect(rerunConfirmBody('profiling')).toBe(
      '该任务上次执行失败。将新建一个任务；将按当前档位重新消耗一次背调额度（快速 30 / 标准 50 / 深度 100 credits）。',
    )
    expect(rerunConfirmBody('enrich')).toBe(
      '该任务上次执行失败。将新建一个任务；将消耗 50 credits（挖到联系人时扣，未挖到不计费）。',
    )
    expect(failedTaskHint('discover')).toBe(
      '该任务已失败；重试将按原参数重新发起，将按新增条数消耗拓客额度（每条 10 credits）。',
    )
    expect(estimatedConsumptionText(3, 'deep')).toBe('预计消耗：3 家 × 深度档 100 credits')
    expect(estimatedConsumptionText(2, 'ultra')).toBe('预计消耗：2 家 × ultra档 50 credits')
  })
})

describe('confirm action', () => {
  it('submits once when confirmed twice quickly, and ignores opening while busy or done', async () => {
    const run = deferred()
    const submit = vi.fn(() => run.promise)
    const action = useConfirmAction({ submit })
    action.openConfirm()
    expect(action.confirmOpen.value).toBe(true)
    const first = action.confirm()
    const second = action.confirm()
    expect(action.confirmOpen.value).toBe(false)
    action.openConfirm()
    expect(action.confirmOpen.value).toBe(false)
    run.resolve()
    await Promise.all([first, second])
    expect(submit).toHaveBeenCalledTimes(1)
    expect(action.done.value).toBe(true)
    expect(action.busy.value).toBe(false)
    action.openConfirm()
    await action.confirm()
    expect(submit).toHaveBeenCalledTimes(1)
  })

  it('keeps a run superseded by reset from setting done or error', async () => {
    const runs = [deferred(), deferred()]
    let call = 0
    const action = useConfirmAction({ submit: () => runs[call++]!.promise })
    const old = action.confirm()
    action.reset()
    const fresh = action.confirm()
    expect(action.busy.value).toBe(true)
    runs[0]!.reject(new Error('old failure'))
    await old
    expect(action.error.value).toBeNull()
    expect(action.busy.value).toBe(true)
    action.reset()
    runs[1]!.resolve()
    await fresh
    expect(action.done.value).toBe(false)
    expect(action.busy.value).toBe(false)
  })

  it.each([
    ['the given failure text first', '重新发起失败：参数缺失', new Error('x'), '重新发起失败：参数缺失'],
    ["the failure's own message", undefined, new Error('额度不足'), '额度不足'],
    ['the default without a message', undefined, 'plain', '重新发起失败，请稍后重试'],
  ])('shows %s and can be confirmed again', async (_name, failureMessage, thrown, text) => {
    const submit = vi.fn().mockRejectedValueOnce(thrown).mockResolvedValueOnce(undefined)
    const action = useConfirmAction({ submit, failureMessage })
    await action.confirm()
    expect(action.error.value).toBe(text)
    action.openConfirm()
    expect(action.error.value).toBeNull()
    await action.confirm()
    expect(action.done.value).toBe(true)
  })
})

describe('notices', () => {
  it('renders the gate notice only with a message, as a status', async () => {
    const w = mount(ConsumptionGateNotice, { props: { message: '' } })
    expect(w.find('[role="status"]').exists()).toBe(false)
    await w.setProps({ message: '会员已过期，暂不可发起消费；请联系商务续费以恢复使用。' })
    expect(w.get('[role="status"]').text()).toBe('会员已过期，暂不可发起消费；请联系商务续费以恢复使用。')
  })
})

afterEach(async () => {
  useAccountSnapshot().setAccount(null)
  await flush()
})
