// What the enrolment wizard derives from the flow: who will receive mail, the messages grouped by
// recipient, who is left out and why, and why the first step cannot go on yet.
import type { DataProblem } from '../../platform/dataViewError'
import {
  EXCLUSION_BUCKETS,
  type EnrollResult,
  type PreviewMessage,
  type PreviewResult,
  type ProductLinePlan,
} from '../mailRecords'

export interface EligibleLead {
  lead_id: string
  company_id: string
  company_name: string
  step: number
  subject: string
  body: string
  footer: string
  ai_snippet: string
  product_line_id: string
  product_line_name: string
}

export function eligibleLeads(result: PreviewResult | null): EligibleLead[] {
  return (result?.messages ?? [])
    .filter((m) => m.step === 1)
    .map((m) => ({
      lead_id: m.lead_id,
      company_id: m.company_id,
      company_name: m.company_name || m.lead_id,
      step: m.step,
      subject: m.subject,
      body: m.body,
      footer: m.footer,
      ai_snippet: m.ai_snippet,
      product_line_id: m.product_line_id,
      product_line_name: m.product_line_name,
    }))
}

export interface PreviewGroup {
  lead_id: string
  company_name: string
  product_line_id: string
  product_line_name: string
  messages: PreviewMessage[]
}

export function previewGroups(result: PreviewResult | null): PreviewGroup[] {
  const groups = new Map<string, PreviewGroup>()
  for (const m of result?.messages ?? []) {
    let group = groups.get(m.lead_id)
    if (!group) {
      group = {
        lead_id: m.lead_id,
        company_name: m.company_name || m.lead_id,
        product_line_id: m.product_line_id,
        product_line_name: m.product_line_name,
        messages: [],
      }
      groups.set(m.lead_id, group)
    }
    group.messages.push(m)
  }
  for (const group of groups.values()) group.messages.sort((a, b) => a.step - b.step)
  return [...groups.values()]
}

export function modelMissing(result: PreviewResult | null): boolean {
  return result !== null && !result.llm_configured
}

export function degradedCount(result: PreviewResult | null): number {
  if (result === null || modelMissing(result)) return 0
  return eligibleLeads(result).filter((lead) => lead.ai_snippet === '').length
}

export type ExclusionKind = 'review' | 'neutral' | 'contacted'

export interface ExclusionRow {
  key: string
  label: string
  count: number
  kind: ExclusionKind
  hint: string | null
  recontactable: number
  names: string[]
}

const EXCLUSION_TABLE: readonly { key: (typeof EXCLUSION_BUCKETS)[number]; label: string; kind: ExclusionKind }[] = [
  { key: 'needs_review', label: '待复核', kind: 'review' },
  { key: 'no_email', label: '无邮箱', kind: 'neutral' },
  { key: 'contacted', label: '已联系过', kind: 'contacted' },
  { key: 'suppressed', label: '已退订/屏蔽', kind: 'neutral' },
  { key: 'rejected', label: '已人工拒绝', kind: 'neutral' },
  { key: 'ignored', label: '已忽略', kind: 'neutral' },
  { key: 'bounced', label: '退信', kind: 'neutral' },
  { key: 'other', label: '通用邮箱（非决策人）', kind: 'neutral' },
  { key: 'unknown', label: '已不在线索库', kind: 'neutral' },
]

const REVIEW_HINT = '打开待复核队列，处理后自动补入'
const RECONTACT_HINT = '有冷却期满可再触达的线索——去列表按「可再触达」过滤后勾选，可发起新一轮'
const ROLE_ADDRESS_HINT =
  'info@/sales@/contact@ 等公司通用邮箱（非决策人个人地址）。如需发送，返回第 1 步勾选「包含通用邮箱」'

export function exclusionRows(result: PreviewResult | null, entryName: (id: string) => string): ExclusionRow[] {
  if (!result) return []
  const recontactable = result.excluded.recontactable
  return EXCLUSION_TABLE.map((row) => ({
    key: row.key,
    label: row.label,
    count: result.excluded[row.key] ?? 0,
    kind: row.kind,
    hint:
      row.key === 'needs_review'
        ? REVIEW_HINT
        : row.key === 'contacted' && recontactable > 0
          ? RECONTACT_HINT
          : row.key === 'other'
            ? ROLE_ADDRESS_HINT
            : null,
    recontactable: row.key === 'contacted' ? recontactable : 0,
    names: (result.excluded_leads[row.key] ?? []).map(entryName),
  })).filter((row) => row.count > 0)
}

/** Whether the problem the service reported concerns this message. */
export function problemNames(
  problem: DataProblem | null,
  message: { lead_id: string; company_id: string; step: number },
) {
  if (!problem?.lead_id) return false
  if (problem.lead_id !== message.lead_id && problem.lead_id !== message.company_id) return false
  return problem.step === undefined || problem.step === message.step
}

export interface Step1State {
  presetsLoading: boolean
  presetsError: string | null
  presetCount: number
  sequenceId: string | null
  productLoading: boolean
  productError: string | null
  plan: ProductLinePlan | null
}

export function step1DisabledReason(state: Step1State): string | null {
  if (state.presetsLoading) return '正在加载跟进计划…'
  if (state.presetsError !== null) return '请先重新加载跟进计划。'
  if (state.presetCount === 0) return '请先初始化可用的跟进计划。'
  if (state.sequenceId === null) return '请选择跟进计划。'
  if (state.productLoading) return '正在读取业务画像…'
  if (state.productError !== null) return '请先修复业务画像。'
  if (state.plan !== null && state.plan.product_lines.length === 0) return '请先补全业务画像并添加产品线。'
  if (state.plan === null) return '正在生成产品线匹配方案…'
  if (!state.plan.ready) return '请先补齐未映射来源任务的产品线。'
  return null
}

/** A compliance warning about the missing mailing address of the sending company. */
export function isSenderAddressWarning(text: string): boolean {
  const lower = text.toLowerCase()
  if (lower.includes('missing_sender_address')) return true
  const missing = '(?:未填写|未配置|缺失|缺少)'
  return (
    new RegExp(`公司邮寄地址[\\s\\S]*${missing}`).test(text) ||
    new RegExp(`物理地址[\\s\\S]*${missing}|${missing}[\\s\\S]*物理地址`).test(text)
  )
}

/** Every lead of the enrolment was in the sequence already: nothing new was enrolled or sent. */
export function alreadyEnrolled(result: EnrollResult): boolean {
  return result.enrolled === 0 && result.skipped > 0
}

export const ALREADY_ENROLLED_NOTE = '本次没有新入列，也没有重复发送。'
export const OUTCOME_UNKNOWN = '结果未知'
export const OUTCOME_UNKNOWN_DETAIL =
  '入列请求已发出，但没有收到服务的答复：线索可能已经入列，首封可能已经真实发出。请先到序列 tab 查看，不要重复确认发送。'

/** What an enrolment did, in one status line (also the notice once the wizard is gone). */
export function enrollSummary(result: EnrollResult | null): string {
  if (!result) return '已入列（服务未返回明细，可在序列 tab 查看）。'
  const already = alreadyEnrolled(result)
  const skippedLine = `${result.skipped} 个邮箱已在该计划中，已跳过。`
  const parts = already
    ? [skippedLine, ALREADY_ENROLLED_NOTE]
    : [`已成功入列 ${result.enrolled} 条，今日真实发出 ${result.first_batch_sent} 封。`]
  if (result.queued > 0) parts.push(`其余 ${result.queued} 封排入明日节奏。`)
  if (result.skipped > 0 && !already) parts.push(skippedLine)
  if (result.blocked > 0) parts.push(`${result.blocked} 个邮箱因会员过期或余额不足暂停，续费或充值后自动继续推进。`)
  if (result.failed > 0) parts.push(`${result.failed} 个邮箱发送失败，不会重发，可在序列名单查看。`)
  return parts.join('')
}
