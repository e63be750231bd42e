const SPLASH_ID = 'startup-splash'
const FADE_MS = 180
let removed = false

/** Fades the start-up splash out and deletes it; runs once. */
export function removeSplash(): void {
  if (removed) return
  removed = true
  const splash = document.getElementById(SPLASH_ID)
  if (!splash) return
  splash.classList.add('is-done')
  setTimeout(() => splash.remove(), FADE_MS)
}
