// How the page follows a platform task: a poll every 2 s, longer waits after failed polls, giving
// up after 3 failed polls in a row or 15 minutes.

export const POLL_INTERVAL_MS = 2_000
export const MAX_POLL_FAILURES = 3
export const POLL_LIMIT_MS = 900_000

export function backoffMs(failures: number): number {
  return Math.min(failures * 4_000, 30_000)
}

export function queueAhead(position: number | null | undefined): number | null {
  return typeof position === 'number' && Number.isFinite(position) && position > 0 ? position : null
}
