// The query of a task's leads page: page, tier filter and sort, and the text sent to the data service.

export const TASK_LEADS_PAGE_SIZE = 20
export const TASK_LEADS_SORTS = ['composite_score', 'created_at', 'company_name'] as const
export const TIERS = ['A', 'B', 'C', 'D'] as const

export type TaskLeadsSort = (typeof TASK_LEADS_SORTS)[number]
export type Tier = (typeof TIERS)[number]

export interface TaskLeadsQuery {
  page: number
  tier: Tier | null
  sort: TaskLeadsSort
  order: 'asc' | 'desc'
}

export const DEFAULT_TASK_LEADS_QUERY: Readonly<TaskLeadsQuery> = Object.freeze({
  page: 1,
  tier: null,
  sort: 'created_at',
  order: 'desc',
})

export function taskLeadsQueryText(query: TaskLeadsQuery): string {
  const offset = (query.page - 1) * TASK_LEADS_PAGE_SIZE
  const tier = query.tier ? `&tier=${query.tier}` : ''
  return `offset=${offset}&limit=${TASK_LEADS_PAGE_SIZE}${tier}&sort=${query.sort}&order=${query.order}`
}

export interface SortToggle {
  label: string
  pressed: boolean
  next: Pick<TaskLeadsQuery, 'sort' | 'order'>
}

/** Score descending → ascending → back to newest first → score descending. */
export function sortToggle(query: Pick<TaskLeadsQuery, 'sort' | 'order'>): SortToggle {
  if (query.sort === 'composite_score' && query.order === 'desc') {
    return { label: '评分 ↓', pressed: true, next: { sort: 'composite_score', order: 'asc' } }
  }
  if (query.sort === 'composite_score') {
    return { label: '评分 ↑', pressed: true, next: { sort: 'created_at', order: 'desc' } }
  }
  return { label: '按评分排序', pressed: false, next: { sort: 'composite_score', order: 'desc' } }
}
