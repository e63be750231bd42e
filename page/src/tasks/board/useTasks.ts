// The task board's loader: every task, ten to a page, newest first, optionally of one type.
import { computed, ref } from 'vue'
import { usePagedView } from '../../lists/usePagedView'
import { TaskBoardSchema, type TaskBoard, type TaskRow, type TaskType } from '../taskRecords'

export const TASK_SORT_KEYS = ['created_at', 'lead_count', 'status', 'duration', 'task_type'] as const
export const TASKS_PAGE_SIZE = 10

export function useTasks() {
  const taskType = ref<TaskType | null>(null)
  const loader = usePagedView<TaskRow, TaskBoard>({
    viewType: 'task_board',
    label: 'useTasks',
    schema: TaskBoardSchema,
    rowsKey: 'tasks',
    pageSize: TASKS_PAGE_SIZE,
    sortKeys: TASK_SORT_KEYS,
    defaultSort: { key: 'created_at', order: 'desc' },
    extraQuery: () => (taskType.value ? `task_type=${taskType.value}` : ''),
  })

  /** A new type reloads page 1 (once). */
  function setTaskType(type: TaskType | null): Promise<void> {
    if (type === taskType.value) return Promise.resolve()
    taskType.value = type
    return loader.page.value === 1 ? loader.fetch() : loader.setPage(1)
  }

  return { ...loader, taskType: computed(() => taskType.value), setTaskType }
}
