import { intersect, isEmpty, visibleAreaOf, type Box } from './placement'

export const FOCUSABLE_SELECTOR =
  'a[href], button:not([disabled]), textarea, input, select, [tabindex]:not([tabindex="-1"])'

export function focusableIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)).filter((el) => el.tabIndex >= 0)
}

/** Keeps Tab inside `root`; returns true when it handled the key. */
export function trapTab(event: KeyboardEvent, root: HTMLElement): boolean {
  if (event.key !== 'Tab') return false
  const items = focusableIn(root)
  if (items.length === 0) {
    event.preventDefault()
    return true
  }
  const first = items[0]!
  const last = items[items.length - 1]!
  const active = document.activeElement
  if (event.shiftKey && (active === first || active === root)) {
    event.preventDefault()
    last.focus({ preventScroll: true })
    return true
  }
  if (!event.shiftKey && active === last) {
    event.preventDefault()
    first.focus({ preventScroll: true })
    return true
  }
  return false
}

/** Fields whose own keys move a caret or a choice: the keys are theirs. */
export function isEditable(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false
  return (
    el.isContentEditable ||
    el instanceof HTMLInputElement ||
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement
  )
}

/**
 * Moves focus among the items of the menu (`role="menu"`) that holds the focused element inside
 * `root`: ArrowDown and ArrowUp go to the next and previous item (round the ends), Home and End to
 * the first and last. Returns true when it handled the key.
 */
export function moveInMenu(event: KeyboardEvent, root: HTMLElement): boolean {
  if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) return false
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false
  const active = document.activeElement
  if (!(active instanceof HTMLElement) || isEditable(active)) return false
  const menu = active.closest('[role="menu"]')
  if (!menu || !root.contains(menu)) return false
  const items = [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]')].filter(
    (item) =>
      item.closest('[role="menu"]') === menu &&
      !(item instanceof HTMLButtonElement && item.disabled) &&
      item.getClientRects().length > 0,
  )
  if (items.length === 0) return false
  const at = items.indexOf(active)
  const last = items.length - 1
  const next =
    event.key === 'Home'
      ? 0
      : event.key === 'End'
        ? last
        : event.key === 'ArrowDown'
          ? at === last
            ? 0
            : at + 1
          : at <= 0
            ? last
            : at - 1
  event.preventDefault()
  items[next]!.focus({ preventScroll: true })
  return true
}

// Keys that scroll the nearest scrolling box when nothing takes them.
const SCROLL_KEYS = new Set(['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'])

/** Keeps a key pressed in `root` from scrolling what lies behind it; returns true when it did. */
export function holdScrollKey(event: KeyboardEvent, root: HTMLElement): boolean {
  const target = event.target instanceof Element ? event.target : null
  if (!SCROLL_KEYS.has(event.key) || !target || !root.contains(target) || isEditable(target)) return false
  event.preventDefault()
  return true
}

function toBox(rect: DOMRect): Box {
  return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom }
}

export function boxOf(el: Element): Box {
  return toBox(el.getBoundingClientRect())
}

export function viewportBox(): Box {
  return { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }
}

/** Boxes of the clipping ancestors of `el` (itself too when asked), nearest first, then the viewport. */
export function clippingBoxes(el: Element, includeSelf: boolean): Box[] {
  const boxes: Box[] = []
  let node: Element | null = includeSelf ? el : el.parentElement
  while (node && node !== document.documentElement) {
    const style = getComputedStyle(node)
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
      const box = boxOf(node)
      if (box.right - box.left > 0 && box.bottom - box.top > 0) boxes.push(box)
    }
    node = node.parentElement
  }
  boxes.push(viewportBox())
  return boxes
}

export function visibleArea(el: Element, includeSelf: boolean): Box {
  return visibleAreaOf(clippingBoxes(el, includeSelf))
}

/** Converts viewport coordinates into coordinates inside the positioned element `container`. */
export function relativeTo(container: Element, left: number, top: number): { left: number; top: number } {
  const box = boxOf(container)
  const style = getComputedStyle(container)
  return {
    left: left - box.left - (parseFloat(style.borderLeftWidth) || 0),
    top: top - box.top - (parseFloat(style.borderTopWidth) || 0),
  }
}

export function hasVisibleFocus(el: Element): boolean {
  try {
    return el.matches(':focus-visible')
  } catch {
    return false
  }
}

/**
 * Whether something else (a dialog's backdrop, another layer) lies over every visible part of `el`:
 * the middle of each of its boxes, as far as its clipping ancestors and the window show it, hits
 * another element. False when that cannot be told: nothing of it is visible or nothing is hit there.
 */
export function isCovered(el: Element): boolean {
  const area = clippingBoxes(el, false).reduce(intersect)
  let tested = false
  for (const rect of Array.from(el.getClientRects())) {
    const shown = intersect(toBox(rect), area)
    if (isEmpty(shown)) continue
    const hit = document.elementFromPoint((shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2)
    if (hit === null) continue
    if (el.contains(hit)) return false
    tested = true
  }
  return tested
}
