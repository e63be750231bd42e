// Tasks seen queued or running; the revision poll runs only while this is non-empty.

export const INFLIGHT_TTL_MS = 600_000
const IN_FLIGHT = new Set(['queued', 'accepted', 'running'])
const FINISHED = new Set(['completed', 'failed', 'cancelled'])

type Listener = (nonEmpty: boolean) => void

const entries = new Map<string, number>()
const listeners = new Set<Listener>()
let lastTold: boolean | null = null
let expiryTimer: ReturnType<typeof setTimeout> | null = null

function tell(): void {
  const nonEmpty = entries.size > 0
  if (nonEmpty === lastTold) return
  lastTold = nonEmpty
  for (const listener of [...listeners]) listener(nonEmpty)
}

function dropExpired(now: number): void {
  for (const [id, seenAt] of entries) {
    if (now - seenAt >= INFLIGHT_TTL_MS) entries.delete(id)
  }
}

function planExpiry(): void {
  if (expiryTimer !== null) {
    clearTimeout(expiryTimer)
    expiryTimer = null
  }
  if (entries.size === 0) return
  const earliest = Math.min(...entries.values())
  const delay = Math.max(0, earliest + INFLIGHT_TTL_MS - Date.now())
  expiryTimer = setTimeout(() => {
    expiryTimer = null
    dropExpired(Date.now())
    planExpiry()
    tell()
  }, delay)
}

export function trackTask(taskId: string): void {
  if (taskId === '') return
  entries.set(taskId, Date.now())
  planExpiry()
  tell()
}

export function untrackTask(taskId: string): void {
  if (taskId === '') return
  if (entries.delete(taskId)) {
    planExpiry()
    tell()
  }
}

export function syncTasksFromRows(rows: readonly unknown[]): void {
  let changed = false
  const now = Date.now()
  for (const row of rows) {
    if (typeof row !== 'object' || row === null) continue
    const { task_id: taskId, status } = row as { task_id?: unknown; status?: unknown }
    if (typeof taskId !== 'string' || taskId === '' || typeof status !== 'string') continue
    if (IN_FLIGHT.has(status)) {
      entries.set(taskId, now)
      changed = true
    } else if (FINISHED.has(status) && entries.delete(taskId)) {
      changed = true
    }
  }
  if (changed) planExpiry()
  tell()
}

export function hasInflightTasks(): boolean {
  dropExpired(Date.now())
  return entries.size > 0
}

export function onInflightChange(listener: Listener): () => void {
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

export function clearInflightTasks(): void {
  entries.clear()
  if (expiryTimer !== null) {
    clearTimeout(expiryTimer)
    expiryTimer = null
  }
  tell()
}
