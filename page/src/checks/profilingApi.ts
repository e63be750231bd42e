// Background-check endpoints shared by the lead section and the task panel.
import { z } from '../platform/zodSetup'
import { percentEncode } from '../shared/percentEncode'
import { queueAhead } from '../shared/runPoller'
import { ReportRow } from './report/profilingReport'

export const PROFILING_STAGES = '身份核实 → 联网调查 → 风险分析 → 生成报告'
export const PROFILING_TIMEOUT_TEXT = '背调进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查'
export const PROFILING_NO_DETAIL = '背调任务未完成（服务端未返回失败详情）'
const PROFILING_GONE = '背调记录不可用（不存在或无权访问）'

/** A check or report the service does not know (any more): a sentence first, its own words after. */
export function profilingGoneText(detail: string): string {
  const said = detail.trim()
  return said === '' ? PROFILING_GONE : `${PROFILING_GONE}：${said}`
}

export const profilingPaths = {
  lead: (companyId: string) => `/api/v1/leads/${percentEncode(companyId)}/profiling`,
  notes: (companyId: string) => `/api/v1/leads/${percentEncode(companyId)}/notes`,
  run: '/api/v1/profiling/run',
  status: (taskId: string) => `/api/v1/profiling/status/${percentEncode(taskId)}`,
  report: (taskId: string) => `/api/v1/profiling/report/${percentEncode(taskId)}`,
  local: (taskId: string) => `/api/v1/profiling/local/${percentEncode(taskId)}`,
}

export const ProfilingStatus = z.looseObject({
  task_id: z.string(),
  status: z.string(),
  queue_position: z.number().nullable(),
  error_message: z.string().nullable(),
  error_step: z.string().nullable(),
  company_name: z.string().default(''),
  country: z.string().nullable().default(null),
  website: z.string().nullable().default(null),
  depth: z.string().nullable().default(null),
  failure_kind: z.enum(['transient', 'config']).nullable().default(null),
})
export type ProfilingStatus = z.output<typeof ProfilingStatus>

export const ReportAnswer = z.discriminatedUnion('outcome', [
  z.object({ outcome: z.literal('persisted'), report_row: ReportRow }),
  z.object({ outcome: z.literal('gone_local'), report_row: ReportRow }),
  z.object({ outcome: z.literal('not_ready'), status: z.string(), task_id: z.string() }),
])

export interface ProfilingRunDisplay {
  statusLabel: string
  queueText: string | null
}

export function profilingRunDisplay(status: string | null, queuePosition: number | null): ProfilingRunDisplay {
  const statusLabel = status === 'queued' ? '排队中' : status === 'accepted' ? '已受理，即将开始' : '调查进行中'
  const ahead = queueAhead(queuePosition)
  return { statusLabel, queueText: ahead === null ? null : `前方还有 ${ahead} 个调查任务` }
}

export interface EntityHint {
  name: string
  registrationNumber: string
  address: string
}
