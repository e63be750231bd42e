// Texts of the leads table's cells: risk-tier badge tooltips, mining pills, sequence steps.
import { formatTimestamp } from '../../shared/format/dates'
import { leadStatusLook, riskTierLook } from '../leadVocabulary'
import { ignoreReasonShort } from '../ignoreReasons'
import type { LeadRow } from '../leadRecords'

const DAY_MS = 86_400_000
export const REUSE_WINDOW_MS = 7 * DAY_MS

const two = (n: number) => String(n).padStart(2, '0')

/** YYYY-MM-DD HH:mm:ss in local time; "时间格式异常" when the moment cannot be written. */
function formatLocalTime(at: number): string {
  const d = new Date(at)
  if (Number.isNaN(d.getTime())) return '时间格式异常'
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

function parsed(value: string | null | undefined): number | null {
  if (!value) return null
  const time = Date.parse(value)
  return Number.isNaN(time) ? null : time
}

/** "今天", "昨天" or "N 天前" (whole days elapsed, never negative). */
export function daysAgo(at: number, now: number): string {
  const days = Math.max(0, Math.floor((now - at) / DAY_MS))
  if (days === 0) return '今天'
  if (days === 1) return '昨天'
  return `${days} 天前`
}

export function riskTierTooltip(tier: string, profiledAt: string | null | undefined, now: number): string {
  const look = riskTierLook(tier)
  const parts = [look?.label ?? tier]
  const at = parsed(profiledAt)
  if (at === null) {
    parts.push('调查时间未知')
  } else {
    parts.push(`调查于 ${daysAgo(at, now)}（${formatLocalTime(at)}）`)
    if (now - at > REUSE_WINDOW_MS) parts.push('已超 7 天复用窗口，数据可能过期，建议重新调查')
  }
  return parts.join(' · ')
}

/** The suffix after the status label: paused, or the short ignore reason. */
export function statusSuffix(lead: Pick<LeadRow, 'paused' | 'status' | 'ignore_reason'>): string {
  if (lead.paused) return ' ·已暂停'
  const reason = lead.status === 'ignored' && lead.ignore_reason ? ignoreReasonShort(lead.ignore_reason) : null
  return reason ? ` ·${reason}` : ''
}

export function miningTooltip(
  lead: Pick<LeadRow, 'contact_mined' | 'contact_mined_at' | 'decision_maker_count'>,
): string {
  if (!lead.contact_mined) return '联系人尚未挖掘——打开下钻可发起挖掘'
  const head = lead.contact_mined_at ? `挖掘于 ${formatTimestamp(lead.contact_mined_at)}` : '已挖掘联系人'
  return lead.decision_maker_count > 0 ? `${head} · 决策人 ${lead.decision_maker_count} 人` : head
}

/** "第 2 / 3 封" for leads in a sequence; null otherwise. */
export function stepLine(lead: Pick<LeadRow, 'status' | 'step_progress'>): string | null {
  if ((lead.status !== 'sent' && lead.status !== 'in_sequence') || !lead.step_progress) return null
  return `第 ${lead.step_progress.replace('/', ' / ')} 封`
}

/** What a row's status and background-check cells show, worked out once per row, not per render. */
export interface LeadCellLook {
  status: string
  statusText: string
  statusStyle: string
  /** A known status filters the list when clicked. */
  filterable: boolean
  recontact: boolean
  steps: string | null
  risk: { text: string; tier: string; strong: boolean } | null
}

export function leadCellLook(lead: LeadRow): LeadCellLook {
  const status = lead.status || 'untouched'
  const look = leadStatusLook(status)
  const risk = riskTierLook(lead.risk_tier)
  return {
    status,
    statusText: look.label + statusSuffix(lead),
    statusStyle: look.style,
    filterable: look.known,
    recontact: Boolean(lead.recontactable) && status === 'sent',
    steps: stepLine({ status, step_progress: lead.step_progress }),
    risk: risk && { text: risk.short || risk.label, tier: risk.known ? risk.tier : 'unknown', strong: risk.strong },
  }
}

/** The tooltip of a row's mining pill or risk badge, worked out when the pointer reaches it. */
export function leadCellTip(kind: string | undefined, lead: LeadRow, now: number): string | null {
  if (kind === 'mining') return miningTooltip(lead)
  if (kind !== 'risk') return null
  const look = riskTierLook(lead.risk_tier)
  return look ? riskTierTooltip(look.tier, lead.profiled_at, now) : null
}
