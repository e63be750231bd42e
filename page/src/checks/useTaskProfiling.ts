// Follows one background-check task on the data service until it ends.
import { computed, readonly, ref, shallowRef } from 'vue'
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { DataViewError } from '../platform/dataViewError'
import { pollTimeoutView, toErrorView, type ErrorView } from '../shared/failureRules'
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
  type ProfilingRunDisplay,
} from './profilingApi'

const LocalAnswer = z.discriminatedUnion('outcome', [
  z.object({
    outcome: z.literal('local'),
    task_id: z.string(),
    report_row: ReportRow.nullable(),
    error_message: z.string().nullable().default(null),
  }),
  z.object({
    outcome: z.literal('terminal'),
    task_id: z.string(),
    report_row: z.null(),
    error_message: z.string().min(1),
  }),
  z.object({
    outcome: z.literal('none'),
    task_id: z.string(),
    report_row: z.null(),
    error_message: z.string().nullable().default(null),
  }),
])

export type TaskProfilingPhase =
  | { kind: 'loading' }
  | { kind: 'running'; display: ProfilingRunDisplay }
  | { kind: 'completed'; row: ReportRow }
  | { kind: 'failed'; message: string; step: string | null; variant: 'task-failed' | 'cancelled' }
  | { kind: 'error'; error: ErrorView }

export interface RerunParams {
  company_name: string
  country: string | null
  website: string | null
  depth: string | null
}

function isNotFound(error: unknown): boolean {
  return error instanceof DataViewError && error.kind === 'not-found'
}

export function useTaskProfiling(client: Pick<DataServiceClient, 'getData'> = useDataService()) {
  const phase = shallowRef<TaskProfilingPhase>({ kind: 'loading' })
  const failureKind = ref<string | null>(null)
  const rerunParams = shallowRef<RerunParams | null>(null)
  const rawStatus = ref<string | null>(null)
  const poller = createRunPoller((ticket, id) => readStatus(ticket, id, false))
  const stale = (ticket: number, id: string) => poller.isStale(ticket, id)

  function setPhase(next: TaskProfilingPhase): void {
    if (next.kind !== 'running') poller.stop()
    phase.value = next
  }

  function follow(id: string, withArchive: boolean): void {
    const ticket = poller.begin()
    poller.track(id)
    failureKind.value = null
    rerunParams.value = null
    rawStatus.value = null
    phase.value = { kind: 'loading' }
    void (withArchive ? readArchive(ticket, id) : readStatus(ticket, id, true))
  }

  async function readArchive(ticket: number, id: string): Promise<void> {
    try {
      const answer = await client.getData(profilingPaths.local(id))
      if (stale(ticket, id)) return
      const local = readAnswer(LocalAnswer, answer, '背调本地存档结构不匹配: ')
      if (local.outcome === 'terminal')
        return setPhase({ kind: 'failed', message: local.error_message, step: null, variant: 'task-failed' })
      if (local.outcome === 'local') {
        if (local.report_row === null) {
          throw new Error('背调本地存档结构不匹配: outcome=local 但 report_row 为 null（契约违约，拒绝渲染空完成态）')
        }
        return setPhase({ kind: 'completed', row: local.report_row })
      }
    } catch (error) {
      if (stale(ticket, id)) return
      if (!isNotFound(error)) return setPhase({ kind: 'error', error: toErrorView(error) })
    }
    await readStatus(ticket, id, true)
  }

  function pollAgain(): void {
    if (poller.next()) return
    setPhase({ kind: 'error', error: pollTimeoutView(PROFILING_TIMEOUT_TEXT) })
  }

  async function readStatus(ticket: number, id: string, first: boolean): Promise<void> {
    let status: ProfilingStatus
    try {
      const answer = await client.getData(profilingPaths.status(id))
      if (stale(ticket, id)) return
      status = readAnswer(ProfilingStatus, answer, '背调任务状态结构不匹配: ')
    } catch (error) {
      if (stale(ticket, id)) return
      if (isNotFound(error)) {
        const message = profilingGoneText(toErrorView(error).detail)
        return setPhase({ kind: 'failed', message, step: null, variant: 'task-failed' })
      }
      if (first || poller.failed()) setPhase({ kind: 'error', error: toErrorView(error) })
      return
    }
    poller.succeeded()
    rawStatus.value = status.status
    if (status.status === 'completed') return readReport(ticket, id)
    if (status.status === 'failed' || status.status === 'cancelled') {
      failureKind.value = status.failure_kind
      rerunParams.value = {
        company_name: status.company_name,
        country: status.country,
        website: status.website,
        depth: status.depth,
      }
      return setPhase({
        kind: 'failed',
        message: status.error_message || PROFILING_NO_DETAIL,
        step: status.error_step,
        variant: status.status === 'cancelled' ? 'cancelled' : 'task-failed',
      })
    }
    phase.value = { kind: 'running', display: profilingRunDisplay(status.status, status.queue_position) }
    pollAgain()
  }

  async function readReport(ticket: number, id: string): Promise<void> {
    try {
      const answer = await client.getData(profilingPaths.report(id))
      if (stale(ticket, id)) return
      const report = readAnswer(ReportAnswer, answer, '背调报告数据结构不匹配: ')
      if (report.outcome === 'not_ready') {
        rawStatus.value = report.status
        phase.value = { kind: 'running', display: profilingRunDisplay(report.status, null) }
        pollAgain()
        return
      }
      setPhase({ kind: 'completed', row: report.report_row })
    } catch (error) {
      if (stale(ticket, id)) return
      const view = toErrorView(error)
      // The check itself completed: a report the service fails to give (500, an answer that is not
      // JSON) is a failed read, shown with its retry, not a failed check whose only way on is a
      // billed rerun. A report that is gone stays the check's end.
      setPhase(
        isNotFound(error)
          ? { kind: 'failed', message: profilingGoneText(view.detail), step: null, variant: 'task-failed' }
          : { kind: 'error', error: view },
      )
    }
  }

  return {
    phase: computed(() => phase.value),
    failureKind: readonly(failureKind),
    rerunParams: computed(() => rerunParams.value),
    rawStatus: readonly(rawStatus),
    open: (id: string) => follow(id, true),
    recheck: () => {
      const id = poller.taskId.value
      if (id !== null) follow(id, false)
    },
    retryError: () => {
      const id = poller.taskId.value
      if (id !== null) follow(id, true)
    },
    dispose: poller.dispose,
  }
}

export type TaskProfiling = ReturnType<typeof useTaskProfiling>
