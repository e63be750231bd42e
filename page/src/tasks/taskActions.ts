// Where a task's cancel and rerun are posted, and the fixed texts of both actions.
import { percentEncode } from '../shared/percentEncode'
import { CONFIRM_FAILURE_FALLBACK } from '../shared/confirmAction'

export type TaskActionType = 'discover' | 'profiling' | 'enrich'
export type TaskAction = 'cancel' | 'rerun'

const TASK_COLLECTIONS: Readonly<Record<TaskActionType, string>> = Object.freeze({
  discover: '/api/v1/leads/tasks',
  profiling: '/api/v1/profiling/tasks',
  enrich: '/api/v1/leads/enrich/tasks',
})

export function taskActionPath(taskType: TaskActionType, taskId: string, action: TaskAction): string {
  return `${TASK_COLLECTIONS[taskType]}/${percentEncode(taskId)}/${action}`
}

export function taskCancelPath(taskType: TaskActionType, taskId: string): string {
  return taskActionPath(taskType, taskId, 'cancel')
}

export function taskRerunPath(taskType: TaskActionType, taskId: string): string {
  return taskActionPath(taskType, taskId, 'rerun')
}

export const RERUN_TEXTS = Object.freeze({
  title: '确认重新发起？',
  confirmLabel: '重新发起',
  started: '已重新发起，正在任务板运行',
  failure: CONFIRM_FAILURE_FALLBACK,
  missingParams: '无法获取原任务参数，暂不能重新发起',
})

export const CANCEL_TEXTS = Object.freeze({
  title: '确认取消任务？',
  body: '取消后该任务不会开始执行，也不会计费。',
  confirmLabel: '确认取消',
  failure: '取消失败，请稍后重试',
  refused: '任务已开始执行，无法取消',
})
