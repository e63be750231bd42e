// The run history of the scheduled job chosen in the rail, read page by page from the data service.
import { computed, readonly, ref, shallowReadonly, shallowRef, type Ref } from 'vue'
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { dataServiceBaseUrl } from '../../platform/dataService'
import { readDataToken } from '../../platform/secureStore'
import { errorText } from '../../platform/errorText'
import { generationCounter } from '../../shared/async/generation'
import { CronRunPageSchema, type CronJob, type CronRun } from './cronJobs'

export const RUN_PAGE_SIZE = 20
export const REFRESH_MAX = 100
export const MISSING_JOB_ID_TEXT = '该任务缺少 job id，无法查询执行历史'

export function createCronDrilldown() {
  const selectedJob = shallowRef<CronJob | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const executions = shallowRef<CronRun[]>([])
  const total = ref(0)
  const requests = generationCounter()

  const open = computed(() => selectedJob.value !== null)
  const exhausted = computed(() => executions.value.length >= total.value)

  async function fetchRuns(job: CronJob, jobId: string, limit: number, offset: number, append: boolean): Promise<void> {
    const ticket = requests.next()
    const current = () => requests.isCurrent(ticket) && selectedJob.value === job
    loading.value = true
    error.value = null
    try {
      const base = await dataServiceBaseUrl()
      const token = await readDataToken('useCronDrilldown')
      const answer = await nativeCommands.fetchCronExecutions(base, jobId, limit, offset, token)
      if (!current()) return
      if (answer.status === 'error') {
        const failure = answer.error
        throw new Error(typeof failure === 'string' ? failure : `[${failure.kind}] ${failure.detail}`)
      }
      let body: unknown
      try {
        body = JSON.parse(answer.data)
      } catch (parseError) {
        throw new Error(`cron 执行历史数据结构不匹配: ${errorText(parseError)}`, { cause: parseError })
      }
      const parsed = CronRunPageSchema.safeParse(body)
      if (!parsed.success) throw new Error(`cron 执行历史数据结构不匹配: ${z.prettifyError(parsed.error)}`)
      total.value = parsed.data.total
      executions.value = append ? [...executions.value, ...parsed.data.executions] : parsed.data.executions
    } catch (failure) {
      if (current()) error.value = errorText(failure)
    } finally {
      if (requests.isCurrent(ticket)) loading.value = false
    }
  }

  function select(job: CronJob): void {
    requests.invalidate()
    selectedJob.value = job
    executions.value = []
    total.value = 0
    error.value = null
    loading.value = false
    if (job.id) void fetchRuns(job, job.id, RUN_PAGE_SIZE, 0, false)
    else error.value = MISSING_JOB_ID_TEXT
  }

  function refresh(): void {
    const job = selectedJob.value
    if (!job?.id) return
    const limit = Math.min(REFRESH_MAX, Math.max(RUN_PAGE_SIZE, executions.value.length))
    void fetchRuns(job, job.id, limit, 0, false)
  }

  function loadMore(): void {
    const job = selectedJob.value
    if (!job?.id || loading.value || exhausted.value) return
    void fetchRuns(job, job.id, RUN_PAGE_SIZE, executions.value.length, true)
  }

  function close(): void {
    requests.invalidate()
    selectedJob.value = null
    loading.value = false
    error.value = null
    executions.value = []
    total.value = 0
  }

  return {
    selectedJob: shallowReadonly(selectedJob) as Readonly<Ref<CronJob | null>>,
    open,
    loading: readonly(loading) as Readonly<Ref<boolean>>,
    error: shallowReadonly(error) as Readonly<Ref<string | null>>,
    executions: shallowReadonly(executions) as Readonly<Ref<readonly CronRun[]>>,
    total: readonly(total) as Readonly<Ref<number>>,
    exhausted,
    select,
    refresh,
    loadMore,
    close,
  }
}

export type CronDrilldown = ReturnType<typeof createCronDrilldown>
