import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, watch, type EffectScope } from 'vue'
import { z } from 'zod'
import { dsError, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'
import { deferred, envelope, installDataServiceBridge, viewQueries } from './support'

type Paged = typeof import('../../src/lists/usePagedView')
let paged: Paged
let sortState: typeof import('../../src/lists/sortState')
let inflight: typeof import('../../src/shared/inflightTasks')
let fake: FakeBridge
let scope: EffectScope
let answer: (query: string | null) => unknown

const Board = z.object({ tasks: z.array(z.object({ task_id: z.string(), status: z.string() })), total: z.number() })
const board = (ids: string[], status = 'completed') => ({
  tasks: ids.map((task_id) => ({ task_id, status })),
  total: ids.length,
})

function loader(extra: Partial<import('../../src/lists/usePagedView').PagedViewOptions<z.infer<typeof Board>>> = {}) {
  return scope.run(() =>
    paged.usePagedView<{ task_id: string }, z.infer<typeof Board>>({
      viewType: 'task_board',
      label: 'useTasks',
      schema: Board,
      rowsKey: 'tasks',
      pageSize: 10,
      sortKeys: ['created_at', 'lead_count'],
      defaultSort: { key: 'created_at', order: 'desc' },
      ...extra,
    }),
  )!
}

const ids = (view: ReturnType<typeof loader>) => view.rows.value.map((r) => r.task_id)

// Compiling the modules takes seconds on a loaded machine; do it once, up front.
beforeAll(async () => {
  await import('../../src/lists/usePagedView')
}, 120_000)

beforeEach(async () => {
  vi.resetModules()
  sessionStorage.clear()
  answer = () => envelope('task_board', board(['t1']))
  fake = installDataServiceBridge({ view: ({ query }) => answer(query) })
  paged = await import('../../src/lists/usePagedView')
  sortState = await import('../../src/lists/sortState')
  inflight = await import('../../src/shared/inflightTasks')
  scope = effectScope(true)
})

afterEach(() => {
  scope.stop()
  vi.useRealTimers()
  removeFakeBridge()
})

describe('page query', () => {
  it.each([
    ['', 1, 20, { key: 'score', order: 'desc' }, 'offset=0&limit=20&sort=score&order=desc'],
    ['', 3, 10, { key: 'created_at', order: 'asc' }, 'offset=20&limit=10&sort=created_at&order=asc'],
    [
      'task_type=profiling',
      1,
      10,
      { key: 'created_at', order: 'desc' },
      'task_type=profiling&offset=0&limit=10&sort=created_at&order=desc',
    ],
  ] as const)('extra %j, page %i of %i, %j → %s', (extra, page, size, sort, query) => {
    expect(sortState.pageQuery(extra, page, size, sort)).toBe(query)
  })

  it('sends the filter part first, then the page', async () => {
    const view = loader({ extraQuery: () => 'task_type=enrich' })
    await view.fetch()
    expect(viewQueries(fake, 'task_board')).toEqual(['task_type=enrich&offset=0&limit=10&sort=created_at&order=desc'])
  })
})

describe('sort restore and save', () => {
  it.each([
    ['a stored allowed sort', '{"key":"lead_count","order":"asc"}', { key: 'lead_count', order: 'asc' }],
    ['a key outside the list', '{"key":"rank","order":"asc"}', { key: 'created_at', order: 'desc' }],
    ['a bad order', '{"key":"lead_count","order":"up"}', { key: 'created_at', order: 'desc' }],
    ['no JSON', 'lead_count', { key: 'created_at', order: 'desc' }],
    ['not an object', '"lead_count"', { key: 'created_at', order: 'desc' }],
    ['nothing stored', null, { key: 'created_at', order: 'desc' }],
  ])('%s', (_what, stored, expected) => {
    if (stored !== null) sessionStorage.setItem('tasks-sort', stored)
    expect(loader({ sortStorageKey: 'tasks-sort' }).sort.value).toEqual(expected)
  })

  it('falls back to the default when storage throws, and ignores write failures', async () => {
    const storage = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('full')
      },
    }
    expect(sortState.readStoredSort('k', ['a'], { key: 'a', order: 'asc' }, storage)).toEqual({
      key: 'a',
      order: 'asc',
    })
    expect(() => sortState.storeSort('k', { key: 'a', order: 'desc' }, storage)).not.toThrow()
  })

  it('stores a new sort, goes to page 1 and loads; refuses a sort outside the list', async () => {
    const view = loader({ sortStorageKey: 'tasks-sort' })
    await view.setPage(3)
    await view.setSort({ key: 'lead_count', order: 'asc' })
    expect(view.page.value).toBe(1)
    expect(JSON.parse(sessionStorage.getItem('tasks-sort')!)).toEqual({ key: 'lead_count', order: 'asc' })
    expect(viewQueries(fake, 'task_board').at(-1)).toBe('offset=0&limit=10&sort=lead_count&order=asc')
    const sent = fake.callsOf('fetch_data_view').length
    await view.setSort({ key: 'lead_count', order: 'asc' })
    expect(fake.callsOf('fetch_data_view')).toHaveLength(sent)
    expect(() => view.setSort({ key: 'rank', order: 'asc' })).toThrow(
      'useTasks: 非法排序参数 {"key":"rank","order":"asc"}（白名单 created_at|lead_count）',
    )
  })
})

describe('loads', () => {
  it('ignores pages that are not whole numbers of at least 1, or the current page', async () => {
    const view = loader()
    await view.fetch()
    for (const page of [0, 1.5, 1, -2, Number.NaN]) await view.setPage(page)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(1)
  })

  it('shows a fresh cached page at once and revalidates it behind the scenes', async () => {
    const view = loader()
    await view.fetch()
    await view.setPage(2)
    answer = () => envelope('task_board', board(['t1-new']))
    const held = deferred<unknown>()
    answer = () => held.promise
    const back = view.setPage(1)
    expect(ids(view)).toEqual(['t1'])
    expect(view.loading.value).toBe(false)
    held.resolve(envelope('task_board', board(['t1-new'])))
    await back
    expect(ids(view)).toEqual(['t1-new'])
  })

  it('never caches a page with a task in flight, and feeds the in-flight registry', async () => {
    answer = () => envelope('task_board', board(['t-run'], 'running'))
    const view = loader()
    await view.fetch()
    expect(inflight.hasInflightTasks()).toBe(true)
    const held = deferred<unknown>()
    answer = () => held.promise
    const again = view.fetch()
    expect(view.loading.value).toBe(true)
    held.resolve(envelope('task_board', board(['t-run'], 'completed')))
    await again
    expect(inflight.hasInflightTasks()).toBe(false)
  })

  it('loads blocking when a page fetched ahead at log-in does not validate', async () => {
    answer = () => envelope('task_board', { tasks: [{ task_id: 7 }], total: 1 })
    const { prefetchPage } = await import('../../src/shared/viewPrefetch')
    await prefetchPage('task_board', 'offset=0&limit=10&sort=created_at&order=desc')
    answer = () => envelope('task_board', board(['loaded']))
    const view = loader()
    const opened = view.fetch()
    expect(view.loading.value).toBe(true)
    await opened
    expect([ids(view), view.error.value]).toEqual([['loaded'], null])
  })

  it('checks an answer once: a page shown again from the cache shows the rows it read', async () => {
    const checks = vi.spyOn(Board, 'safeParse')
    const view = loader()
    await view.fetch()
    const first = view.rows.value[0]
    await view.setPage(2)
    expect(checks).toHaveBeenCalledTimes(2)
    const back = view.setPage(1)
    expect(view.rows.value[0]).toBe(first)
    expect(checks).toHaveBeenCalledTimes(2)
    // The revalidation's answer is a new one, and checked.
    await back
    expect(checks).toHaveBeenCalledTimes(3)
  })

  it('fails a page that does not match with the view type and the validator text', async () => {
    answer = () => envelope('task_board', { tasks: [{ task_id: 7 }], total: 1 })
    const view = loader()
    await view.fetch()
    expect(view.error.value).toMatchObject({ kind: 'upstream', retryable: true })
    expect(view.error.value?.detail).toMatch(/^task_board 数据结构不匹配: /)
  })

  it('drops a late answer of a superseded load', async () => {
    const first = deferred<unknown>()
    answer = (query) => (query?.startsWith('offset=0') ? first.promise : envelope('task_board', board(['page-2'])))
    const view = loader()
    const slow = view.fetch()
    await view.setPage(2)
    first.resolve(envelope('task_board', board(['page-1-late'])))
    await slow
    expect([ids(view), view.page.value, view.loading.value]).toEqual([['page-2'], 2, false])
  })

  it.each([
    ['a refresh', 18, 2, (view: ReturnType<typeof loader>) => view.refresh()],
    ['a revision signal', 18, 2, (view: ReturnType<typeof loader>) => (view.markAllStale(), view.revalidateOnSignal())],
    ['a refresh that finds nothing left', 0, 1, (view: ReturnType<typeof loader>) => view.refresh()],
  ])('moves from a page past the new end to the last page with rows after %s', async (_what, left, landing, reload) => {
    let total = 25
    answer = (query) => {
      const offset = Number(/offset=(\d+)/.exec(query ?? '')?.[1])
      const count = Math.max(0, Math.min(10, total - offset))
      return envelope('task_board', {
        tasks: Array.from({ length: count }, (_, i) => ({ task_id: `t${offset + i}`, status: 'completed' })),
        total,
      })
    }
    const view = loader()
    await view.setPage(3)
    expect(ids(view)).toEqual(['t20', 't21', 't22', 't23', 't24'])
    const shown: number[] = []
    scope.run(() => watch(view.rows, (rows) => shown.push(rows.length), { flush: 'sync' }))
    total = left
    await reload(view)
    expect([view.page.value, view.total.value, view.error.value, view.signalError.value]).toEqual([
      landing,
      left,
      null,
      null,
    ])
    expect(shown).toEqual([landing === 1 ? 0 : 8])
    expect(viewQueries(fake, 'task_board').at(-1)).toMatch(new RegExp(`^offset=${(landing - 1) * 10}&`))
  })

  it('keeps the stale flag and time of the envelope', async () => {
    answer = () => ({ ...envelope('task_board', board(['t1'])), stale: true, stale_since: '2026-12-16T09:00:00+08:00' })
    const view = loader()
    await view.fetch()
    expect([view.stale.value, view.staleSince.value]).toEqual([true, '2026-12-16T09:00:00+08:00'])
  })
})

describe('rows of an earlier query', () => {
  // Marked while a load for another page, sort or filter runs, so they are never read as its answer.
  it.each([
    ['another page', (view: ReturnType<typeof loader>) => view.setPage(2), true],
    ['another sort', (view: ReturnType<typeof loader>) => view.setSort({ key: 'lead_count', order: 'desc' }), true],
    ['a refresh of the same query', (view: ReturnType<typeof loader>) => view.refresh(), false],
  ])('while %s loads', async (_what, start, superseded) => {
    const view = loader()
    await view.fetch()
    expect(view.rowsSuperseded.value).toBe(false)
    const held = deferred<unknown>()
    answer = () => held.promise
    const loading = start(view)
    expect([view.loading.value, view.rowsSuperseded.value]).toEqual([true, superseded])
    held.resolve(envelope('task_board', board(['t2'])))
    await loading
    expect([ids(view), view.rowsSuperseded.value]).toEqual([['t2'], false])
  })

  it('clears the mark when the new query fails, and never marks a fresh cached answer', async () => {
    const view = loader()
    await view.fetch()
    await view.setPage(2)
    const held = deferred<unknown>()
    answer = () => held.promise
    const back = view.setPage(1)
    expect([ids(view), view.loading.value, view.rowsSuperseded.value]).toEqual([['t1'], false, false])
    held.resolve(envelope('task_board', board(['t1'])))
    await back

    const failing = deferred<unknown>()
    answer = () => failing.promise
    const third = view.setPage(3)
    expect(view.rowsSuperseded.value).toBe(true)
    failing.reject({ __reject: dsError('network', 'down') })
    await third
    expect([view.error.value !== null, view.rowsSuperseded.value]).toEqual([true, false])
  })
})

describe('signal revalidation', () => {
  it('arms one delayed retry for a run of failures; success disarms it', async () => {
    vi.useFakeTimers()
    const view = loader()
    await view.fetch()
    view.invalidateAll()
    answer = () => rejectWith(dsError('upstream', 'busy'))
    await view.revalidateOnSignal()
    expect(view.signalError.value?.detail).toBe('busy')
    expect(view.error.value).toBeNull()
    await view.revalidateOnSignal()
    const before = fake.callsOf('fetch_data_view').length
    await vi.advanceTimersByTimeAsync(4_999)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(before)
    answer = () => envelope('task_board', board(['t2']))
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(before + 1)
    expect([ids(view), view.signalError.value]).toEqual([['t2'], null])
    await vi.advanceTimersByTimeAsync(20_000)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(before + 1)
  })

  it('does nothing while the cache is fresh, and a user load disarms a pending retry', async () => {
    vi.useFakeTimers()
    const view = loader()
    await view.fetch()
    await view.revalidateOnSignal()
    expect(fake.callsOf('fetch_data_view')).toHaveLength(1)
    view.markAllStale()
    answer = () => rejectWith(dsError('network', 'down'))
    const failing = view.revalidateOnSignal()
    await vi.advanceTimersByTimeAsync(6_000)
    await failing
    answer = () => envelope('task_board', board(['t3']))
    await view.refresh()
    const after = fake.callsOf('fetch_data_view').length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(after)
  })

  it('a signal success also clears an error of an earlier user load', async () => {
    answer = () => rejectWith(dsError('http_error', 'HTTP 500'))
    const view = loader()
    await view.fetch()
    expect(view.error.value?.kind).toBe('upstream')
    answer = () => envelope('task_board', board(['t1']))
    await view.revalidateOnSignal()
    expect(view.error.value).toBeNull()
  })

  it('clears the retry timer when its owner goes away', async () => {
    vi.useFakeTimers()
    const view = loader()
    answer = () => rejectWith(dsError('upstream', 'busy'))
    await view.revalidateOnSignal()
    const before = fake.callsOf('fetch_data_view').length
    scope.stop()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(before)
  })
})

describe('a first page fetched ahead', () => {
  const FIRST_PAGE = 'offset=0&limit=10&sort=created_at&order=desc'
  type Prefetch = typeof import('../../src/shared/viewPrefetch')
  let prefetch: Prefetch

  beforeEach(async () => {
    prefetch = await import('../../src/shared/viewPrefetch')
  })

  /** A revision dispatched through the page's dispatcher; resolves once its listeners ran. */
  async function revision(): Promise<void> {
    const { useRevisionSignal } = await import('../../src/shared/revisionSignal')
    const signal = useRevisionSignal()
    await signal.startRevisionSignal()
    const seen = new Promise<void>((resolve) => {
      const stop = signal.onRevisionDirty(() => {
        stop()
        resolve()
      })
    })
    fake.emit('revision-signal', { domain: 'mail', revision: Date.now() })
    await seen
  }

  /** Starts the list the way its view does and says whether the first rows came without a wait. */
  function opensAtOnce(): boolean {
    const view = loader({ sortStorageKey: 'tasks-sort' })
    void view.fetch()
    return !view.loading.value && ids(view).join() === 'ahead'
  }

  it.each([
    ['as it came', { during: async () => {}, after: async () => {} }, true],
    ['after a revision', { during: async () => {}, after: revision }, false],
    ['after a revision while it travelled', { during: revision, after: async () => {} }, false],
    ['after a log-out', { during: async () => {}, after: async () => prefetch.dropPrefetchedPages() }, false],
    [
      'for another sort than the list now has',
      {
        during: async () => {},
        after: async () => sessionStorage.setItem('tasks-sort', '{"key":"lead_count","order":"asc"}'),
      },
      false,
    ],
  ])('opens the list at once only with a page as it came: %s', async (_what, { during, after }, atOnce) => {
    const held = deferred<unknown>()
    answer = () => held.promise
    const ahead = prefetch.prefetchPage('task_board', FIRST_PAGE)
    await vi.waitFor(() => expect(viewQueries(fake, 'task_board')).toEqual([FIRST_PAGE]))
    await during()
    held.resolve(envelope('task_board', board(['ahead'])))
    await ahead
    await after()
    answer = () => envelope('task_board', board(['loaded']))
    expect(opensAtOnce()).toBe(atOnce)
  })

  it('goes stale after the cache window like any cached page', async () => {
    answer = () => envelope('task_board', board(['ahead']))
    await prefetch.prefetchPage('task_board', FIRST_PAGE, () => Date.now() - 30_001)
    expect(opensAtOnce()).toBe(false)
  })

  it('is fetched once a log-in, and not at all once the list has started', async () => {
    answer = () => envelope('task_board', board(['ahead']))
    await prefetch.prefetchPage('task_board', FIRST_PAGE)
    await prefetch.prefetchPage('task_board', FIRST_PAGE)
    expect(viewQueries(fake, 'task_board')).toHaveLength(1)
    loader()
    prefetch.dropPrefetchedPages()
    loader()
    await prefetch.prefetchPage('task_board', FIRST_PAGE)
    expect(viewQueries(fake, 'task_board')).toHaveLength(1)
  })

  it('revalidates the page it showed only after that page was painted', async () => {
    answer = () => envelope('task_board', board(['ahead']))
    await prefetch.prefetchPage('task_board', FIRST_PAGE)
    const painted = vi.spyOn(window, 'requestAnimationFrame')
    answer = () => envelope('task_board', board(['fresh']))
    const view = loader()
    const opened = view.fetch()
    expect([ids(view), viewQueries(fake, 'task_board')]).toEqual([['ahead'], [FIRST_PAGE]])
    expect(painted).toHaveBeenCalledOnce()
    await opened
    expect([ids(view), viewQueries(fake, 'task_board')]).toEqual([['fresh'], [FIRST_PAGE, FIRST_PAGE]])
  })
})

describe('the next page fetched ahead', () => {
  const PAGE = (n: number) => `offset=${(n - 1) * 10}&limit=10&sort=created_at&order=desc`
  // 25 tasks: pages 1 and 2 are full, page 3 holds five.
  const tasks = Array.from({ length: 25 }, (_, i) => `t${i + 1}`)
  const pageOf = (query: string | null) => {
    const offset = Number(new URLSearchParams(query ?? '').get('offset'))
    return envelope('task_board', { ...board(tasks.slice(offset, offset + 10)), total: tasks.length })
  }
  const sent = () => viewQueries(fake, 'task_board')
  /** Lets the page paint and whatever waits for that run its course. */
  const painted = () => vi.runAllTimersAsync()

  beforeEach(() => {
    vi.useFakeTimers()
    answer = pageOf
  })

  it('shows the next page at once once the page before it was painted, and revalidates what it showed', async () => {
    const view = loader({ prefetchNext: true })
    await view.fetch()
    expect(sent()).toEqual([PAGE(1)])
    await painted()
    expect(sent()).toEqual([PAGE(1), PAGE(2)])
    const turned = view.setPage(2)
    expect([ids(view)[0], view.loading.value]).toEqual(['t11', false])
    await painted()
    await turned
    // What it showed revalidated once painted, and the page after it fetched ahead in turn.
    expect(sent()).toEqual([PAGE(1), PAGE(2), PAGE(2), PAGE(3)])
    void view.setPage(3)
    expect(ids(view)).toEqual(['t21', 't22', 't23', 't24', 't25'])
    await painted()
    expect(sent()).toEqual([PAGE(1), PAGE(2), PAGE(2), PAGE(3), PAGE(3)])
  })

  it.each([
    ['a revision', (view: ReturnType<typeof loader>) => view.invalidateAll()],
    ['a revision while the view was hidden', (view: ReturnType<typeof loader>) => view.markAllStale()],
    ['a refresh', (view: ReturnType<typeof loader>) => void view.refresh()],
  ])('keeps no page fetched ahead across %s', async (_what, change) => {
    const view = loader({ prefetchNext: true })
    await view.fetch()
    const held = deferred<unknown>()
    answer = (query) => (query === PAGE(2) ? held.promise : pageOf(query))
    await painted()
    expect(sent()).toContain(PAGE(2))
    change(view)
    held.resolve(pageOf(PAGE(2)))
    await painted()
    answer = pageOf
    const turned = view.setPage(2)
    expect(view.loading.value).toBe(true)
    await turned
    expect(ids(view)[0]).toBe('t11')
  })

  it('fetches ahead after what the user asked for, never after a change the data service signalled', async () => {
    const view = loader({ prefetchNext: true })
    await view.revalidateOnSignal()
    await painted()
    expect(sent()).toEqual([PAGE(1)])
    view.invalidateAll()
    await view.revalidateIfStale()
    await painted()
    expect(sent()).toEqual([PAGE(1), PAGE(1), PAGE(2)])
  })
})
