import { bootMark } from './platform/bootTrace'

const SPLASH_ID = 'startup-splash'
const FADE_MS = 180
export const SPLASH_TIMEOUT_MS = 300
let removed = false

/** Fades the start-up splash out and deletes it; runs once. */
export function removeSplash(): void {
  if (removed) return
  removed = true
  bootMark('splash_removed')
  const splash = document.getElementById(SPLASH_ID)
  if (!splash) return
  splash.classList.add('is-done')
  setTimeout(() => splash.remove(), FADE_MS)
}

export interface SplashTimer {
  /** The restore has ended and its view rendered: remove the splash now unless the timer already did. */
  done(): void
  /** Disarms the timer without touching the splash (the root unmounts). */
  cancel(): void
}

/**
 * The splash goes at the earlier of the timer and the end of the restore, so a quick restore
 * goes straight to its view and a slow one shows the skeleton under the fading splash.
 */
export function armSplashTimer(delayMs: number = SPLASH_TIMEOUT_MS): SplashTimer {
  let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
    timer = null
    removeSplash()
  }, delayMs)
  const cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  return {
    done() {
      cancel()
      removeSplash()
    },
    cancel,
  }
}
