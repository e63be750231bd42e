import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { effectScope } from 'vue'
import { useReviewQueue, type ReviewQueueGateway } from '../../src/leads/useReviewQueue'
import { leadStub } from '../../src/leads/leadsApi'
import type { LeadDetail } from '../../src/leads/leadDetail'
import type { LeadRow, ReviewReason } from '../../src/leads/leadRecords'
import { emptyFilter, type LeadsFilter, type PageSlice } from '../../src/leads/leadsFilter'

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
    ['an answer without outcome', { ok: true as const }, '复核响应缺少结算结果（契约漂移）'],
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
})
