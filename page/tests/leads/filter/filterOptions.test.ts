import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { dsError, rejectWith, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { deferred, envelope, installDataServiceBridge, viewQueries } from '../../lists/support'

let taskOptions: typeof import('../../../src/leads/filter/useLeadTaskOptions')
let filterOptions: typeof import('../../../src/leads/filter/useLeadsFilterOptions')
let reviewCount: typeof import('../../../src/leads/list/useNeedsReviewCount')
let filters: typeof import('../../../src/leads/leadsFilter')
let fake: FakeBridge
let taskAnswer: (query: string) => unknown
let leadsAnswer: (query: string) => unknown

const task = (id: string, type = 'discover', extra: Record<string, unknown> = {}) => ({
  task_id: id,
  task_type: type,
  product: `产品${id}`,
  market: '越南',
  status: 'completed',
  lead_count: 3,
  created_at: '2026-12-14T09:05:00+08:00',
  completed_at: null,
  ...extra,
})

// Compiling the modules takes seconds on a loaded machine; do it once, up front.
beforeAll(async () => {
  await Promise.all([
    import('../../../src/leads/filter/useLeadTaskOptions'),
    import('../../../src/leads/filter/useLeadsFilterOptions'),
    import('../../../src/leads/list/useNeedsReviewCount'),
  ])
}, 120_000)

beforeEach(async () => {
  vi.resetModules()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  taskAnswer = () => envelope('task_board', { tasks: [task('t1')], total: 1 })
  leadsAnswer = () => envelope('leads_list', { leads: [], total: 0 })
  fake = installDataServiceBridge({
    view: ({ viewType, query }) => (viewType === 'task_board' ? taskAnswer(query ?? '') : leadsAnswer(query ?? '')),
  })
  taskOptions = await import('../../../src/leads/filter/useLeadTaskOptions')
  filterOptions = await import('../../../src/leads/filter/useLeadsFilterOptions')
  reviewCount = await import('../../../src/leads/list/useNeedsReviewCount')
  filters = await import('../../../src/leads/leadsFilter')
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeBridge()
})

describe('source-task options', () => {
  it('queries discovery tasks with the search text encoded, 100 at a time', async () => {
    const source = taskOptions.useLeadTaskOptions()
    await vi.waitFor(() => expect(source.loading.value).toBe(false))
    await source.search("Máy (CNC)'")
    expect(viewQueries(fake, 'task_board')).toEqual([
      'task_type=discover&offset=0&limit=100&sort=created_at&order=desc',
      'task_type=discover&q=M%C3%A1y%20%28CNC%29%27&offset=0&limit=100&sort=created_at&order=desc',
    ])
  })

  it('titles an option by product, market or id, with the market and a short time below', () => {
    expect(
      taskOptions.taskOption({
        task_id: 't',
        product: '数控车床',
        market: '越南',
        created_at: '2026-12-14T09:05:00+08:00',
      }),
    ).toEqual({ value: 't', label: '数控车床', sub: `越南 · ${localMonthDay('2026-12-14T09:05:00+08:00')}` })
    expect(taskOptions.taskOption({ task_id: 't', product: '', market: '越南', created_at: 'soon' })).toEqual({
      value: 't',
      label: '越南',
    })
    expect(taskOptions.taskOption({ task_id: 't', product: '', market: '', created_at: null })).toEqual({
      value: 't',
      label: 't',
    })
  })

  it('pages on with the last text, skips tasks already seen and other types', async () => {
    const page = (from: number) =>
      Array.from({ length: 100 }, (_, i) => task(`t${from + i}`, i % 10 === 0 ? 'profiling' : 'discover'))
    const more = [task('t95'), task('t96'), task('t100', 'profiling'), task('t101'), task('t102')]
    taskAnswer = (query) => envelope('task_board', { tasks: query.includes('offset=0') ? page(0) : more, total: 105 })
    const source = taskOptions.useLeadTaskOptions({ autoload: false })
    await source.search('车床')
    expect([source.options.value.length, source.hasMore.value]).toEqual([90, true])
    await source.loadMore()
    expect(viewQueries(fake, 'task_board').at(-1)).toBe(
      'task_type=discover&q=%E8%BD%A6%E5%BA%8A&offset=100&limit=100&sort=created_at&order=desc',
    )
    // t95 and t96 were seen already; t100 is a background check.
    expect(source.options.value.slice(90).map((o) => o.value)).toEqual(['t101', 't102'])
    expect(source.hasMore.value).toBe(false)
    await source.loadMore()
    expect(viewQueries(fake, 'task_board')).toHaveLength(2)
  })

  it('degrades to no options with the error when the board fails or does not match', async () => {
    const source = taskOptions.useLeadTaskOptions({ autoload: false })
    await source.search('')
    taskAnswer = () => envelope('task_board', { tasks: [task('x', 'mail')], total: 1 })
    await source.search('x')
    expect([source.options.value, source.hasMore.value]).toEqual([[], false])
    expect(source.error.value).toMatch(/^task_board 数据结构不匹配: /)
    taskAnswer = () => rejectWith(dsError('upstream', 'busy'))
    await source.search('y')
    expect(source.error.value).toBe('[upstream] busy')
  })

  it('lets only the latest search change the options', async () => {
    const slow = deferred<unknown>()
    taskAnswer = (query) =>
      query.includes('q=a') ? slow.promise : envelope('task_board', { tasks: [task('b1')], total: 1 })
    const source = taskOptions.useLeadTaskOptions({ autoload: false })
    const first = source.search('a')
    await source.search('b')
    slow.resolve(envelope('task_board', { tasks: [task('a1')], total: 1 }))
    await first
    expect(source.options.value.map((o) => o.value)).toEqual(['b1'])
  })
})

function localMonthDay(iso: string): string {
  const d = new Date(iso)
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}

describe('product and country facets', () => {
  it('asks for the options with one row of the empty filter', async () => {
    leadsAnswer = () =>
      envelope('leads_list', { leads: [], total: 0, filter_options: { products: ['数控车床'], countries: ['越南'] } })
    const facet = filterOptions.useLeadsFilterOptions()
    await facet.refresh()
    expect(viewQueries(fake, 'leads_list')).toEqual(['include_options=1&offset=0&limit=1&sort=score&order=desc'])
    expect(facet.facet.value).toEqual({ products: ['数控车床'], countries: ['越南'] })
  })

  it('reads an answer without options as no facet and no error; a mismatch as an error', async () => {
    const facet = filterOptions.useLeadsFilterOptions()
    await facet.refresh()
    expect([facet.facet.value, facet.error.value]).toEqual([null, null])
    leadsAnswer = () => envelope('leads_list', { leads: 'none', total: 0 })
    await facet.refresh()
    expect(facet.error.value).toMatch(/^leads_list 数据结构不匹配: /)
  })
})

describe('needs-review count', () => {
  it('counts the filter without status and recontact, plus needs_review; skips a fresh count of the same filter', async () => {
    vi.useFakeTimers()
    leadsAnswer = () => envelope('leads_list', { leads: [], total: 7 })
    const { ref } = await import('vue')
    const current = ref({ ...filters.emptyFilter(), tier: 'A', status: 'sent', recontactable: true })
    const count = reviewCount.useNeedsReviewCount(current)
    await count.recount()
    expect(viewQueries(fake, 'leads_list')).toEqual([
      'tier=A&status=needs_review&offset=0&limit=1&sort=score&order=desc',
    ])
    expect(count.count.value).toBe(7)
    current.value = { ...current.value, status: 'replied' }
    await count.recount()
    expect(viewQueries(fake, 'leads_list')).toHaveLength(1)
    await count.recount(true)
    expect(viewQueries(fake, 'leads_list')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(30_001)
    await count.recount()
    expect(viewQueries(fake, 'leads_list')).toHaveLength(3)
  })

  it('shows "…" for a new filter until it is counted, and keeps the old count when a recount of the same filter fails', async () => {
    leadsAnswer = () => envelope('leads_list', { leads: [], total: 4 })
    const { ref } = await import('vue')
    const current = ref(filters.emptyFilter())
    const count = reviewCount.useNeedsReviewCount(current)
    await count.recount()
    leadsAnswer = () => rejectWith(dsError('upstream', 'busy'))
    await count.recount(true)
    expect(count.count.value).toBe(4)
    current.value = { ...current.value, tier: 'B' }
    const pending = count.recount()
    expect(count.count.value).toBeNull()
    await pending
    expect(count.count.value).toBeNull()
  })
})
