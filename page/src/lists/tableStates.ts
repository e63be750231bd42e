import { computed, type Ref } from 'vue'
import type { DataViewError } from '../platform/dataViewError'

/** Which part of a table view shows: the loading text, the error, the empty state or the table. */
export type TableState = 'loading' | 'error' | 'empty' | 'table'

export interface TableFacts {
  loading: boolean
  failed: boolean
  rows: number
  total: number
  pageSize: number
}

export interface TableStates {
  state: TableState
  /** Other pages stay reachable while one is loading; a failure shows no count it cannot vouch for. */
  showPages: boolean
}

/**
 * The loading text only before any row has come; the empty state only when nothing matches at all:
 * an empty later page is left for the loader to move back from.
 */
export function tableStates({ loading, failed, rows, total, pageSize }: TableFacts): TableStates {
  const state: TableState =
    loading && rows === 0 && !failed
      ? 'loading'
      : failed
        ? 'error'
        : !loading && rows === 0 && total === 0
          ? 'empty'
          : 'table'
  return { state, showPages: state === 'table' || (state === 'loading' && total > pageSize) }
}

/** What the shell reads from a paged list loader (`usePagedView`). */
export interface PagedSource {
  rows: Readonly<Ref<readonly unknown[]>>
  total: Readonly<Ref<number>>
  page: Readonly<Ref<number>>
  loading: Readonly<Ref<boolean>>
  error: Readonly<Ref<DataViewError | null>>
  stale: Readonly<Ref<boolean>>
  staleSince: Readonly<Ref<string | null>>
  signalError: Readonly<Ref<DataViewError | null>>
}

/** The shell's props for a paged list: its state, its notices, its error and its pages. */
export function pagedTableProps(source: PagedSource, pageSize: number) {
  return computed(() => {
    const { state, showPages } = tableStates({
      loading: source.loading.value,
      failed: source.error.value !== null,
      rows: source.rows.value.length,
      total: source.total.value,
      pageSize,
    })
    return {
      state,
      stale: source.stale.value,
      staleSince: source.staleSince.value,
      signalError: source.signalError.value !== null,
      error: source.error.value,
      pages: { total: source.total.value, pageSize, page: source.page.value },
      pagesShown: showPages,
    }
  })
}
