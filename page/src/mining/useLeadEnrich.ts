// Contact mining of one lead: read its state, start a run, follow the task, fetch the result, and
// fall back to the local record when the platform no longer knows the task.
import { computed, readonly, ref, shallowRef } from 'vue'
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { DataViewError } from '../platform/dataViewError'
import { isUnrecoverableLoadError, pollTimeoutView, toErrorView, type ErrorView } from '../shared/failureRules'
import { trackTask } from '../shared/inflightTasks'
import { percentEncode } from '../shared/percentEncode'
import { readAnswer } from '../shared/readAnswer'
import { createRunPoller, queueAhead } from '../shared/runPoller'
import { ContactFields } from './contactFields'

export const ENRICH_REUSE_WINDOW_MS = 2_592_000_000
export const ENRICH_STAGES = '抓取官网页面 → 提取邮箱 → 挖掘决策人 → 评估可信度'
const TIMEOUT_TEXT = '挖掘进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查'
const GONE_TEXT = '挖掘记录不可用（不存在或无权访问）'

const Inflight = z.object({ task_id: z.string(), status: z.string(), queue_position: z.number().nullable() })

const EnrichState = z.object({
  company_id: z.string(),
  contact_fields: ContactFields.nullable(),
  inflight: Inflight.nullable(),
})

const RunAnswer = z.discriminatedUnion('outcome', [
  z.object({ outcome: z.literal('reused'), contact_fields: ContactFields }),
  z.object({ outcome: z.literal('inflight'), task_id: z.string() }),
  z.object({
    outcome: z.literal('submitted'),
    task_id: z.string(),
    status: z.string().nullable(),
    queue_position: z.number().nullable(),
    reused: z.boolean(),
  }),
])

const TaskStatus = z.looseObject({
  task_id: z.string(),
  status: z.string(),
  queue_position: z.number().nullable().default(null),
  error_message: z.string().nullable().default(null),
  error_step: z.string().nullable(),
  failure_kind: z.enum(['transient', 'config']).nullable().default(null),
})

const ResultAnswer = z.discriminatedUnion('outcome', [
  z.object({
    outcome: z.literal('persisted'),
    company_id: z.string(),
    contact_fields: ContactFields,
    credits_used: z.number().nullable().default(null),
  }),
  z.object({ outcome: z.literal('gone_local'), contact_fields: ContactFields }),
  z.object({ outcome: z.literal('not_ready'), status: z.string(), task_id: z.string() }),
])

const LocalAnswer = z.discriminatedUnion('outcome', [
  z.object({
    outcome: z.literal('local'),
    task_id: z.string(),
    company_id: z.string().nullable(),
    contact_fields: ContactFields.nullable(),
    error_message: z.string().nullable(),
  }),
  z.object({
    outcome: z.literal('terminal'),
    task_id: z.string(),
    company_id: z.string().nullable(),
    contact_fields: z.null(),
    error_message: z.string().min(1),
  }),
  z.object({
    outcome: z.literal('none'),
    task_id: z.string(),
    company_id: z.string().nullable(),
    contact_fields: z.null(),
    error_message: z.string().nullable(),
  }),
])

export interface RunDisplay {
  statusLabel: string
  queueText: string | null
}

type MinedPhase = { kind: 'mined'; fields: ContactFields; reused: boolean }

export type EnrichPhase =
  | { kind: 'loading' }
  | { kind: 'idle' }
  // A run started over a mined state keeps showing it until the run is under way.
  | { kind: 'submitting'; over: MinedPhase | null }
  | { kind: 'running' }
  | MinedPhase
  | { kind: 'failed'; message: string; step: string | null; variant: 'task-failed' | 'cancelled' }
  | { kind: 'error'; error: ErrorView }

export function enrichRunDisplay(status: string | null, queuePosition: number | null): RunDisplay {
  const statusLabel = status === 'queued' ? '排队中' : status === 'accepted' ? '已受理，即将开始' : '挖掘进行中'
  const ahead = queueAhead(queuePosition)
  return { statusLabel, queueText: ahead === null ? null : `前方还有 ${ahead} 个挖掘任务` }
}

/** Within the reuse window a new run is forced past the platform's reuse of the last result. */
export function minedRecently(minedAt: string | null, now: number): boolean {
  if (!minedAt) return false
  const time = new Date(minedAt).getTime()
  return !Number.isNaN(time) && now - time <= ENRICH_REUSE_WINDOW_MS
}

function isNotFound(error: unknown): boolean {
  return error instanceof DataViewError && error.kind === 'not-found'
}

type Client = Pick<DataServiceClient, 'getData' | 'postData'>

export function useLeadEnrich(client: Client = useDataService()) {
  const phase = shallowRef<EnrichPhase>({ kind: 'loading' })
  const runDisplay = shallowRef<RunDisplay | null>(null)
  const reusedHint = ref(false)
  const poller = createRunPoller(poll)
  let companyId: string | null = null
  let errorRetry: (() => void) | null = null

  function setError(error: unknown, retry: (() => void) | null): void {
    poller.stop()
    errorRetry = retry
    phase.value = { kind: 'error', error: toErrorView(error) }
  }

  function fail(message: string, step: string | null, variant: 'task-failed' | 'cancelled' = 'task-failed'): void {
    poller.stop()
    phase.value = { kind: 'failed', message, step, variant }
  }

  function mined(fields: ContactFields, reused: boolean): void {
    poller.forget()
    runDisplay.value = null
    phase.value = { kind: 'mined', fields, reused }
  }

  function startRunning(taskId: string, status: string | null, queuePosition: number | null): void {
    runDisplay.value = enrichRunDisplay(status, queuePosition)
    phase.value = { kind: 'running' }
    poller.follow(taskId)
  }

  const stale = poller.isStale

  function pollAgain(): void {
    if (poller.next()) return
    errorRetry = null
    phase.value = { kind: 'error', error: pollTimeoutView(TIMEOUT_TEXT) }
  }

  async function open(id: string): Promise<void> {
    const ticket = poller.begin()
    poller.forget()
    companyId = id
    runDisplay.value = null
    reusedHint.value = false
    phase.value = { kind: 'loading' }
    try {
      const answer = await client.getData(`/api/v1/leads/${percentEncode(id)}/enrich`)
      if (stale(ticket) || companyId !== id) return
      const state = readAnswer(EnrichState, answer, '挖掘状态数据结构不匹配: ')
      if (state.inflight) startRunning(state.inflight.task_id, state.inflight.status, state.inflight.queue_position)
      else if (state.contact_fields === null) throw new Error('挖掘状态数据结构不匹配: contact_fields 为 null')
      else mined(state.contact_fields, false)
    } catch (error) {
      if (stale(ticket) || companyId !== id) return
      if (isNotFound(error)) phase.value = { kind: 'idle' }
      else setError(error, () => void open(id))
    }
  }

  async function submit(force = false): Promise<void> {
    const kind = phase.value.kind
    if (poller.disposed || companyId === null || kind === 'submitting' || kind === 'running' || kind === 'loading')
      return
    const id = companyId
    const ticket = poller.begin()
    reusedHint.value = false
    phase.value = { kind: 'submitting', over: phase.value.kind === 'mined' ? phase.value : null }
    try {
      const answer = await client.postData('/api/v1/leads/enrich/run', { company_id: id, force })
      if (stale(ticket)) return
      const run = readAnswer(RunAnswer, answer, '挖掘发起响应结构不匹配: ')
      if (run.outcome === 'reused') {
        reusedHint.value = true
        mined(run.contact_fields, true)
        return
      }
      trackTask(run.task_id)
      if (run.outcome === 'inflight') startRunning(run.task_id, 'running', null)
      else startRunning(run.task_id, run.status ?? 'running', run.queue_position)
    } catch (error) {
      if (stale(ticket)) return
      const view = toErrorView(error)
      if (isUnrecoverableLoadError(view)) fail(view.detail, null)
      else setError(error, () => void submit(force))
    }
  }

  async function poll(ticket: number, taskId: string): Promise<void> {
    if (stale(ticket, taskId)) return
    let status: z.output<typeof TaskStatus>
    try {
      const answer = await client.getData(`/api/v1/leads/enrich/status/${percentEncode(taskId)}`)
      if (stale(ticket, taskId)) return
      status = readAnswer(TaskStatus, answer, '挖掘任务状态结构不匹配: ')
    } catch (error) {
      if (stale(ticket, taskId)) return
      if (isNotFound(error)) {
        if (!(await localFallback(ticket, taskId))) fail(GONE_TEXT, null)
        return
      }
      if (poller.failed()) setError(error, null)
      return
    }
    poller.succeeded()
    if (status.status === 'done') return fetchResult(ticket, taskId)
    if (status.status === 'failed') {
      return fail(status.error_message || '挖掘任务未完成（服务端未返回失败详情）', status.error_step)
    }
    if (status.status === 'cancelled') {
      return fail(status.error_message || '挖掘任务已取消，未扣费', status.error_step, 'cancelled')
    }
    runDisplay.value = enrichRunDisplay(status.status, status.queue_position)
    pollAgain()
  }

  async function fetchResult(ticket: number, taskId: string): Promise<void> {
    try {
      const answer = await client.getData(`/api/v1/leads/enrich/result/${percentEncode(taskId)}`)
      if (stale(ticket, taskId)) return
      const result = readAnswer(ResultAnswer, answer, '挖掘结果数据结构不匹配: ')
      if (result.outcome === 'not_ready') {
        runDisplay.value = enrichRunDisplay(result.status, null)
        pollAgain()
        return
      }
      mined(result.contact_fields, false)
    } catch (error) {
      if (stale(ticket, taskId)) return
      const view = toErrorView(error)
      if (!isUnrecoverableLoadError(view)) return setError(error, null)
      if (view.kind === 'not-found') {
        if (!(await localFallback(ticket, taskId))) fail(GONE_TEXT, null)
      } else {
        fail(view.detail, null)
      }
    }
  }

  /** True when the local record settled the state (including an error it ran into). */
  async function localFallback(ticket: number, taskId: string): Promise<boolean> {
    poller.forget()
    runDisplay.value = null
    try {
      const answer = await client.getData(`/api/v1/leads/enrich/local/${percentEncode(taskId)}`)
      if (stale(ticket)) return true
      const local = readAnswer(LocalAnswer, answer, '挖掘本地作答结构不匹配: ')
      if (local.outcome === 'none') return false
      if (local.outcome === 'terminal') {
        fail(local.error_message, null)
        return true
      }
      if (local.contact_fields === null) {
        throw new Error('挖掘本地作答结构不匹配: outcome=local 但 contact_fields 为 null（契约违约，拒绝渲染空已挖态）')
      }
      mined(local.contact_fields, false)
      return true
    } catch (error) {
      if (stale(ticket)) return true
      if (isNotFound(error)) return false
      setError(error, null)
      return true
    }
  }

  function recheck(): void {
    if (companyId !== null) void open(companyId)
  }

  function retryError(): void {
    const retry = errorRetry
    errorRetry = null
    if (retry) retry()
    else recheck()
  }

  return {
    phase: computed(() => phase.value),
    runDisplay: computed(() => runDisplay.value),
    runTaskId: poller.taskId,
    reusedHint: readonly(reusedHint),
    submitting: computed(() => phase.value.kind === 'submitting'),
    open,
    submit,
    recheck,
    retryError,
    dispose: poller.dispose,
  }
}

export type LeadEnrich = ReturnType<typeof useLeadEnrich>
