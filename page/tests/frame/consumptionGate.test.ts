import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import {
  canCancelStatus,
  computeGate,
  estimatedConsumptionText,
  failedTaskHint,
  membershipLabel,
  requestTaskCancel,
  rerunConfirmBody,
  taskCancelPath,
  taskRerunPath,
  useAccountSnapshot,
  useConfirmAction,
  useConsumptionGate,
  useTaskCancel,
  DEPTH_OPTIONS,
  type AccountSnapshot,
  type TaskPoster,
} from '../../src/frame/consumptionGate'
import ConsumptionGateNotice from '../../src/frame/ConsumptionGateNotice.vue'
import RerunStartedNotice from '../../src/frame/RerunStartedNotice.vue'
import { DataViewError } from '../../src/platform/dataViewError'
import { defaultConfig, installFakeBridge, installFakeVault, removeFakeBridge, type FakeBridge } from '../fakeBridge'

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

describe('task cancel', () => {
  const poster = (answer: () => Promise<unknown>): TaskPoster & { postData: ReturnType<typeof vi.fn> } => ({
    postData: vi.fn(answer),
  })

  it.each([
    ['cancelled', async () => ({ outcome: 'cancelled', extra: 1 }), null],
    ['no content (204 or an empty body)', async () => null, null],
    ['not cancellable without a message', async () => ({ outcome: 'not_cancellable' }), '任务已开始执行，无法取消'],
    [
      'not cancellable with a message',
      async () => ({ outcome: 'not_cancellable', message: '任务正在执行' }),
      '任务正在执行',
    ],
    ['an unknown outcome', async () => ({ outcome: 'maybe' }), '取消失败，请稍后重试'],
    ['an answer that is no object', async () => 'ok', '取消失败，请稍后重试'],
    [
      'a transport failure',
      () => Promise.reject(new DataViewError('unreachable', true, 'refused')),
      '取消失败，请稍后重试',
    ],
  ])('answers %s', async (_name, answer, failure) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const p = poster(answer)
    const outcome = await requestTaskCancel('/api/v1/leads/tasks/t1/cancel', p).then(
      () => null,
      (error: Error) => error.message,
    )
    expect(outcome).toBe(failure)
    expect(p.postData).toHaveBeenCalledWith('/api/v1/leads/tasks/t1/cancel', {})
  })

  it('keeps the cause of a transport failure', async () => {
    const cause = new DataViewError('upstream', true, 'bad gateway')
    const error = await requestTaskCancel(
      '/p',
      poster(() => Promise.reject(cause)),
    ).catch((e: Error) => e)
    expect((error as Error).cause).toBe(cause)
  })

  describe('through the data service', () => {
    let fake: FakeBridge
    beforeEach(() => {
      fake = installFakeBridge({ load_config: () => defaultConfig, post_data_service: () => '<html>502</html>' })
      installFakeVault(fake, { data_service_token: 'tok' })
    })
    afterEach(removeFakeBridge)

    it('shows its own text for a body that is not JSON', async () => {
      await expect(requestTaskCancel(taskCancelPath('profiling', 'p-1'))).rejects.toThrow('取消失败，请稍后重试')
      expect(fake.callsOf('post_data_service')).toMatchObject([
        { path: '/api/v1/profiling/tasks/p-1/cancel', payload: {} },
      ])
    })
  })

  it.each([
    ['accepted', true],
    ['queued', true],
    ['running', false],
    ['completed', false],
    ['failed', false],
    [null, false],
  ] as const)('status %s can be cancelled: %s', (status, expected) => {
    expect(canCancelStatus(status)).toBe(expected)
  })

  it('reloads the panel before a failure is shown, and follows the observed status and path', async () => {
    const status = ref('queued')
    const path = ref(taskCancelPath('discover', 'a'))
    const order: string[] = []
    const p = poster(async () => {
      order.push('post')
      return { outcome: 'not_cancellable', message: '已在执行' }
    })
    const cancel = useTaskCancel({
      status,
      path,
      poster: p,
      onSettled: () => order.push(`settled:${cancel.error.value ?? ''}`),
    })
    expect(cancel.canCancel.value).toBe(true)
    status.value = 'running'
    expect(cancel.canCancel.value).toBe(false)
    path.value = taskCancelPath('enrich', 'b')
    await cancel.confirm()
    expect(order).toEqual(['post', 'settled:'])
    expect(cancel.error.value).toBe('已在执行')
    expect(p.postData).toHaveBeenCalledWith('/api/v1/leads/enrich/tasks/b/cancel', {})
  })

  it('percent-encodes the task id in action paths', () => {
    expect(taskRerunPath('profiling', 'a/b c')).toBe('/api/v1/profiling/tasks/a%2Fb%20c/rerun')
    expect(taskCancelPath('discover', '任务')).toBe('/api/v1/leads/tasks/%E4%BB%BB%E5%8A%A1/cancel')
  })
})

describe('notices', () => {
  it('renders the gate notice only with a message, as a status', async () => {
    const w = mount(ConsumptionGateNotice, { props: { message: '' } })
    expect(w.find('[role="status"]').exists()).toBe(false)
    await w.setProps({ message: '会员已过期，暂不可发起消费；请联系商务续费以恢复使用。' })
    expect(w.get('[role="status"]').text()).toBe('会员已过期，暂不可发起消费；请联系商务续费以恢复使用。')
  })

  it('focuses the rerun notice and links to the task board', async () => {
    const w = mount(RerunStartedNotice, { props: { dataTestId: 'rerun-notice' }, attachTo: document.body })
    await nextTick()
    const root = w.get('[data-testid="rerun-notice"]')
    expect(document.activeElement).toBe(root.element)
    expect(root.text()).toContain('已重新发起，正在任务板运行')
    const link = w.get('[data-testid="rerun-notice-goto"]')
    expect(link.text()).toBe('在任务板查看 →')
    await link.trigger('click')
    expect(w.emitted('goto-task-board')).toHaveLength(1)
    w.unmount()
  })
})

afterEach(async () => {
  useAccountSnapshot().setAccount(null)
  await flush()
})
