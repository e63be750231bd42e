// The leads list's loader: every lead of the workspace, 20 to a page, filtered and sorted.
import { computed, ref } from 'vue'
import { usePagedView } from '../../lists/usePagedView'
import { pageQuery, readStoredSort, type SortState } from '../../lists/sortState'
import { prefetchPage } from '../../shared/viewPrefetch'
import { LeadsListSchema, type LeadRow, type LeadsList } from '../leadRecords'
import { emptyFilter, leadsQuery, sameFilter, type LeadsFilter } from '../leadsFilter'

export const LEAD_SORT_KEYS = ['score', 'created_at', 'company_name', 'tier', 'profiling'] as const
export const LEADS_PAGE_SIZE = 20
const DEFAULT_SORT: SortState = { key: 'score', order: 'desc' }
const SORT_STORAGE_KEY = 'leads-sort'

/** Page 1 of the list as it first opens (no filter, the kept sort), fetched ahead into its cache. */
export function prefetchFirstLeadsPage(): Promise<void> {
  const sort = readStoredSort(SORT_STORAGE_KEY, LEAD_SORT_KEYS, DEFAULT_SORT)
  return prefetchPage('leads_list', pageQuery(leadsQuery(emptyFilter()), 1, LEADS_PAGE_SIZE, sort))
}

export function useLeads() {
  const filters = ref<LeadsFilter>(emptyFilter())
  const loader = usePagedView<LeadRow, LeadsList>({
    viewType: 'leads_list',
    label: 'useLeads',
    schema: LeadsListSchema,
    rowsKey: 'leads',
    pageSize: LEADS_PAGE_SIZE,
    sortKeys: LEAD_SORT_KEYS,
    defaultSort: DEFAULT_SORT,
    sortStorageKey: SORT_STORAGE_KEY,
    extraQuery: () => leadsQuery(filters.value),
    prefetchNext: true,
  })

  /** Applies a filter; a change loads page 1 (the answer is that load), an equal filter does nothing (null). */
  function setFilters(next: LeadsFilter): Promise<void> | null {
    if (sameFilter(next, filters.value)) return null
    filters.value = { ...next }
    return loader.page.value === 1 ? loader.fetch() : loader.setPage(1)
  }

  return {
    ...loader,
    leads: loader.rows,
    filters: computed(() => filters.value),
    setFilters,
    fetchLeads: loader.fetch,
  }
}
