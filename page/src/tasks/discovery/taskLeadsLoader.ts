// The loader behind the discovery-task drill-down: the task's leads from the "task_leads" view, page
// by page, with tier filter and sort. Only the newest answer counts.
import { computed, readonly, ref, shallowReadonly, shallowRef, type Ref } from 'vue'
import { z } from '../../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../../platform/dataService'
import { DataViewError, toDataViewError } from '../../platform/dataViewError'
import { generationCounter } from '../../shared/async/generation'
import type { TaskRowLike } from '../taskRecords'
import { TaskLeadsSchema, type TaskLeads } from '../../cards/cardRecords'
import {
  DEFAULT_TASK_LEADS_QUERY,
  TASK_LEADS_SORTS,
  taskLeadsQueryText,
  type TaskLeadsQuery,
} from '../../cards/taskLeadsQuery'

export interface TaskLeadsPayload {
  type: 'task_leads'
  generated_at: string
  data: TaskLeads
  [key: string]: unknown
}

export interface TaskDrilldownTarget {
  task_id: string
  product: string
  market: string
  status: string
  task_type: string
  created_at: string
  lead_count: number
  search_context: unknown
}

/** What the drill-down needs of a task row, with the row's gaps filled. */
export function taskDrilldownTarget(task: TaskRowLike): TaskDrilldownTarget {
  return {
    task_id: task.task_id,
    product: task.product ?? '',
    market: task.market ?? '',
    status: task.status ?? '',
    task_type: task.task_type ?? '',
    created_at: task.created_at ?? '',
    lead_count: task.lead_count ?? 0,
    search_context: task.search_context ?? null,
  }
}

export function createTaskDrilldown(client: Pick<DataServiceClient, 'fetchView'> = useDataService()) {
  const selectedTask = shallowRef<TaskDrilldownTarget | null>(null)
  const loading = ref(false)
  const error = shallowRef<DataViewError | null>(null)
  const embedPayload = shallowRef<TaskLeadsPayload | null>(null)
  const query = shallowRef<TaskLeadsQuery>({ ...DEFAULT_TASK_LEADS_QUERY })
  const fetches = generationCounter()

  async function fetch(): Promise<void> {
    const task = selectedTask.value
    if (!task) return
    const ticket = fetches.next()
    const current = () => fetches.isCurrent(ticket) && selectedTask.value === task
    loading.value = true
    error.value = null
    embedPayload.value = null
    try {
      const envelope = await client.fetchView('task_leads', {
        taskId: task.task_id,
        query: taskLeadsQueryText(query.value),
      })
      if (!current()) return
      const parsed = TaskLeadsSchema.safeParse(envelope.data)
      if (!parsed.success) throw new Error(`task_leads 数据结构不匹配: ${z.prettifyError(parsed.error)}`)
      if (!envelope.generated_at) throw new Error('task_leads envelope 缺 generated_at（数据服务契约漂移）')
      embedPayload.value = { type: 'task_leads', generated_at: envelope.generated_at, data: parsed.data }
    } catch (failure) {
      if (current()) error.value = toDataViewError(failure)
    } finally {
      if (fetches.isCurrent(ticket)) loading.value = false
    }
  }

  function select(task: TaskDrilldownTarget): void {
    selectedTask.value = task
    query.value = { ...DEFAULT_TASK_LEADS_QUERY }
    void fetch()
  }

  function setQuery(partial: Partial<TaskLeadsQuery>): void {
    const before = query.value
    const merged = { ...before, ...partial }
    if (!(TASK_LEADS_SORTS as readonly string[]).includes(merged.sort) || !['asc', 'desc'].includes(merged.order)) {
      throw new Error(
        `useTaskDrilldown: 非法查询参数 ${JSON.stringify(partial)}（sort 白名单 composite_score|created_at|company_name）`,
      )
    }
    if (merged.tier !== before.tier || merged.sort !== before.sort || merged.order !== before.order) merged.page = 1
    const unchanged = (Object.keys(merged) as (keyof TaskLeadsQuery)[]).every((key) => merged[key] === before[key])
    if (unchanged) return
    query.value = merged
    if (selectedTask.value) void fetch()
  }

  function close(): void {
    fetches.invalidate()
    selectedTask.value = null
    loading.value = false
    error.value = null
    embedPayload.value = null
    query.value = { ...DEFAULT_TASK_LEADS_QUERY }
  }

  return {
    selectedTask: shallowReadonly(selectedTask) as Readonly<Ref<TaskDrilldownTarget | null>>,
    open: computed(() => selectedTask.value !== null),
    loading: readonly(loading) as Readonly<Ref<boolean>>,
    error: shallowReadonly(error) as Readonly<Ref<DataViewError | null>>,
    embedPayload: shallowReadonly(embedPayload) as Readonly<Ref<TaskLeadsPayload | null>>,
    query: shallowReadonly(query) as Readonly<Ref<TaskLeadsQuery>>,
    select,
    setQuery,
    retry: (): void => void fetch(),
    close,
  }
}

export type TaskDrilldownLoader = ReturnType<typeof createTaskDrilldown>
