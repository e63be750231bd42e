// The task board of the workspace: every discovery, background-check and contact-mining task.
import { q } from '../../contract.mjs'
import { pageKeys, pageOf } from './query.mjs'

export const TASK_TYPES = ['discover', 'profiling', 'enrich']
const TASK_SORTS = ['created_at', 'lead_count', 'status', 'duration', 'task_type']
const STATUS_ORDER = ['running', 'accepted', 'queued', 'failed', 'completed', 'cancelled', 'rejected']

/** One row of the task board, as the data service answers it. */
export function taskRow(task) {
  return {
    task_id: task.task_id,
    task_type: task.task_type,
    product: task.product,
    product_line_id: task.product_line_id,
    market: task.market,
    status: task.status,
    lead_count: task.lead_count,
    created_at: task.created_at,
    completed_at: task.completed_at,
    company_id: task.company_id,
    rerun_of: task.rerun_of,
    credits: task.credits,
    sync_error: task.sync_error,
    failure_kind: task.failure_kind,
    search_context: task.search_context,
  }
}

function duration(task) {
  if (!task.completed_at) return null
  return Date.parse(task.completed_at) - Date.parse(task.created_at)
}

const SORT_VALUE = {
  created_at: (t) => Date.parse(t.created_at),
  lead_count: (t) => t.lead_count,
  status: (t) => STATUS_ORDER.indexOf(t.status),
  duration,
  task_type: (t) => TASK_TYPES.indexOf(t.task_type),
}

function taskBoard(ws, { query }) {
  const type = query.get('task_type') ?? ''
  const search = (query.get('q') ?? '').trim().toLocaleLowerCase()
  const { offset, limit, sort, order } = pageOf(query, {
    sort: 'created_at',
    order: 'desc',
    limit: 10,
  })
  const value = SORT_VALUE[sort]
  const sign = order === 'asc' ? 1 : -1
  const matched = ws.tasks
    .filter((t) => !type || t.task_type === type)
    .filter((t) => !search || `${t.product}\n${t.market}`.toLocaleLowerCase().includes(search))
    .map((t) => [value(t), t])
    .sort(([a, ta], [b, tb]) => {
      if (a === null && b !== null) return 1
      if (b === null && a !== null) return -1
      if (a !== b) return sign * (a - b)
      return ta.task_id < tb.task_id ? -1 : 1
    })
    .map(([, t]) => t)
  return { tasks: matched.slice(offset, offset + limit).map(taskRow), total: matched.length }
}

export const tasksArea = {
  name: 'tasks',
  views: {
    task_board: {
      query: { task_type: q.oneOf(TASK_TYPES), q: q.nonEmpty, ...pageKeys(TASK_SORTS) },
      answer: taskBoard,
    },
  },
  routes: [],
}
