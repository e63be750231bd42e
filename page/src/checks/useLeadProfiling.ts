// The background check of one lead: its latest report, or a check to start and follow to its report.
import { computed, readonly, ref, shallowRef } from 'vue'
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { DataViewError } from '../platform/dataViewError'
import { isUnrecoverableLoadError, pollTimeoutView, toErrorView, type ErrorView } from '../shared/failureRules'
import { trackTask } from '../shared/inflightTasks'
import { readAnswer } from '../shared/readAnswer'
import { createRunPoller } from '../shared/runPoller'
import { ReportRow } from './report/profilingReport'
import {
  PROFILING_NO_DETAIL,
  PROFILING_TIMEOUT_TEXT,
  ProfilingStatus,
  ReportAnswer,
  profilingGoneText,
  profilingPaths,
  profilingRunDisplay,
  type EntityHint,
  type ProfilingRunDisplay,
} from './profilingApi'

export const REUSED_INFLIGHT_NOTICE = '已复用同名公司在跑的调查任务，未重新发起。'

const LeadProfilingState = z.object({
  company_id: z.string(),
  report_row: ReportRow.nullable(),
  inflight: z.object({ task_id: z.string(), status: z.string(), queue_position: z.number().nullable() }).nullable(),
})

const RunAnswer = z.discriminatedUnion('outcome', [
  z.object({ outcome: z.literal('reused'), report_row: ReportRow }),
  z.object({ outcome: z.literal('inflight'), task_id: z.string() }),
  z.object({
    outcome: z.literal('submitted'),
    task_id: z.string(),
    queue_position: z.number().nullable(),
    reused: z.boolean().default(false),
    message: z.string().nullable().default(null),
  }),
])

type ReportPhase = { kind: 'report'; row: ReportRow; reused: boolean }

export type ProfilingPhase =
  | { kind: 'loading' }
  | { kind: 'idle' }
  // A run started over a report keeps showing it until the run is under way.
  | { kind: 'submitting'; over: ReportPhase | null }
  | { kind: 'running' }
  | ReportPhase
  | { kind: 'failed'; message: string; step: string | null; variant: 'task-failed' | 'cancelled' }
  | { kind: 'error'; error: ErrorView }

export interface ProfilingTarget {
  companyName: string
  website: string | null
}

/** The run body: an entity hint only with a name, its parts trimmed. */
export function profilingRunBody(
  companyId: string,
  target: ProfilingTarget,
  depth: string,
  force: boolean,
  hint?: EntityHint | null,
): Record<string, unknown> {
  const body: Record<string, unknown> = {
    company_name: target.companyName,
    company_id: companyId,
    website: target.website || null,
    depth,
    force,
  }
  if (hint && hint.name.trim() !== '') {
    body.entity_hint = {
      name: hint.name.trim(),
      registration_number: hint.registrationNumber.trim(),
      address: hint.address.trim(),
    }
  }
  return body
}

function isNotFound(error: unknown): boolean {
  return error instanceof DataViewError && error.kind === 'not-found'
}

type Client = Pick<DataServiceClient, 'getData' | 'postData'>

export function useLeadProfiling(client: Client = useDataService()) {
  const phase = shallowRef<ProfilingPhase>({ kind: 'loading' })
  const runDisplay = shallowRef<ProfilingRunDisplay | null>(null)
  const reusedHint = ref(false)
  const reusedInflight = ref(false)
  const runMessage = ref<string | null>(null)
  const poller = createRunPoller(poll)
  let companyId: string | null = null
  let target: ProfilingTarget = { companyName: '', website: null }
  let errorRetry: (() => void) | null = null

  const reusedNotice = computed(() => {
    if (!reusedInflight.value) return null
    const message = runMessage.value?.trim()
    return message ? (runMessage.value as string) : REUSED_INFLIGHT_NOTICE
  })

  function setError(error: unknown, retry: (() => void) | null): void {
    poller.stop()
    errorRetry = retry
    phase.value = { kind: 'error', error: toErrorView(error) }
  }

  function fail(message: string, step: string | null, variant: 'task-failed' | 'cancelled' = 'task-failed'): void {
    poller.stop()
    phase.value = { kind: 'failed', message, step, variant }
  }

  function showReport(row: ReportRow, reused: boolean): void {
    poller.forget()
    runDisplay.value = null
    phase.value = { kind: 'report', row, reused }
  }

  function startRunning(taskId: string, status: string, queuePosition: number | null): void {
    runDisplay.value = profilingRunDisplay(status, queuePosition)
    phase.value = { kind: 'running' }
    poller.follow(taskId)
  }

  const stale = poller.isStale

  function pollAgain(): void {
    if (poller.next()) return
    errorRetry = null
    phase.value = { kind: 'error', error: pollTimeoutView(PROFILING_TIMEOUT_TEXT) }
  }

  async function open(id: string, context: ProfilingTarget): Promise<void> {
    const ticket = poller.begin()
    poller.forget()
    companyId = id
    target = context
    runDisplay.value = null
    reusedHint.value = false
    reusedInflight.value = false
    runMessage.value = null
    phase.value = { kind: 'loading' }
    try {
      const answer = await client.getData(profilingPaths.lead(id))
      if (stale(ticket) || companyId !== id) return
      const state = readAnswer(LeadProfilingState, answer, '背调状态数据结构不匹配: ')
      // A check still running wins over an older report, so a second one is not started by mistake.
      if (state.inflight) startRunning(state.inflight.task_id, state.inflight.status, state.inflight.queue_position)
      else if (state.report_row) showReport(state.report_row, false)
      else phase.value = { kind: 'idle' }
    } catch (error) {
      if (stale(ticket) || companyId !== id) return
      setError(error, () => void open(id, context))
    }
  }

  async function submit(depth: string, force: boolean, hint?: EntityHint | null): Promise<void> {
    const kind = phase.value.kind
    if (poller.disposed || companyId === null || kind === 'submitting' || kind === 'running' || kind === 'loading')
      return
    const ticket = poller.begin()
    reusedHint.value = false
    reusedInflight.value = false
    runMessage.value = null
    phase.value = { kind: 'submitting', over: phase.value.kind === 'report' ? phase.value : null }
    try {
      const answer = await client.postData(profilingPaths.run, profilingRunBody(companyId, target, depth, force, hint))
      if (stale(ticket)) return
      const run = readAnswer(RunAnswer, answer, '背调发起响应结构不匹配: ')
      if (run.outcome === 'reused') {
        reusedHint.value = true
        showReport(run.report_row, true)
        return
      }
      if (run.outcome === 'submitted') {
        reusedInflight.value = run.reused
        runMessage.value = run.message
      }
      trackTask(run.task_id)
      startRunning(run.task_id, run.outcome, run.outcome === 'submitted' ? run.queue_position : null)
    } catch (error) {
      if (stale(ticket)) return
      const view = toErrorView(error)
      if (isUnrecoverableLoadError(view)) fail(view.detail, null)
      else setError(error, () => void submit(depth, force, hint))
    }
  }

  async function poll(ticket: number, taskId: string): Promise<void> {
    if (stale(ticket, taskId)) return
    let status: ProfilingStatus
    try {
      const answer = await client.getData(profilingPaths.status(taskId))
      if (stale(ticket, taskId)) return
      status = readAnswer(ProfilingStatus, answer, '背调任务状态结构不匹配: ')
    } catch (error) {
      if (stale(ticket, taskId)) return
      if (isNotFound(error)) return fail(profilingGoneText(toErrorView(error).detail), null)
      if (poller.failed()) setError(error, null)
      return
    }
    poller.succeeded()
    if (status.status === 'completed') return fetchReport(ticket, taskId)
    if (status.status === 'failed' || status.status === 'cancelled') {
      return fail(
        status.error_message || PROFILING_NO_DETAIL,
        status.error_step,
        status.status === 'cancelled' ? 'cancelled' : 'task-failed',
      )
    }
    runDisplay.value = profilingRunDisplay(status.status, status.queue_position)
    pollAgain()
  }

  async function fetchReport(ticket: number, taskId: string): Promise<void> {
    try {
      const answer = await client.getData(profilingPaths.report(taskId))
      if (stale(ticket, taskId)) return
      const report = readAnswer(ReportAnswer, answer, '背调报告数据结构不匹配: ')
      if (report.outcome === 'not_ready') {
        runDisplay.value = profilingRunDisplay(report.status, null)
        pollAgain()
        return
      }
      showReport(report.report_row, false)
    } catch (error) {
      if (stale(ticket, taskId)) return
      const view = toErrorView(error)
      if (view.kind === 'not-found') fail(profilingGoneText(view.detail), null)
      else if (isUnrecoverableLoadError(view)) fail(view.detail, null)
      else setError(error, null)
    }
  }

  function recheck(): void {
    if (companyId !== null) void open(companyId, target)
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
    reusedInflight: readonly(reusedInflight),
    reusedNotice,
    submitting: computed(() => phase.value.kind === 'submitting'),
    open,
    submit,
    recheck,
    retryError,
    dispose: poller.dispose,
  }
}

export type LeadProfiling = ReturnType<typeof useLeadProfiling>
