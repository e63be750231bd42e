// The loader behind the paged work lists: one data-service view, paged and sorted, with a small
// answer cache, three kinds of load and a delayed retry for failed signal-driven refreshes.
import { computed, onScopeDispose, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { z } from '../platform/zodSetup'
import type { DataViewEnvelope, DataViewType } from '../platform/records'
import { useDataService } from '../platform/dataService'
import { DataViewError, toDataViewError } from '../platform/dataViewError'
import { generationCounter } from '../shared/async/generation'
import { syncTasksFromRows } from '../shared/inflightTasks'
import { takePrefetchedPage } from '../shared/viewPrefetch'
import { createViewCache } from './viewCache'
import { afterNextPaint } from './afterNextPaint'
import { isSortState, pageQuery, readStoredSort, storeSort, type SortState } from './sortState'

export const SIGNAL_RETRY_MS = 5_000
const IN_FLIGHT = new Set(['queued', 'accepted', 'running'])

export interface PagedViewOptions<Data> {
  viewType: DataViewType
  /** Names the loader in error texts ("useLeads", "useTasks"). */
  label: string
  /** Validator of the envelope's `data`. */
  schema: z.ZodType<Data>
  rowsKey: string
  pageSize: number
  sortKeys: readonly string[]
  defaultSort: SortState
  sortStorageKey?: string
  /** The filter part of the query; empty text for none. */
  extraQuery?: () => string
  /**
   * Once a page is painted, fetch the one after it into the cache, so turning to it shows its rows
   * at once (and revalidates them like any cached page) instead of waiting for the data service.
   */
  prefetchNext?: boolean
}

type LoadMode = 'blocking' | 'revalidate' | 'signal'

/** Read-only to callers, without wrapping rows and errors in proxies. */
const view = <T>(source: Ref<T>): ComputedRef<T> => computed(() => source.value)

/**
 * The page to move to when an answer for a later page came back empty because the total shrank
 * (decisions, a refresh, a revision): the last page that has rows, else page 1. Null to stay.
 */
export function pageAfterShrink(page: number, rowCount: number, total: number, pageSize: number): number | null {
  if (rowCount > 0 || page <= 1) return null
  const last = Math.max(1, Math.ceil(total / pageSize))
  return last < page ? last : null
}

function hasRunningRow(rows: readonly unknown[]): boolean {
  return rows.some((row) => {
    const status = typeof row === 'object' && row !== null ? (row as { status?: unknown }).status : undefined
    return typeof status === 'string' && IN_FLIGHT.has(status)
  })
}

export function usePagedView<Row, Data extends { total: number }>(options: PagedViewOptions<Data>) {
  const { viewType, label, schema, rowsKey, pageSize, sortKeys, defaultSort, sortStorageKey } = options
  const dataService = useDataService()
  const cache = createViewCache(viewType)
  const generation = generationCounter()
  const early = takePrefetchedPage(viewType)
  if (early) cache.put(early.query, early.payload, early.stale, early.at)
  // Revalidations of cached pages waiting for their paint; only the latest goes ahead.
  let revalidations = 0
  // The next page being fetched ahead, and a count of the cache's invalidations: an answer fetched
  // ahead across one is not kept, since a revision or a refresh may have changed what it says.
  let fetchingAhead: string | null = null
  let invalidations = 0
  let disposed = false

  const rows = shallowRef<Row[]>([])
  const total = ref(0)
  const page = ref(1)
  const sort = ref<SortState>(
    sortStorageKey ? readStoredSort(sortStorageKey, sortKeys, defaultSort) : { ...defaultSort },
  ) as Ref<SortState>
  const loading = ref(false)
  const error = shallowRef<DataViewError | null>(null)
  const stale = ref(false)
  const staleSince = ref<string | null>(null)
  const signalError = shallowRef<DataViewError | null>(null)
  // The query the shown rows answer.
  const shownQuery = ref<string | null>(null)
  let retryTimer: ReturnType<typeof setTimeout> | null = null

  const currentQuery = () => pageQuery(options.extraQuery?.() ?? '', page.value, pageSize, sort.value)

  function disarmRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer)
    retryTimer = null
  }

  function armRetry(): void {
    if (retryTimer !== null) return
    retryTimer = setTimeout(() => {
      retryTimer = null
      void load('signal')
    }, SIGNAL_RETRY_MS)
  }

  // What an envelope read as: a cached page shown again is not checked again in the frame of a click.
  // Envelopes are never changed once received, so their identity stands for their contents.
  const readAnswers = new WeakMap<DataViewEnvelope, { list: Row[]; total: number }>()

  /** Validates an envelope; throws the loader's mismatch text when `data` does not fit. */
  function read(envelope: DataViewEnvelope): { list: Row[]; total: number } {
    const known = readAnswers.get(envelope)
    if (known) return known
    const parsed = schema.safeParse(envelope.data)
    if (!parsed.success) {
      throw new Error(`${viewType} 数据结构不匹配: ${z.prettifyError(parsed.error)}`)
    }
    const data = parsed.data as Data & Record<string, unknown>
    const answer = { list: Array.isArray(data[rowsKey]) ? (data[rowsKey] as Row[]) : [], total: data.total }
    readAnswers.set(envelope, answer)
    return answer
  }

  /** Shows an answer; `ahead` fetches the next page ahead, which a change signalled by the data service never does. */
  function show(
    envelope: DataViewEnvelope,
    answer: { list: Row[]; total: number },
    query: string,
    ahead: boolean,
  ): void {
    rows.value = answer.list
    shownQuery.value = query
    total.value = answer.total
    stale.value = envelope.stale === true
    staleSince.value = envelope.stale_since ?? null
    syncTasksFromRows(answer.list)
    if (ahead && options.prefetchNext) void fetchNextAhead()
  }

  /** Stores an answer unless some row has a task still running: such a page changes soon. */
  function keep(query: string, envelope: DataViewEnvelope, list: readonly Row[]): void {
    if (hasRunningRow(list)) cache.invalidate(query)
    else cache.put(query, envelope, false, Date.now())
  }

  /** Fetches the page after the shown one into the cache once the shown one is painted. */
  async function fetchNextAhead(): Promise<void> {
    if (page.value * pageSize >= total.value) return
    const query = pageQuery(options.extraQuery?.() ?? '', page.value + 1, pageSize, sort.value)
    if (query === fetchingAhead || cache.getFresh(query, Date.now())) return
    fetchingAhead = query
    const since = invalidations
    try {
      await afterNextPaint()
      if (disposed || since !== invalidations) return
      const envelope = await dataService.fetchView(viewType, { query })
      const answer = read(envelope)
      syncTasksFromRows(answer.list)
      if (!disposed && since === invalidations) keep(query, envelope, answer.list)
    } catch {
      // Nothing is shown from it: turned to, the page loads as it would have.
    } finally {
      if (fetchingAhead === query) fetchingAhead = null
    }
  }

  async function load(mode: LoadMode): Promise<void> {
    const ticket = generation.next()
    const query = currentQuery()
    if (mode === 'signal') {
      signalError.value = null
    } else {
      disarmRetry()
      error.value = null
      if (mode === 'blocking') loading.value = true
    }
    try {
      const envelope = await dataService.fetchView(viewType, { query })
      if (!generation.isCurrent(ticket)) return
      const answer = read(envelope)
      const moveTo = pageAfterShrink(page.value, answer.list.length, answer.total, pageSize)
      if (moveTo !== null) {
        // The rows shown stay until the page that now holds rows answers.
        page.value = moveTo
        await load(mode)
        return
      }
      keep(query, envelope, answer.list)
      show(envelope, answer, query, mode !== 'signal')
      signalError.value = null
      disarmRetry()
      if (mode === 'signal') error.value = null
    } catch (failure) {
      if (!generation.isCurrent(ticket)) return
      const viewError = toDataViewError(failure)
      if (mode === 'signal') {
        signalError.value = viewError
        armRetry()
      } else {
        error.value = viewError
      }
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  /**
   * Shows a fresh cached answer at once and revalidates it once it is painted, so the request and
   * its answer stay out of the frame that draws it; otherwise loads blocking.
   */
  function fetch(): Promise<void> {
    const query = currentQuery()
    const cached = cache.getFresh(query, Date.now())
    if (cached) {
      try {
        // The page after it is fetched ahead once this one is revalidated.
        show(cached, read(cached), query, false)
        const mine = ++revalidations
        const loads = generation.current
        return afterNextPaint().then(() =>
          // A load started meanwhile, or a later cached page, supersedes this revalidation.
          mine === revalidations && loads === generation.current ? load('revalidate') : undefined,
        )
      } catch {
        // A cached answer that no longer validates is never shown: load it anew.
      }
    }
    return load('blocking')
  }

  function revalidateIfStale(): Promise<void> {
    if (cache.getFresh(currentQuery(), Date.now())) return Promise.resolve()
    return load('revalidate')
  }

  function revalidateOnSignal(_startedAt?: number): Promise<void> {
    disarmRetry()
    if (cache.getFresh(currentQuery(), Date.now())) return Promise.resolve()
    return load('signal')
  }

  function setPage(next: number): Promise<void> {
    if (!Number.isInteger(next) || next < 1 || next === page.value) return Promise.resolve()
    page.value = next
    return fetch()
  }

  function setSort(next: SortState): Promise<void> {
    if (!isSortState(next, sortKeys)) {
      throw new Error(`${label}: 非法排序参数 ${JSON.stringify(next)}（白名单 ${sortKeys.join('|')}）`)
    }
    if (next.key === sort.value.key && next.order === sort.value.order) return Promise.resolve()
    sort.value = { key: next.key, order: next.order }
    if (sortStorageKey) storeSort(sortStorageKey, sort.value)
    page.value = 1
    return fetch()
  }

  function refresh(): Promise<void> {
    invalidations += 1
    cache.invalidate(currentQuery())
    return load('blocking')
  }

  // While another filter, sort or page loads, the rows shown still answer the earlier query.
  const rowsSuperseded = computed(
    () => loading.value && shownQuery.value !== null && shownQuery.value !== currentQuery(),
  )

  onScopeDispose(() => {
    disposed = true
    disarmRetry()
    generation.invalidate()
  })

  return {
    rows: view(rows),
    total: view(total),
    page: view(page),
    sort: view(sort),
    loading: view(loading),
    error: view(error),
    stale: view(stale),
    staleSince: view(staleSince),
    signalError: view(signalError),
    rowsSuperseded,
    currentQuery,
    setPage,
    setSort,
    fetch,
    refresh,
    revalidateIfStale,
    revalidateOnSignal,
    invalidateAll: () => {
      invalidations += 1
      cache.invalidate()
    },
    markAllStale: () => {
      invalidations += 1
      cache.markAllStale()
    },
  }
}
