// The leads list's loader: every lead of the workspace, 20 to a page, filtered and sorted.
import { computed, ref } from 'vue'
import { usePagedView } from '../lists/usePagedView'
import { LeadsListSchema, type LeadRow, type LeadsList } from './leadRecords'
import { emptyFilter, leadsQuery, sameFilter, type LeadsFilter } from './leadsFilter'

export const LEAD_SORT_KEYS = ['score', 'created_at', 'company_name', 'tier', 'profiling'] as const
export const LEADS_PAGE_SIZE = 20

export function useLeads() {
  const filters = ref<LeadsFilter>(emptyFilter())
  const loader = usePagedView<LeadRow, LeadsList>({
    viewType: 'leads_list',
    label: 'useLeads',
    schema: LeadsListSchema,
    rowsKey: 'leads',
    pageSize: LEADS_PAGE_SIZE,
    sortKeys: LEAD_SORT_KEYS,
    defaultSort: { key: 'score', order: 'desc' },
    sortStorageKey: 'leads-sort',
    extraQuery: () => leadsQuery(filters.value),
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
export type LeadsLoader = ReturnType<typeof useLeads>
