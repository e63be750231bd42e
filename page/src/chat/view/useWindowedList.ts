// Draws only the messages of a scrolling list that are near its viewport: the others are empty space
// of their measured (or estimated) height above and below the drawn ones. When a message above the
// one in view turns out taller or shorter than assumed, the scroll position moves with it, so what
// the user reads stays where it is.
import { computed, onBeforeUnmount, onMounted, onUpdated, shallowRef, watch, type Ref } from 'vue'
import { WindowLayout, type WindowRange } from './windowLayout'

/** How far beyond the viewport, above and below, messages are drawn. */
export const OVERSCAN_PX = 600

export interface WindowedListOptions<T extends { id: string }> {
  /** The scrolling element; it must be the offset parent of `rows`. */
  scroller: Ref<HTMLElement | null>
  /** The element whose children are the drawn messages, one element each, in order. */
  rows: Ref<HTMLElement | null>
  items: Readonly<Ref<readonly T[]>>
  estimate(item: T): number
  /** Told how far the list moved the scroll position itself, so nobody takes it for the user's scrolling. */
  onScrollAdjusted?(delta: number): void
}

export function useWindowedList<T extends { id: string }>(options: WindowedListOptions<T>) {
  const { scroller, rows, items } = options
  const layout = new WindowLayout()
  const range = shallowRef<WindowRange>({ start: 0, end: 0 })
  // Bumped whenever a height changes, so the empty space above and below is computed again.
  const heights = shallowRef(0)
  const observed = new Map<Element, string>()

  const viewTop = (el: HTMLElement, list: HTMLElement) => el.scrollTop - list.offsetTop

  function clamp(next: WindowRange): WindowRange {
    const count = layout.count
    const end = Math.min(next.end, count)
    return { start: Math.min(next.start, end), end }
  }

  function setRange(next: WindowRange): void {
    if (next.start !== range.value.start || next.end !== range.value.end) range.value = next
  }

  /** Draws what the current scroll position shows; a hidden list keeps what it drew. */
  function update(): void {
    const el = scroller.value
    const list = rows.value
    if (!el || !list || el.clientHeight === 0) {
      setRange(clamp(range.value))
      return
    }
    const top = viewTop(el, list)
    setRange(layout.range(top, top + el.clientHeight, OVERSCAN_PX))
  }

  function takeHeights(entries: readonly (readonly [string, number])[]): void {
    const el = scroller.value
    const list = rows.value
    if (!el || !list || entries.length === 0) return
    const total = layout.total()
    const moved = layout.measure(entries, viewTop(el, list))
    // The rows measured here already have their new heights on screen; was the list at its bottom before?
    const gap = el.scrollHeight - el.scrollTop - el.clientHeight
    const atBottom = gap < 1 || gap - (layout.total() - total) < 1
    // A list at its bottom stays there, with the newest text in view; elsewhere what is read stays in place.
    const target = atBottom ? el.scrollHeight : moved !== 0 ? el.scrollTop + moved : null
    if (target !== null) {
      const before = el.scrollTop
      el.scrollTop = target
      if (el.scrollTop !== before) options.onScrollAdjusted?.(el.scrollTop - before)
    }
    heights.value += 1
    update()
  }

  const resize = new ResizeObserver((entries) => {
    const measured: [string, number][] = []
    for (const entry of entries) {
      if (entry.target === scroller.value) continue
      const id = observed.get(entry.target)
      const height = entry.borderBoxSize[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight
      if (id !== undefined) measured.push([id, height])
    }
    takeHeights(measured)
    if (entries.some((entry) => entry.target === scroller.value)) update()
  })

  /**
   * Watches the rows just drawn. A new row is measured by the observer after the layout of this
   * frame, before it is painted, once its content (Markdown drawn a moment after the plain text) is in.
   */
  function syncRows(): void {
    const list = rows.value
    for (const [element] of observed) {
      if (element.parentElement === list) continue
      resize.unobserve(element)
      observed.delete(element)
    }
    if (!list) return
    const { start } = clamp(range.value)
    const all = items.value
    for (let i = 0; i < list.children.length; i += 1) {
      const element = list.children[i]!
      const id = all[start + i]?.id
      if (id === undefined || observed.get(element) === id) continue
      if (observed.size === 0) layout.setGap(parseFloat(getComputedStyle(list).rowGap) || 0)
      observed.set(element, id)
      resize.observe(element)
    }
  }

  watch(
    items,
    (list) => {
      layout.setItems(list.map((item) => ({ id: item.id, estimate: options.estimate(item) })))
      heights.value += 1
      update()
    },
    { immediate: true },
  )
  // The rows element comes and goes with the messages.
  watch(rows, () => update(), { flush: 'post' })
  onMounted(() => {
    if (scroller.value) resize.observe(scroller.value)
    update()
  })
  onUpdated(syncRows)
  onBeforeUnmount(() => resize.disconnect())

  const visible = computed(() => {
    const { start, end } = clamp(range.value)
    return items.value.slice(start, end)
  })
  const padding = computed(() => {
    void heights.value
    return layout.padding(clamp(range.value))
  })

  /** The message at the top of the viewport, and how far its top lies above the viewport's. */
  function place(): { id: string; offset: number } | null {
    const el = scroller.value
    const list = rows.value
    const index = el && list ? layout.at(viewTop(el, list)) : -1
    const item = items.value[index]
    if (!el || !list || item === undefined) return null
    return { id: item.id, offset: viewTop(el, list) - layout.startOf(index) }
  }

  /** Scrolls so that the message has its top that far above the viewport's; false when it is not listed. */
  function scrollToPlace(id: string, offset: number): boolean {
    const el = scroller.value
    const list = rows.value
    const index = layout.indexOf(id)
    if (!el || !list || index < 0) return false
    // Before the first rows are measured the gap between them is not known yet; it moves every start.
    layout.setGap(parseFloat(getComputedStyle(list).rowGap) || 0)
    el.scrollTop = list.offsetTop + layout.startOf(index) + offset
    update()
    return true
  }

  return {
    visible,
    place,
    scrollToPlace,
    /** The index of the first message drawn. */
    first: computed(() => clamp(range.value).start),
    paddingTop: computed(() => padding.value.top),
    paddingBottom: computed(() => padding.value.bottom),
    /** Call on every scroll of the scroller. */
    onScroll: update,
  }
}
