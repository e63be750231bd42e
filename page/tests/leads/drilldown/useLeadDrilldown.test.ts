import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createLeadDrilldown } from '../../../src/leads/drilldown/useLeadDrilldown'
import { DataViewError } from '../../../src/platform/dataViewError'
import { detailData, envelope } from '../leadDetailFixture'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('lead drill-down loader', () => {
  it('drops the answer for a lead that was left for another', async () => {
    const first = deferred<unknown>()
    const fetchView = vi
      .fn()
      .mockReturnValueOnce(first.promise)
      .mockResolvedValueOnce(envelope({ ...detailData, company_name: 'B' }))
    const store = createLeadDrilldown({ fetchView } as never)
    store.select({ company_id: 'a' })
    store.select({ company_id: 'b' }, { focusEntry: 'profiling' })
    await flushPromises()
    first.resolve(envelope(detailData))
    await flushPromises()
    expect(store.embedPayload.value?.data.company_name).toBe('B')
    expect(store.focusEntry.value).toBe('profiling')
    expect(fetchView).toHaveBeenLastCalledWith('lead_detail', { taskId: 'b' })
  })

  it.each([
    [
      'an envelope without generated_at',
      envelope(detailData, null),
      'lead_detail envelope 缺 generated_at（数据服务契约漂移）',
    ],
    ['a detail of the wrong shape', envelope({ company_name: 1 }), /^lead_detail 数据结构不匹配: /],
  ])('shows %s as an error, not an empty panel', async (_name, answer, message) => {
    const store = createLeadDrilldown({ fetchView: vi.fn().mockResolvedValue(answer) } as never)
    store.select({ company_id: 'a' })
    await flushPromises()
    expect(store.embedPayload.value).toBeNull()
    expect(store.error.value).toMatch(message)
  })

  it('keeps the shown detail when a quiet refresh fails, and runs a refresh asked for during a load afterwards', async () => {
    const load = deferred<unknown>()
    const fetchView = vi
      .fn()
      .mockReturnValueOnce(load.promise)
      .mockRejectedValueOnce(new DataViewError('unreachable', true, 'down'))
    const store = createLeadDrilldown({ fetchView } as never)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    store.select({ company_id: 'a' })
    store.refreshQuiet()
    expect(fetchView).toHaveBeenCalledTimes(1)
    load.resolve(envelope(detailData))
    await flushPromises()
    expect(fetchView).toHaveBeenCalledTimes(2)
    expect(store.refreshFailed.value).toBe(true)
    expect(store.loading.value).toBe(false)
    expect(store.embedPayload.value?.data.company_name).toBe('Hanoi Tools JSC')
  })

  it('shows the detail once a quiet refresh succeeds after a failed load', async () => {
    const fetchView = vi
      .fn()
      .mockRejectedValueOnce(new DataViewError('unreachable', true, 'down'))
      .mockResolvedValueOnce(envelope(detailData))
    const store = createLeadDrilldown({ fetchView } as never)
    store.select({ company_id: 'a' })
    await flushPromises()
    expect(store.error.value).toMatch(/down/)
    store.refreshQuiet()
    await flushPromises()
    expect([store.error.value, store.embedPayload.value?.data.company_name]).toEqual([null, 'Hanoi Tools JSC'])
  })

  it('takes what a decision set at once, and shows no detail read before it', async () => {
    const ignored = { ...detailData, needs_review: false, ignore_reason: 'non_buyer' }
    const beforeDecision = deferred<unknown>()
    const fetchView = vi
      .fn()
      .mockResolvedValueOnce(envelope(ignored))
      .mockReturnValueOnce(beforeDecision.promise)
      .mockResolvedValueOnce(envelope({ ...ignored, ignore_reason: null, company_name: 'After' }))
    const store = createLeadDrilldown({ fetchView } as never)
    store.select({ company_id: 'a', status: 'ignored', ignore_reason: 'non_buyer' }, { focusEntry: 'enrich' })
    await flushPromises()
    store.refreshQuiet()
    store.recordDecision('other', 'ignore', 'other')
    store.recordDecision('a', 'unignore')
    const standing = () => {
      const data = store.embedPayload.value?.data
      return [store.selectedLead.value?.status, store.selectedLead.value?.ignore_reason, data?.ignore_reason]
    }
    expect(standing()).toEqual(['untouched', null, null])
    expect(store.focusEntry.value).toBeNull()
    beforeDecision.resolve(envelope(ignored))
    await flushPromises()
    expect(standing()).toEqual(['untouched', null, null])
    expect(fetchView).toHaveBeenCalledTimes(3)
    expect(store.embedPayload.value?.data.company_name).toBe('After')
  })

  it.each([
    ['pass', 'needs_review', 'untouched', { review_state: 'auto', needs_review: true }, 'human_cleared', false],
    ['reject', 'needs_review', 'rejected', { review_state: 'auto', needs_review: true }, 'human_rejected', true],
    ['restore', 'rejected', 'needs_review', { review_state: 'human_rejected', needs_review: false }, '', true],
  ] as const)('after %s, a %s lead stands as %s', async (action, status, nextStatus, fields, state, pending) => {
    const store = createLeadDrilldown({ fetchView: vi.fn().mockResolvedValue(envelope({ ...detailData, ...fields })) })
    store.select({ company_id: 'a', status })
    await flushPromises()
    store.recordDecision('a', action)
    const data = store.embedPayload.value?.data
    expect([store.selectedLead.value?.status, data?.review_state, data?.needs_review]).toEqual([
      nextStatus,
      state,
      pending,
    ])
  })

  it('fills the fields a lead opened from a task row lacks, the row winning', () => {
    const store = createLeadDrilldown({ fetchView: vi.fn(() => new Promise(() => undefined)) } as never)
    store.select({ company_id: 'c3', tier: 'B' }, { tier: 'A', country_city: 'VN', focusEntry: 'nope' })
    expect(store.selectedLead.value).toEqual({ company_id: 'c3', tier: 'B', country_city: 'VN' })
    expect(store.focusEntry.value).toBeNull()
  })
})
