import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { effectScope } from 'vue'
import { useReviewQueue, type ReviewQueueGateway } from '../../../src/leads/review/useReviewQueue'
import { createReviewGateway } from '../../../src/leads/reviewGateway'
import { removeFakeBridge } from '../../fakeBridge'
import { DataViewError, UnreadableAnswerError } from '../../../src/platform/dataViewError'
import { envelope, installDataServiceBridge } from '../../lists/support'
import { okJson } from '../../settings/support'
import { leadStub } from '../../../src/leads/leadsApi'
import type { LeadDetail } from '../../../src/leads/leadDetail'
import type { LeadRow, ReviewReason } from '../../../src/leads/leadRecords'
import { emptyFilter, type LeadsFilter, type PageSlice } from '../../../src/leads/leadsFilter'

const businessReason: ReviewReason = {
  kind: 'rule_failure',
  event_type: null,
  confidence: null,
  threshold: null,
  summary_zh: null,
  rule: 'jev_support_low',
}
const countryReason: ReviewReason = { ...businessReason, rule: 'COUNTRY_MISMATCH' }

const lead = (id: string, reasons: ReviewReason[] = [countryReason]): LeadRow =>
  leadStub(id, `Co ${id}`, { status: 'needs_review', review_reasons: reasons })

function pagedBacklog(rows: LeadRow[]) {
  const calls: [LeadsFilter, PageSlice][] = []
  const fetchPage = vi.fn(async (filter: LeadsFilter, slice: PageSlice) => {
    calls.push([filter, slice])
    return { rows: rows.slice(slice.offset, slice.offset + slice.limit), total: rows.length }
  })
  return { fetchPage, calls }
}

function gateway(overrides: Partial<ReviewQueueGateway> = {}): ReviewQueueGateway {
  const settled = async () => ({ ok: true as const, outcome: 'clear' as const, fullyCleared: true, remainingFlags: 0 })
  return {
    decision: vi.fn(settled),
    setCustomerType: vi.fn(settled),
    confirmBusinessType: vi.fn(settled),
    recover: vi.fn(async () => ({ ok: true })),
    ...overrides,
  }
}

function detailOf(id: string): LeadDetail {
  return { company_name: `Co ${id}`, customer_type: 'importer', target_customer_types: ['importer'] } as LeadDetail
}

function queueOf(
  rows: LeadRow[],
  options: { gateway?: ReviewQueueGateway; loadEvidence?: (id: string) => Promise<LeadDetail> } = {},
) {
  const backlog = pagedBacklog(rows)
  const gw = options.gateway ?? gateway()
  const scope = effectScope()
  const queue = scope.run(() =>
    useReviewQueue({
      gateway: gw,
      fetchPage: backlog.fetchPage,
      loadEvidence: options.loadEvidence ?? (async (id) => detailOf(id)),
      baseFilters: { ...emptyFilter(), tier: 'A', status: 'sent', recontactable: true },
    }),
  )!
  return { queue, gw, ...backlog }
}

describe('loading the review queue', () => {
  it('loads 100 of 250 needs-review leads by score and says the rest were cut', async () => {
    const rows = Array.from({ length: 250 }, (_, i) => lead(`c${i}`))
    const { queue, calls } = queueOf(rows)
    await flushPromises()
    expect(calls).toHaveLength(1)
    expect(calls[0]![0]).toMatchObject({ tier: 'A', status: 'needs_review', recontactable: false })
    expect(calls[0]![1]).toEqual({ offset: 0, limit: 100, sort: 'score', order: 'desc' })
    expect([queue.phase.value, queue.total.value, queue.truncated.value, queue.outreachCount.value]).toEqual([
      'ready',
      250,
      true,
      100,
    ])
  })

  it('is done at once when nothing waits for review', async () => {
    const { queue } = queueOf([])
    await flushPromises()
    expect([queue.phase.value, queue.summary.value.total]).toEqual(['done', 0])
  })

  it('shows a failed load and loads again on retry', async () => {
    const { queue, fetchPage } = queueOf([lead('c1')])
    fetchPage.mockRejectedValueOnce(new Error('down'))
    await queue.reset()
    expect([queue.phase.value, queue.error.value]).toEqual(['error', 'down'])
    await queue.retryLoad()
    expect(queue.phase.value).toBe('ready')
  })
})

describe('deciding', () => {
  it('rejects and skips at once and passes once settled, counting each', async () => {
    const { queue, gw } = queueOf([lead('a'), lead('b'), lead('c')])
    await flushPromises()
    await queue.decide('reject')
    expect(queue.current.value?.company_id).toBe('b')
    await queue.decide('skip')
    await queue.decide('clear', { targetCustomerTypes: ['importer'] })
    await flushPromises()
    expect(vi.mocked(gw.decision).mock.calls.map(([input]) => input)).toEqual([
      { company_id: 'a', decision: 'reject', target_customer_types: null },
      { company_id: 'b', decision: 'skip', target_customer_types: null },
      { company_id: 'c', decision: 'clear', target_customer_types: ['importer'] },
    ])
    expect(queue.summary.value).toEqual({ cleared: 1, rejected: 1, skipped: 1, total: 3 })
    expect([queue.phase.value, queue.evidence.value]).toEqual(['done', null])
  })

  it.each([
    ['a failure with a text', { ok: false as const, error: '余额不足' }, '余额不足'],
    ['a failure without one', { ok: false as const, error: '' }, '决策未落库'],
  ])('keeps the lead after %s', async (_name, answer, text) => {
    const { queue } = queueOf([lead('a')], { gateway: gateway({ decision: vi.fn(async () => answer) }) })
    await flushPromises()
    await queue.decide('clear')
    expect([queue.current.value?.company_id, queue.decisionError.value, queue.acting.value]).toEqual(['a', text, false])
  })

  it('names the lead whose optimistic rejection failed after the queue moved on', async () => {
    let fail!: (v: { ok: false; error: string }) => void
    const gw = gateway({
      decision: vi.fn(() => new Promise<{ ok: false; error: string }>((resolve) => (fail = resolve))),
    })
    const { queue } = queueOf([lead('a'), lead('b')], { gateway: gw })
    await flushPromises()
    await queue.decide('reject')
    fail({ ok: false, error: '未落库' })
    await flushPromises()
    expect(queue.current.value?.company_id).toBe('b')
    expect(queue.decisionError.value).toBe('「Co a」：未落库')
  })

  it('moves a business-type lead answered "still_review" to the outreach tab', async () => {
    const stillReview = vi.fn(async () => ({
      ok: true as const,
      outcome: 'still_review' as const,
      fullyCleared: false,
      remainingFlags: 1,
    }))
    const { queue } = queueOf([lead('a', [businessReason, countryReason]), lead('b')], {
      gateway: gateway({ confirmBusinessType: stillReview }),
    })
    await flushPromises()
    queue.setTab('business_type')
    expect([queue.businessCount.value, queue.current.value?.company_id]).toEqual([1, 'a'])
    await queue.confirmBusiness(['importer'])
    expect([queue.tab.value, queue.businessCount.value, queue.outreachCount.value]).toEqual(['outreach', 0, 2])
    expect(queue.outreachCurrent.value?.review_reasons).toEqual([countryReason])
  })

  it.each([
    ['only business-type leads wait', [lead('a', [businessReason])], async () => {}],
    [
      'the last outreach lead is decided',
      [lead('a'), lead('b', [businessReason])],
      async (queue: ReturnType<typeof queueOf>['queue']) => queue.decide('skip'),
    ],
  ])('shows the business-type tab when %s', async (_name, rows, act) => {
    const { queue } = queueOf(rows)
    await flushPromises()
    await act(queue)
    expect([queue.tab.value, queue.current.value?.review_reasons]).toEqual(['business_type', [businessReason]])
  })

  it('puts a restored rejection first again and tells the service', async () => {
    const { queue, gw } = queueOf([lead('a'), lead('b')])
    await flushPromises()
    await queue.decide('reject')
    await queue.decide('skip')
    expect(queue.phase.value).toBe('done')
    queue.restore('a')
    expect([queue.phase.value, queue.current.value?.company_id, queue.summary.value.rejected]).toEqual([
      'ready',
      'a',
      0,
    ])
    expect(gw.recover).toHaveBeenCalledWith({ company_id: 'a' })
  })

  it('never lets a late decision land on a queue loaded again', async () => {
    let settle!: (v: { ok: true; outcome: 'clear'; fullyCleared: boolean; remainingFlags: number }) => void
    const gw = gateway({
      decision: vi.fn(
        () =>
          new Promise<{ ok: true; outcome: 'clear'; fullyCleared: boolean; remainingFlags: number }>(
            (resolve) => (settle = resolve),
          ),
      ),
    })
    const { queue } = queueOf([lead('a'), lead('b')], { gateway: gw })
    await flushPromises()
    const deciding = queue.decide('clear')
    await queue.reset()
    settle({ ok: true, outcome: 'clear', fullyCleared: true, remainingFlags: 0 })
    await deciding
    expect([queue.outreachCount.value, queue.summary.value.total, queue.acting.value]).toEqual([2, 0, false])
  })
})

describe('a settled decision whose outcome is unknown', () => {
  const NO_OUTCOME = '复核响应缺少结算结果（契约漂移）'
  const detailWith = (id: string, review_state: string) => ({ ...detailOf(id), review_state }) as LeadDetail
  const noBody = { ok: true as const }
  const cut = { ok: false as const, error: 'connection reset by peer', outcomeUnknown: true }

  it.each([
    ['a pass answered 204 that the service took', noBody, 'decide', 'human_cleared', 'clear'],
    ['a relabel answered 204 that excluded the lead', noBody, 'relabel', 'human_rejected', 'reject'],
    ['a pass answered 204 that the service did not take', noBody, 'decide', 'auto', null],
    ['a pass cut off after the service took it', cut, 'decide', 'human_cleared', 'clear'],
    ['a relabel cut off before the service acted', cut, 'relabel', 'auto', null],
  ] as const)(
    'offers nothing for the lead until the queue is read again: %s',
    async (_name, answer, act, state, taken) => {
      const rows = [lead('a'), lead('b')]
      let reread!: () => void
      const held = new Promise<void>((resolve) => (reread = resolve))
      const gw = gateway({ decision: vi.fn(async () => answer), setCustomerType: vi.fn(async () => answer) })
      const { queue, fetchPage } = queueOf(rows, {
        gateway: gw,
        loadEvidence: async (id) => detailWith(id, id === 'a' ? state : 'auto'),
      })
      await flushPromises()
      // The service acted: the lead left the backlog unless it still waits.
      if (taken) rows.splice(0, 1)
      fetchPage.mockImplementationOnce(async (_filter, slice) => {
        await held
        return { rows: rows.slice(slice.offset, slice.offset + slice.limit), total: rows.length }
      })
      const error = answer.ok ? NO_OUTCOME : answer.error
      const first = act === 'decide' ? queue.decide('clear') : queue.setCustomerType('importer', ['importer'])
      await flushPromises()
      expect([queue.decisionError.value, queue.acting.value, queue.current.value?.company_id]).toEqual([
        error,
        true,
        'a',
      ])
      expect(queue.outcomeNotice.value).toContain('正在重新读取队列核对')
      // Clicked again, or skipped, while the queue is read again: nothing is sent.
      await Promise.all([queue.decide('clear'), queue.decide('skip'), queue.setCustomerType('importer', null)])
      reread()
      await first
      await flushPromises()
      expect(vi.mocked(gw.decision).mock.calls.length + vi.mocked(gw.setCustomerType).mock.calls.length).toBe(1)
      expect(fetchPage).toHaveBeenCalledTimes(2)
      expect(queue.current.value?.company_id).toBe(taken ? 'b' : 'a')
      expect(queue.processed.value.map((e) => [e.row.company_id, e.decision])).toEqual(taken ? [['a', taken]] : [])
      expect([queue.acting.value, queue.decisionError.value]).toEqual([false, error])
      expect(queue.outcomeNotice.value).toContain(taken ? '已不在待复核中' : '仍在待复核中，可再次决策')
    },
  )

  it('keeps the lead out of this pass, saying so, when the queue cannot be read again', async () => {
    const { queue, gw, fetchPage } = queueOf([lead('a'), lead('b')], {
      gateway: gateway({ decision: vi.fn(async () => cut) }),
    })
    await flushPromises()
    fetchPage.mockRejectedValueOnce(new Error('down'))
    await queue.decide('clear')
    await flushPromises()
    expect([queue.current.value?.company_id, queue.acting.value, queue.phase.value]).toEqual(['b', false, 'ready'])
    expect(queue.outcomeNotice.value).toContain('「Co a」的复核结果未知，且暂无法重新读取队列')
    expect(gw.decision).toHaveBeenCalledTimes(1)
  })

  it('keeps the leads decided in this pass decided when the queue is read again', async () => {
    const rows = [lead('a'), lead('b'), lead('c')]
    const { queue } = queueOf(rows, {
      gateway: gateway({
        decision: vi.fn(async ({ decision }) =>
          decision === 'clear'
            ? { ok: true as const }
            : { ok: true as const, outcome: 'reject' as const, fullyCleared: false, remainingFlags: 0 },
        ),
      }),
      loadEvidence: async (id) => detailWith(id, 'human_cleared'),
    })
    await flushPromises()
    await queue.decide('skip')
    rows.splice(1, 1)
    await queue.decide('clear')
    await flushPromises()
    expect([queue.current.value?.company_id, queue.summary.value]).toEqual([
      'c',
      { cleared: 1, rejected: 0, skipped: 1, total: 2 },
    ])
  })

  it('is told by the gateway which failures may have acted', async () => {
    const cases: [string, () => Promise<unknown>, boolean][] = [
      ['a cut connection', () => Promise.reject(new DataViewError('unreachable', true, 'connection reset')), true],
      [
        'a success answer that is not JSON',
        () => Promise.reject(new UnreadableAnswerError('upstream', true, 'data service 响应非 JSON')),
        true,
      ],
      ['a success answer of another shape', async () => ({ unexpected: 'shape', items: null }), true],
      ['a refusal', () => Promise.reject(new DataViewError('upstream', false, 'lead is untouched')), false],
      ['a lost log-in', () => Promise.reject(new DataViewError('auth', false, 'token expired')), false],
    ]
    const seen = []
    for (const [name, answer] of cases) {
      const gw = createReviewGateway({ postData: answer })
      for (const result of [
        await gw.decision({ company_id: 'a', decision: 'clear', target_customer_types: ['importer'] }),
        await gw.setCustomerType({ company_id: 'a', customer_type: 'importer', target_customer_types: null }),
        await gw.confirmBusinessType({ company_id: 'a', target_customer_types: null }),
      ])
        seen.push([name, result.ok, !result.ok && result.outcomeUnknown === true])
    }
    expect(seen).toEqual(cases.flatMap(([name, , unknown]) => Array(3).fill([name, false, unknown])))
  })
})

describe('evidence', () => {
  it('keeps only the evidence of the lead in front', async () => {
    const answers = new Map<string, (d: LeadDetail) => void>()
    const loadEvidence = (id: string) => new Promise<LeadDetail>((resolve) => answers.set(id, resolve))
    const { queue } = queueOf([lead('a'), lead('b')], { loadEvidence })
    await flushPromises()
    await queue.decide('skip')
    answers.get('a')!(detailOf('a'))
    await flushPromises()
    expect(queue.evidence.value).toBeNull()
    answers.get('b')!(detailOf('b'))
    await flushPromises()
    expect(queue.evidence.value?.company_name).toBe('Co b')
  })

  it('reads the evidence again when a business decision leaves the lead waiting', async () => {
    const reads: string[] = []
    const loadEvidence = async (id: string) => {
      reads.push(id)
      const reasons = reads.length === 1 ? [businessReason, countryReason] : [countryReason]
      return { ...detailOf(id), needs_review: true, review_reasons: reasons } as LeadDetail
    }
    const stillReview = vi.fn(async () => ({
      ok: true as const,
      outcome: 'still_review' as const,
      fullyCleared: false,
      remainingFlags: 1,
    }))
    const { queue } = queueOf([lead('a', [businessReason, countryReason])], {
      loadEvidence,
      gateway: gateway({ confirmBusinessType: stillReview }),
    })
    await flushPromises()
    expect([queue.tab.value, queue.evidence.value?.review_reasons]).toEqual([
      'business_type',
      [businessReason, countryReason],
    ])
    await queue.confirmBusiness(['importer'])
    await flushPromises()
    expect([queue.tab.value, reads, queue.evidence.value?.review_reasons]).toEqual([
      'outreach',
      ['a', 'a'],
      [countryReason],
    ])
  })
})

describe('decisions answered without a body', () => {
  it.each(['reject', 'skip'] as const)('take a %s answered 204 as done, like every other write', async (decision) => {
    const postData = vi.fn(async () => null)
    const { queue } = queueOf([lead('a'), lead('b')], { gateway: createReviewGateway({ postData }) })
    await flushPromises()
    await queue.decide(decision)
    await flushPromises()
    expect(postData).toHaveBeenCalledWith('/api/v1/leads/review-decision', {
      company_id: 'a',
      decision,
      target_customer_types: null,
    })
    expect([queue.decisionError.value, queue.current.value?.company_id]).toEqual([null, 'b'])
  })
})

describe('the business-type tab', () => {
  let wrapper: VueWrapper | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    removeFakeBridge()
  })

  const row = (id: string) => ({
    task_id: 't1',
    company_id: id,
    company_name: `Co ${id}`,
    tier: 'B',
    composite_score: 70,
    country_city: '越南 · 河内',
    product: '数控车床',
    market: '越南',
    created_at: '2026-12-10T09:00:00+08:00',
    status: 'needs_review',
    review_reasons: [businessReason],
  })
  const detail = (id: string) => ({
    company_name: `Co ${id}`,
    tier: 'B',
    country_city: '越南 · 河内',
    sector: '',
    composite_score: 70,
    score_breakdown: null,
    is_competitor: false,
    google_maps_rating: null,
    google_maps_reviews: null,
    mail_status: 'none',
    mail_sent_at: null,
    mail_replied_at: null,
    phone: '',
    website: '',
    address: '',
    is_existing_customer: false,
    likely_retailer: false,
    needs_review: true,
    review_state: 'auto',
    review_reasons: [businessReason],
    customer_type: 'distributor',
    target_customer_types: ['importer'],
    source_url: '',
    created_at: '2026-12-01T08:00:00+08:00',
    task_id: 't1',
    product: '数控车床',
    market: '越南',
    source_task_status: 'completed',
  })

  /** The queue over these leads, each with its detail, and the program's customer types. */
  async function mountQueue(leads: object[], detailOf: (id: string) => object, choices: object[]) {
    const fake = installDataServiceBridge({
      view: ({ viewType, taskId }) =>
        viewType === 'leads_list'
          ? envelope('leads_list', { leads, total: leads.length })
          : envelope('lead_detail', detailOf(taskId ?? '')),
    })
    fake.on('post_data_service', () => '')
    fake.on('spawn_quon_config_customer_types', () => okJson(choices))
    const ReviewQueueView = (await import('../../../src/leads/review/ReviewQueueView.vue')).default
    wrapper = mount(ReviewQueueView, { attachTo: document.body })
    await flushPromises()
    const w = wrapper
    return { w, button: (text: string) => w.findAll('button').find((b) => b.text().startsWith(text))! }
  }

  it('names customer types by the labels the relabel picker uses, keeping a type it does not list', async () => {
    const targets = ['distributor', 'machine_shop', 'legacy_type']
    const { w, button } = await mountQueue(
      [{ ...row('a'), review_reasons: [countryReason] }, row('b')],
      (id) => ({ ...detail(id), customer_type: 'machine_shop', target_customer_types: targets }),
      [
        { value: 'distributor', label: '经销商', group: 'buyer' },
        { value: 'machine_shop', label: '机加工厂', group: 'buyer' },
      ],
    )
    const facts = () => w.find('.evidence-facts').text().replace(/\s+/g, '')
    expect(facts()).toBe('目标类型经销商、机加工厂、legacy_type当前业态机加工厂匹配状态匹配任务目标')
    await button('通过').trigger('click')
    expect(document.body.querySelector('.decision .evidence-facts')?.textContent).toContain(
      '任务目标经销商、机加工厂、legacy_type当前业态机加工厂',
    )
    await button('取消').trigger('click')
    await button('业态复核').trigger('click')
    await flushPromises()
    expect(w.find('.evidence').text()).toContain('经销商、机加工厂、legacy_type')
    expect(w.find('.evidence strong').text()).toBe('机加工厂')
  })

  it('opens the relabel picker closed and empty for each lead shown', async () => {
    const { w, button } = await mountQueue([row('a'), row('b')], detail, [
      { value: 'importer', label: '进口商', group: 'buyer' },
      { value: 'retailer', label: '零售商', group: 'seller' },
    ])
    await button('业态复核').trigger('click')
    await flushPromises()
    expect(w.text()).toContain('Co a')
    await button('改业态').trigger('click')
    await w.find('input[name="relabel-type"][value="retailer"]').setValue(true)
    expect(button('确认改业态').attributes('disabled')).toBeUndefined()

    await button('跳过（不扣费）').trigger('click')
    await flushPromises()
    expect(w.find('.rq-lead-name').text()).toBe('Co b')
    expect(w.find('[aria-label="改成哪个业态？"]').exists()).toBe(false)
    expect(button('改业态').attributes('aria-expanded')).toBe('false')
    await button('改业态').trigger('click')
    await flushPromises()
    const chosen = w.findAll<HTMLInputElement>('input[name="relabel-type"]').filter((r) => r.element.checked)
    expect(chosen).toHaveLength(0)
    expect(button('确认改业态').attributes('disabled')).toBeDefined()
  })
})
