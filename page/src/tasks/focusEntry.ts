// Bringing a section's entry button to the user when the drill-down was opened for it.
import { nextTick, watch, type WatchSource } from 'vue'

export const HIGHLIGHT_MS = 2_400
const HIGHLIGHT_CLASS = 'pn-highlight'

/**
 * Scrolls the section to the centre and, when its entry button exists, focuses and highlights it.
 * While the section is still loading it tries again once its state changes.
 */
export async function focusSectionEntry(
  section: HTMLElement | null,
  button: () => HTMLElement | null,
  loading: () => boolean,
  state: WatchSource<unknown>,
): Promise<void> {
  if (section === null) return
  const target = button()
  if (target === null && loading()) {
    await new Promise<void>((resolve) => {
      const stop = watch(state, () => {
        stop()
        resolve()
      })
    })
    await nextTick()
    return focusSectionEntry(section, button, loading, state)
  }
  section.scrollIntoView?.({ block: 'center', behavior: 'smooth' })
  if (target === null) return
  target.focus({ preventScroll: true })
  target.classList.add(HIGHLIGHT_CLASS)
  setTimeout(() => target.classList.remove(HIGHLIGHT_CLASS), HIGHLIGHT_MS)
}
