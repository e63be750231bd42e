// How many leads of the current filter wait for review (shown on the filter bar's chip).
import { ref, type Ref } from 'vue'
import { generationCounter } from '../../shared/async/generation'
import { countLeads } from '../leadsApi'
import type { LeadsFilter } from '../leadsFilter'

export const COUNT_FRESH_MS = 30_000

export function useNeedsReviewCount(filters: Ref<LeadsFilter>, count: typeof countLeads = countLeads) {
  const value = ref<number | null>(null)
  const generation = generationCounter()
  let lastKey: string | null = null
  let countedAt = Number.NEGATIVE_INFINITY

  /** Counts again unless forced is false and the same filter was counted less than 30 s ago. */
  async function recount(forced = false): Promise<void> {
    const base = { ...filters.value, status: '', recontactable: false }
    const key = JSON.stringify(base)
    if (!forced && key === lastKey && Date.now() - countedAt <= COUNT_FRESH_MS) return
    const keyChanged = key !== lastKey
    if (keyChanged) value.value = null
    lastKey = key
    const ticket = generation.next()
    try {
      const total = await count({ ...base, status: 'needs_review' })
      if (!generation.isCurrent(ticket)) return
      value.value = total
      countedAt = Date.now()
    } catch (error) {
      console.error('[LeadsView] 待复核计数失败:', error)
      if (generation.isCurrent(ticket) && keyChanged) value.value = null
    }
  }

  return { count: value, recount }
}
