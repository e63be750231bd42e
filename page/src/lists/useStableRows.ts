// Holds a list's rows still while the user points at or works in it, so a background refresh
// never moves a row from under the pointer; new rows wait at most `capMs`.
import { computed, onScopeDispose, ref, shallowRef, watch, type Ref } from 'vue'

export const INTERACTION_MS = 2_000

export interface StableRowsOptions {
  /**
   * Names what the rows answer (the loader's query). Rows of another page, filter or sort are
   * what the user asked for and show at once; only refreshes of the same view are held.
   */
  viewKey?: Ref<string>
  now?: () => number
}

function sameRelativeOrder(displayed: string[], next: string[]): boolean {
  const inNext = new Set(next)
  const inDisplayed = new Set(displayed)
  const a = displayed.filter((id) => inNext.has(id))
  const b = next.filter((id) => inDisplayed.has(id))
  return a.length === b.length && a.every((id, i) => id === b[i])
}

export function useStableRows<Row>(
  rows: Ref<readonly Row[]>,
  rowId: (row: Row) => string,
  page: Ref<number>,
  capMs = 2_000,
  options: StableRowsOptions = {},
) {
  const now = options.now ?? Date.now
  const displayRows = shallowRef<readonly Row[]>(rows.value)
  const pendingArrival = ref(false)
  let pointerInside = false
  let focusInside = false
  let lastInteraction = Number.NEGATIVE_INFINITY
  let holdTimer: ReturnType<typeof setTimeout> | null = null
  let displayedKey = options.viewKey?.value

  const interacting = () => pointerInside || focusInside || now() - lastInteraction < INTERACTION_MS

  function clearHold(): void {
    if (holdTimer !== null) clearTimeout(holdTimer)
    holdTimer = null
  }

  function showLatest(): void {
    clearHold()
    displayRows.value = rows.value
    pendingArrival.value = false
    displayedKey = options.viewKey?.value
  }

  function onRowsChanged(next: readonly Row[]): void {
    const sameView = options.viewKey === undefined || options.viewKey.value === displayedKey
    if (!sameView || !interacting()) {
      showLatest()
      return
    }
    const shownIds = displayRows.value.map(rowId)
    const shown = new Set(shownIds)
    const nextIds = next.map(rowId)
    const hasNew = nextIds.some((id) => !shown.has(id))
    if (!hasNew && sameRelativeOrder(shownIds, nextIds)) {
      displayRows.value = next
      return
    }
    const byId = new Map(next.map((row) => [rowId(row), row] as const))
    displayRows.value = displayRows.value.flatMap((row) => {
      const fresh = byId.get(rowId(row))
      return fresh === undefined ? [] : [fresh]
    })
    pendingArrival.value = hasNew && page.value > 1
    clearHold()
    holdTimer = setTimeout(showLatest, capMs)
  }

  // Observed after the page has rendered, so the pointer and focus state are the user's current ones.
  const stopWatch = watch(rows, onRowsChanged, { flush: 'post' })

  function stop(): void {
    stopWatch()
    clearHold()
  }
  onScopeDispose(stop)

  return {
    displayRows: computed(() => displayRows.value),
    pendingArrival: computed(() => pendingArrival.value),
    noteHoverEnter: () => {
      pointerInside = true
    },
    noteHoverLeave: () => {
      pointerInside = false
    },
    noteFocusEnter: () => {
      focusInside = true
    },
    noteFocusLeave: () => {
      focusInside = false
    },
    noteInteraction: () => {
      lastInteraction = now()
    },
    stop,
  }
}
