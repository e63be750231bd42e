// Where focus goes as the drawer opens and closes: into the drawer when something is opened in it,
// and back to what opened it when it closes, or to its list when that row has gone meanwhile.
import { focusableIn } from '../../components/dom'

/** In the page, shown and not inert: focus can go there. */
function usable(el: Element): boolean {
  return el.isConnected && el.getClientRects().length > 0 && !el.closest('[inert]')
}

/** The children of `list` like the opener (the rows of its list) that can take focus now. */
function rowsIn(list: Element, tagName: string): HTMLElement[] {
  return [...list.children].filter(
    (child): child is HTMLElement =>
      child instanceof HTMLElement && child.tagName === tagName && usable(child) && child.tabIndex >= 0,
  )
}

export interface FocusReturn {
  /** Focuses the opener, else the row now in its place, else the nearest control around it. */
  restore(): void
}

export function rememberOpener(opener: HTMLElement): FocusReturn {
  const list = opener.parentElement
  const index = list ? rowsIn(list, opener.tagName).indexOf(opener) : -1
  const ancestors: HTMLElement[] = []
  for (let node = list?.parentElement ?? null; node && node !== document.body; node = node.parentElement)
    ancestors.push(node)
  return {
    restore() {
      if (usable(opener)) {
        opener.focus({ preventScroll: true })
        return
      }
      if (list && usable(list) && index >= 0) {
        const rows = rowsIn(list, opener.tagName)
        const row = rows[Math.min(index, rows.length - 1)]
        if (row) {
          row.focus({ preventScroll: true })
          return
        }
      }
      for (const ancestor of ancestors) {
        if (!usable(ancestor)) continue
        const control = focusableIn(ancestor).find(usable)
        if (control) {
          control.focus({ preventScroll: true })
          return
        }
      }
    },
  }
}

/** The drawer's heading (made focusable from script only), else its first control. */
export function drawerEntry(drawer: HTMLElement): HTMLElement | null {
  const heading = drawer.querySelector<HTMLElement>('h2')
  if (heading) {
    if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1')
    return heading
  }
  return focusableIn(drawer).find(usable) ?? null
}
