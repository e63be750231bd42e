// The source-task options of the filter panel: discovery tasks, searched on the data service and paged.
import { ref } from 'vue'
import { z } from '../../platform/zodSetup'
import { useDataService } from '../../platform/dataService'
import { percentEncode } from '../../shared/percentEncode'
import { generationCounter } from '../../shared/async/generation'
import { syncTasksFromRows } from '../../shared/inflightTasks'
import { TaskBoardSchema, type TaskRow } from '../../tasks/taskRecords'

export const TASK_OPTIONS_PAGE = 100

export interface TaskOption {
  value: string
  label: string
  sub?: string
}

const two = (n: number) => String(n).padStart(2, '0')

/** "MM-DD HH:mm" in local time, or null when the text is no time. */
function monthDayTime(value: string | null): string | null {
  if (!value) return null
  const time = Date.parse(value)
  if (Number.isNaN(time)) return null
  const d = new Date(time)
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}

export function taskOption(task: Pick<TaskRow, 'task_id' | 'product' | 'market' | 'created_at'>): TaskOption {
  const title = task.product || task.market || task.task_id
  const parts = [task.market && task.market !== title ? task.market : null, monthDayTime(task.created_at)].filter(
    (part): part is string => part !== null,
  )
  return parts.length > 0
    ? { value: task.task_id, label: title, sub: parts.join(' · ') }
    : { value: task.task_id, label: title }
}

export function taskOptionsQuery(text: string, offset: number): string {
  return [
    'task_type=discover',
    text ? `q=${percentEncode(text)}` : null,
    `offset=${offset}`,
    `limit=${TASK_OPTIONS_PAGE}`,
    'sort=created_at',
    'order=desc',
  ]
    .filter((part) => part !== null)
    .join('&')
}

export function useLeadTaskOptions({ autoload = true }: { autoload?: boolean } = {}) {
  const options = ref<TaskOption[]>([])
  const loading = ref(false)
  const hasMore = ref(false)
  const error = ref<string | null>(null)
  const generation = generationCounter()
  let seen = new Set<string>()
  let offset = 0
  let lastText = ''

  async function load(text: string, from: number): Promise<void> {
    const ticket = generation.next()
    loading.value = true
    try {
      const envelope = await useDataService().fetchView('task_board', { query: taskOptionsQuery(text, from) })
      const parsed = TaskBoardSchema.safeParse(envelope.data)
      if (!parsed.success) throw new Error(`task_board 数据结构不匹配: ${z.prettifyError(parsed.error)}`)
      if (!generation.isCurrent(ticket)) return
      const tasks = parsed.data.tasks
      syncTasksFromRows(tasks)
      const added: TaskOption[] = []
      for (const task of tasks) {
        if (seen.has(task.task_id)) continue
        seen.add(task.task_id)
        if (task.task_type === 'discover') added.push(taskOption(task))
      }
      options.value = from === 0 ? added : [...options.value, ...added]
      hasMore.value = tasks.length >= TASK_OPTIONS_PAGE
      offset = from + tasks.length
      error.value = null
    } catch (failure) {
      if (!generation.isCurrent(ticket)) return
      options.value = []
      seen = new Set()
      offset = 0
      hasMore.value = false
      error.value = failure instanceof Error ? failure.message : String(failure)
      console.error('[useLeadTaskOptions] 任务选项加载失败（来源任务下拉降级为空）:', failure)
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  function search(text: string): Promise<void> {
    seen = new Set()
    offset = 0
    lastText = text
    return load(text, 0)
  }

  function loadMore(): Promise<void> {
    if (loading.value || !hasMore.value) return Promise.resolve()
    return load(lastText, offset)
  }

  const reset = () => search('')
  if (autoload) void reset()

  return { options, loading, hasMore, error, search, loadMore, reset }
}
export type LeadTaskOptions = ReturnType<typeof useLeadTaskOptions>
