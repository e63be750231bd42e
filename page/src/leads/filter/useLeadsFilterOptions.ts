// The product and country facets of the leads list, for the filter panel's drop-downs.
import { ref, shallowRef } from 'vue'
import { generationCounter } from '../../shared/async/generation'
import { fetchLeadsAnswer } from '../leadsApi'
import { emptyFilter, leadsPageQuery } from '../leadsFilter'
import type { FilterFacet } from '../leadRecords'

export function useLeadsFilterOptions() {
  const facet = shallowRef<FilterFacet | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const generation = generationCounter()

  async function refresh(): Promise<void> {
    const ticket = generation.next()
    loading.value = true
    try {
      const query = leadsPageQuery(emptyFilter(), { offset: 0, limit: 1, sort: 'score', order: 'desc' }, true)
      const answer = await fetchLeadsAnswer(query)
      if (!generation.isCurrent(ticket)) return
      facet.value = answer.filter_options ?? null
      error.value = null
    } catch (failure) {
      if (!generation.isCurrent(ticket)) return
      facet.value = null
      error.value = failure instanceof Error ? failure.message : String(failure)
      console.error('[useLeadsFilterOptions] 过滤选项加载失败（产品/国家下拉降级为空）:', failure)
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  return { facet, loading, error, refresh }
}
export type LeadsFilterOptions = ReturnType<typeof useLeadsFilterOptions>
