import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createLeadDrilldown } from '../../src/leads/useLeadDrilldown'
import { DataViewError } from '../../src/platform/dataViewError'

const detailData = {
  company_name: 'Hanoi Tools JSC',
  tier: 'A',
  country_city: '越南 · 河内',
  sector: '机械加工',
  composite_score: 81.9,
  score_breakdown: null,
  is_competitor: false,
  google_maps_rating: null,
  google_maps_reviews: null,
  mail_status: 'none',
  mail_sent_at: null,
  mail_replied_at: null,
  phone: '',
  website: 'https://hanoitools.vn',
  address: '',
  is_existing_customer: false,
  likely_retailer: false,
  needs_review: true,
  review_state: 'auto',
  source_url: '',
  created_at: '2026-12-01T08:00:00+08:00',
  task_id: 't1',
  product: 'CNC 车床',
  market: '越南',
  source_task_status: 'completed',
}

const envelope = (data: unknown, generatedAt: string | null = '2026-12-16T08:00:00Z') => ({
  type: 'lead_detail',
  generated_at: generatedAt,
  data,
  stale: false,
  stale_since: null,
})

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

  it('fills the fields a lead opened from a task row lacks, the row winning', () => {
    const store = createLeadDrilldown({ fetchView: vi.fn(() => new Promise(() => undefined)) } as never)
    store.select({ company_id: 'c3', tier: 'B' }, { tier: 'A', country_city: 'VN', focusEntry: 'nope' })
    expect(store.selectedLead.value).toEqual({ company_id: 'c3', tier: 'B', country_city: 'VN' })
    expect(store.focusEntry.value).toBeNull()
  })
})
