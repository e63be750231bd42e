// How the page follows a platform task: a poll every 2 s, longer waits after failed polls, giving
// up after 3 failed polls in a row or 15 minutes. The 15 minutes are time that passed on this
// machine's monotonic clock: a wall clock set forward (a time sync, a resumed machine) or back
// neither ends a task just started nor keeps one following for ever.
import { readonly, ref } from 'vue'
import { generationCounter } from './async/generation'

export const POLL_INTERVAL_MS = 2_000
export const MAX_POLL_FAILURES = 3
export const POLL_LIMIT_MS = 900_000

export function backoffMs(failures: number): number {
  return Math.min(failures * 4_000, 30_000)
}

export function queueAhead(position: number | null | undefined): number | null {
  return typeof position === 'number' && Number.isFinite(position) && position > 0 ? position : null
}

/** One poll: `ticket` is stale once anything newer started (see `isStale`). */
export type PollStep = (ticket: number, taskId: string) => Promise<void>

/**
 * The timer, the clock and the failure count of one followed task. What a poll reads and what
 * its answer means stays with the caller's `step`; each poll takes a generation of its own, so
 * an answer arriving after a new open, a new follow or `dispose` is dropped.
 */
export function createRunPoller(step: PollStep, now: () => number = () => performance.now()) {
  const generation = generationCounter()
  const taskId = ref<string | null>(null)
  let disposed = false
  let timer: ReturnType<typeof setTimeout> | null = null
  let startedAt = 0
  let failures = 0

  function stop(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function schedule(delay: number): void {
    stop()
    const id = taskId.value
    if (id === null) return
    timer = setTimeout(() => {
      timer = null
      void step(generation.next(), id)
    }, delay)
  }

  function track(id: string): void {
    stop()
    taskId.value = id
    startedAt = now()
    failures = 0
  }

  return {
    /** The task followed, or null. */
    taskId: readonly(taskId),
    /** True after `dispose` until the next `begin`. */
    get disposed(): boolean {
      return disposed
    },
    /** Starts a new read (an open): earlier answers become stale, a disposed poller lives again. */
    begin(): number {
      stop()
      disposed = false
      return generation.next()
    },
    /** Takes `id` as the followed task with a fresh clock and failure count, without polling yet. */
    track,
    /** `track`, then the first poll after the usual interval. */
    follow(id: string): void {
      track(id)
      schedule(POLL_INTERVAL_MS)
    },
    /** Stops polling and forgets the task. */
    forget(): void {
      stop()
      taskId.value = null
    },
    isStale(ticket: number, id?: string): boolean {
      return disposed || !generation.isCurrent(ticket) || (id !== undefined && taskId.value !== id)
    },
    succeeded(): void {
      failures = 0
    },
    /** Counts a failed poll: true when it was the last one allowed, else the next try is scheduled. */
    failed(): boolean {
      failures += 1
      if (failures >= MAX_POLL_FAILURES) {
        stop()
        return true
      }
      schedule(backoffMs(failures))
      return false
    },
    /** Schedules the next poll; false (and nothing scheduled) once the task was followed too long. */
    next(): boolean {
      if (now() - startedAt > POLL_LIMIT_MS) {
        stop()
        return false
      }
      schedule(POLL_INTERVAL_MS)
      return true
    },
    stop,
    dispose(): void {
      disposed = true
      stop()
      generation.invalidate()
    },
  }
}

export type RunPoller = ReturnType<typeof createRunPoller>
