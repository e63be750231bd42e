// The select-all bar's shortcuts: every lead the filter matches, or the best hundred, into the basket.
import { computed, ref, type Ref } from 'vue'
import { errorText } from '../../platform/errorText'
import { SELECT_ALL_LIMIT, SELECT_TOP_LIMIT, selectAllLeads } from './basketTargets'
import { countLeads } from '../leadsApi'
import type { LeadsFilter } from '../leadsFilter'
import type { NoteKind } from './useTimedNote'
import { BASKET_CAP, basketMeta, useSelectionBasket } from './useSelectionBasket'

/** The basket was full before the whole selection fitted. */
export function capNote(held: number, left: number): string {
  return `待发清单已达上限 ${BASKET_CAP} 条——本次选入 ${held} 条，另有 ${left} 条未能加入`
}

export function useBasketFill(
  filters: Ref<LeadsFilter>,
  notify: (text: string, kind: NoteKind) => void,
  reads: { count: typeof countLeads; select: typeof selectAllLeads } = { count: countLeads, select: selectAllLeads },
) {
  const basket = useSelectionBasket()
  const matchTotal = ref<number | null>(null)
  const matchTotalLoading = ref(false)
  const selectingAll = ref(false)
  let countedKey: string | null = null

  /** Counted once per filter, when the bar first shows for it. */
  async function ensureMatchTotal(): Promise<void> {
    const key = JSON.stringify(filters.value)
    if (key === countedKey) return
    countedKey = key
    matchTotal.value = null
    matchTotalLoading.value = true
    try {
      const total = await reads.count(filters.value)
      if (countedKey === key) matchTotal.value = total
    } catch {
      // The bar shows "…" until the count is known; nothing else depends on it.
    } finally {
      if (countedKey === key) matchTotalLoading.value = false
    }
  }

  async function fill(
    limit: number,
    onDone: (taken: number, total: number, truncated: boolean) => void,
    failure: string,
  ) {
    if (selectingAll.value) return
    selectingAll.value = true
    try {
      const result = await reads.select(filters.value, limit)
      basket.add(result.rows.map((row) => ({ id: row.company_id, meta: basketMeta(row) })))
      // The basket's cap may have admitted fewer than were selected: count what it holds.
      const held = result.rows.filter((row) => basket.has(row.company_id)).length
      if (held < result.rows.length) notify(capNote(held, result.rows.length - held), 'warn')
      else onDone(held, result.total, result.truncated)
    } catch (error) {
      notify(`${failure}${errorText(error)}`, 'warn')
    } finally {
      selectingAll.value = false
    }
  }

  return {
    matchTotal: computed(() => matchTotal.value),
    matchTotalLoading: computed(() => matchTotalLoading.value),
    selectingAll: computed(() => selectingAll.value),
    ensureMatchTotal,
    selectAll: () =>
      fill(
        SELECT_ALL_LIMIT,
        (taken, total, truncated) =>
          truncated
            ? notify(`匹配 ${total} 条超过上限——已选入前 ${SELECT_ALL_LIMIT} 条`, 'warn')
            : notify(`已把匹配的 ${taken} 条加入待发清单`, 'info'),
        '选择全部失败：',
      ),
    selectTop: () =>
      fill(
        SELECT_TOP_LIMIT,
        (taken) => notify(`已按评分选入前 ${taken} 条`, 'info'),
        `选前 ${SELECT_TOP_LIMIT} 失败：`,
      ),
  }
}
