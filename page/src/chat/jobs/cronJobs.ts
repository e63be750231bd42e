// The gateway's scheduled jobs and the texts of their runs: status classes, relative times,
// durations and shortened errors.
import { ref, shallowRef } from 'vue'
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { sleep as realSleep } from '../../shared/async/sleep'
import { NOT_CONNECTED_TEXT, type ApiAuth } from '../connection/gatewayConnection'

export const CRON_RETRY_DELAY_MS = 500
export const JOB_ERROR_LIMIT = 40
export const RUN_ERROR_LIMIT = 60

export const CronJobSchema = z.object({
  id: z.string().nullish(),
  name: z.string(),
  schedule_display: z.string().nullish(),
  state: z.string().nullish(),
  enabled: z.boolean().nullish(),
  last_run_at: z.string().nullish(),
  last_status: z.string().nullish(),
  last_error: z.string().nullish(),
})
export type CronJob = z.infer<typeof CronJobSchema>

// A run's status is read as text: a status this page does not know yet shows as unknown.
export const CronRunSchema = z.object({
  id: z.string(),
  job_id: z.string(),
  status: z.string(),
  claimed_at: z.string(),
  started_at: z.string().nullish(),
  finished: z.string().nullish(),
  error: z.string().nullish(),
})
export type CronRun = z.infer<typeof CronRunSchema>

export const CronRunPageSchema = z.object({
  executions: z.array(CronRunSchema),
  total: z.number().int(),
  limit: z.number().int(),
  offset: z.number().int(),
})

export type StatusClass = 'ok' | 'failed' | 'running' | 'unknown'

export function jobStatusClass(lastStatus: string | null | undefined): StatusClass {
  if (lastStatus === 'ok' || lastStatus === 'success') return 'ok'
  if (lastStatus === 'error' || lastStatus === 'failed') return 'failed'
  return 'unknown'
}

export function runStatusClass(status: string): StatusClass {
  if (status === 'completed') return 'ok'
  if (status === 'failed') return 'failed'
  if (status === 'running' || status === 'claimed') return 'running'
  return 'unknown'
}

export const STATUS_WORDS: Record<StatusClass, string> = {
  ok: '正常',
  failed: '失败',
  running: '进行中',
  unknown: '未知',
}

const two = (n: number) => String(n).padStart(2, '0')

export function relativeTime(text: string, now: number = Date.now()): string {
  const at = Date.parse(text)
  if (Number.isNaN(at)) return text
  const seconds = (now - at) / 1000
  if (seconds < 1) return '刚刚'
  if (seconds < 60) return `${Math.floor(seconds)} 秒前`
  if (seconds < 3600) return `${Math.floor(seconds / 60)} 分钟前`
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} 小时前`
  const d = new Date(at)
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}

export function runDuration(startedAt: string | null | undefined, finished: string | null | undefined): string {
  if (!startedAt || !finished) return '—'
  const from = Date.parse(startedAt)
  const to = Date.parse(finished)
  if (Number.isNaN(from) || Number.isNaN(to) || to < from) return '—'
  const s = Math.floor((to - from) / 1000)
  if (s < 60) return `${s}s`
  if (s < 3600) return `${Math.floor(s / 60)}m${two(s % 60)}s`
  return `${Math.floor(s / 3600)}h${two(Math.floor((s % 3600) / 60))}m`
}

export function shorten(text: string, limit: number): string {
  const chars = Array.from(text)
  return chars.length > limit ? `${chars.slice(0, limit).join('')}…` : text
}

export function scheduleText(job: Pick<CronJob, 'schedule_display'>): string {
  return job.schedule_display?.trim() || '未知计划'
}

/** The dimmed label of a job that does not run: paused wins over disabled. */
export function inactiveLabel(job: Pick<CronJob, 'state' | 'enabled'>): string | null {
  if (job.state === 'paused') return '已暂停'
  if (job.enabled === false) return '已禁用'
  return null
}

export interface CronJobsDeps {
  getApiAuth(): ApiAuth | null
  sleep?: (ms: number) => Promise<void>
}

export function useCronJobs(deps: CronJobsDeps) {
  const sleep = deps.sleep ?? realSleep
  const jobs = shallowRef<CronJob[]>([])
  const loading = ref(false)
  const error = ref<string | null>(null)

  async function fetchCronJobs(): Promise<void> {
    const auth = deps.getApiAuth()
    if (!auth) {
      error.value = NOT_CONNECTED_TEXT
      return
    }
    loading.value = true
    error.value = null
    try {
      const call = () => nativeCommands.fetchCronJobs(auth.gatewayUrl, auth.token, auth.mode)
      let answer = await call()
      if (answer.status === 'error') {
        await sleep(CRON_RETRY_DELAY_MS)
        answer = await call()
      }
      if (answer.status === 'error') {
        error.value = errorText(answer.error)
        return
      }
      let body: unknown
      try {
        body = JSON.parse(answer.data)
      } catch (failure) {
        error.value = `cron 数据结构不匹配: ${errorText(failure)}`
        return
      }
      const parsed = z.array(CronJobSchema).safeParse(body)
      if (!parsed.success) {
        error.value = `cron 数据结构不匹配: ${z.prettifyError(parsed.error)}`
        return
      }
      jobs.value = parsed.data
    } finally {
      loading.value = false
    }
  }

  return { jobs, loading, error, fetchCronJobs }
}
