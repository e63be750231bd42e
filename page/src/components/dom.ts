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
