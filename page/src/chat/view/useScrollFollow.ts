// Keeps the message list on the newest text while the user has not scrolled away, and keeps the same
// content in view when older history is added above it. Every loop is bounded in frames.
import { nextTick, onBeforeUnmount, type Ref } from 'vue'

export const NEAR_BOTTOM_PX = 80
export const SCROLLED_AWAY_PX = 100
export const OLDER_TRIGGER_PX = 200
export const WHEEL_QUIET_MS = 250
export const WHEEL_TOP_PX = 2
export const WHEEL_THROTTLE_MS = 150
export const MAX_FRAMES = 300
export const QUIET_FRAMES = 15
export const BULK_ARRIVAL = 5

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

export interface ScrollFollowOptions {
  /** Older history: resolves once it was loaded (or nothing was to load). */
  loadOlder(): Promise<void>
  canLoadOlder(): boolean
}

export function useScrollFollow(list: Ref<HTMLElement | null>, options: ScrollFollowOptions) {
  let sticky = true
  let pointerDown = false
  let wheelQuietUntil = 0
  let lastWheelLoad = 0
  let loop = 0
  // A loop follows once per frame; renders in between leave the work to it.
  let following = false
  let anchoring = false
  let lastTop = 0
  // Moves of the scroll position the list made itself (keeping what is read in place) since a loop last looked.
  let adjustedBy = 0

  const gapBelow = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight
  const nearBottom = (el: HTMLElement) => gapBelow(el) <= NEAR_BOTTOM_PX
  const interacting = () => pointerDown || performance.now() < wheelQuietUntil

  function unstick(): void {
    sticky = false
    loop += 1
    following = false
  }

  async function follow(): Promise<void> {
    const el = list.value
    if (!el || interacting()) return
    const mine = ++loop
    following = true
    adjustedBy = 0
    try {
      let previous = el.scrollTop
      let previousHeight = el.scrollHeight
      let quiet = 0
      for (let frame = 0; frame < MAX_FRAMES; frame += 1) {
        const current = list.value
        if (!current || mine !== loop || interacting()) return
        previous += adjustedBy
        adjustedBy = 0
        // A position that moved while the content changed under it (rows drawn or measured anew) is the
        // list's doing; the user scrolling away is also seen by the scroll, wheel and pointer listeners.
        const scrolledAway = current.scrollHeight === previousHeight && previous - current.scrollTop > SCROLLED_AWAY_PX
        if (scrolledAway && !nearBottom(current)) {
          unstick()
          return
        }
        current.scrollTop = current.scrollHeight
        previous = current.scrollTop
        previousHeight = current.scrollHeight
        await nextTick()
        await nextFrame()
        quiet = gapBelow(current) < 1 ? quiet + 1 : 0
        // A sticky list keeps following for the whole loop, so streamed text stays in view.
        if (quiet >= QUIET_FRAMES && !sticky) return
      }
    } finally {
      if (mine === loop) following = false
    }
  }

  /** After a render that changed the messages: follow when the user is with the newest text. */
  function afterRender(added: number): void {
    const el = list.value
    // While a loop follows, it catches up on its next frame; measuring here would force a layout per piece of text.
    if (!el || (following && !interacting())) return
    if (added > BULK_ARRIVAL && nearBottom(el) && !anchoring) sticky = true
    if (!interacting() && (sticky || nearBottom(el))) void follow()
  }

  function stickAndFollow(): void {
    sticky = true
    void follow()
  }

  function waitingEnded(): void {
    if (sticky) void follow()
  }

  async function loadOlderKeepingView(): Promise<void> {
    const el = list.value
    if (!el || anchoring || !options.canLoadOlder()) return
    anchoring = true
    const height = el.scrollHeight
    const top = el.scrollTop
    let added = false
    try {
      await options.loadOlder()
      await nextTick()
      let last = -1
      let stable = 0
      for (let frame = 0; frame < MAX_FRAMES && stable < QUIET_FRAMES; frame += 1) {
        const current = list.value
        if (!current) return
        const grown = current.scrollHeight - height
        if (grown > 0) {
          added = true
          current.scrollTop = top + grown
        }
        stable = current.scrollHeight === last ? stable + 1 : 0
        last = current.scrollHeight
        await nextFrame()
      }
    } finally {
      anchoring = false
    }
    // The user went on scrolling up while this page came in: the next one follows. A failed or empty
    // load waits for the next scroll.
    const current = list.value
    if (added && current && current.scrollTop <= OLDER_TRIGGER_PX) void loadOlderKeepingView()
  }

  function onScroll(): void {
    const el = list.value
    if (!el) return
    if (lastTop - el.scrollTop > SCROLLED_AWAY_PX && !nearBottom(el)) unstick()
    lastTop = el.scrollTop
    if (el.scrollTop <= OLDER_TRIGGER_PX) void loadOlderKeepingView()
  }

  function onWheel(event: WheelEvent): void {
    if (event.deltaY >= 0) return
    unstick()
    wheelQuietUntil = performance.now() + WHEEL_QUIET_MS
    const el = list.value
    const now = performance.now()
    if (el && el.scrollTop <= WHEEL_TOP_PX && now - lastWheelLoad >= WHEEL_THROTTLE_MS) {
      lastWheelLoad = now
      void loadOlderKeepingView()
    }
  }

  function onPointerDown(event: PointerEvent): void {
    if (event.button !== 0) return
    pointerDown = true
    unstick()
  }

  function onPointerEnd(): void {
    pointerDown = false
  }

  window.addEventListener('pointerup', onPointerEnd)
  window.addEventListener('pointercancel', onPointerEnd)
  window.addEventListener('blur', onPointerEnd)
  onBeforeUnmount(() => {
    loop += 1
    window.removeEventListener('pointerup', onPointerEnd)
    window.removeEventListener('pointercancel', onPointerEnd)
    window.removeEventListener('blur', onPointerEnd)
  })

  return {
    listeners: { scroll: onScroll, wheel: onWheel, pointerdown: onPointerDown },
    afterRender,
    stickAndFollow,
    waitingEnded,
    /** Whether the list follows the newest text: sticky, or at the bottom. */
    isFollowing: () => {
      const el = list.value
      return sticky || (el !== null && nearBottom(el))
    },
    /** The user reads elsewhere than the newest text (a place given back): new text does not pull the list down. */
    unstick,
    /** The list moved its scroll position itself by this much: not the user scrolling away. */
    adjusted(delta: number): void {
      adjustedBy += delta
      lastTop += delta
    },
  }
}
