// Task types and statuses: their labels, and which statuses are in flight or can be cancelled.
import type { TaskType } from './taskRecords'

export const TASK_TYPES: Record<TaskType, { label: string; fullName: string }> = {
  discover: { label: '拓客', fullName: '拓客任务' },
  profiling: { label: '背调', fullName: '背调任务' },
  enrich: { label: '挖掘', fullName: '挖掘联系人' },
}

/** The type filter's choices, in order: all, then the three types. */
export const TASK_TYPE_FILTERS: { type: TaskType | null; label: string }[] = [
  { type: null, label: '全部' },
  ...(Object.keys(TASK_TYPES) as TaskType[]).map((type) => ({ type, label: TASK_TYPES[type].label })),
]

export type TaskStatusIcon = 'check-circle' | 'loader' | 'x-circle' | 'clock' | 'hourglass' | 'no-entry'

export const TASK_STATUSES: Record<string, { label: string; icon: TaskStatusIcon }> = {
  completed: { label: '已完成', icon: 'check-circle' },
  running: { label: '进行中', icon: 'loader' },
  failed: { label: '失败', icon: 'x-circle' },
  accepted: { label: '已受理', icon: 'clock' },
  queued: { label: '排队中', icon: 'hourglass' },
  rejected: { label: '已拒绝', icon: 'no-entry' },
  cancelled: { label: '已取消', icon: 'no-entry' },
}

/** The badge of a status; a status outside the table shows its raw text, muted and without icon. */
export function taskStatusLook(status: string): { label: string; icon: TaskStatusIcon | null; known: boolean } {
  const known = Object.hasOwn(TASK_STATUSES, status) ? TASK_STATUSES[status] : undefined
  return known ? { ...known, known: true } : { label: status, icon: null, known: false }
}

const IN_FLIGHT = new Set(['queued', 'accepted', 'running'])
const CANCELLABLE = new Set(['queued', 'accepted'])

export function isInFlight(status: string | null | undefined): boolean {
  return status !== null && status !== undefined && IN_FLIGHT.has(status)
}

/** Only tasks that have not started can be cancelled from the page. */
export function isCancellable(status: string | null | undefined): boolean {
  return status !== null && status !== undefined && CANCELLABLE.has(status)
}
