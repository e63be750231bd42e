// The leads workbench's vocabulary: lead statuses, the labels of background-check risk tiers as the
// list shows them, and the quadrants of the score chart.
import { RISK_TIERS, riskTier } from '../checks/report/riskTiers'

export type BadgeStyle = 'danger' | 'warn' | 'success' | 'info' | 'muted'

/** The nine lead statuses, in the workbench's order. */
export const LEAD_STATUSES = [
  { status: 'rejected', label: '已拒绝', style: 'danger' },
  { status: 'needs_review', label: '待复核', style: 'warn' },
  { status: 'bounced', label: '已退信', style: 'warn' },
  { status: 'suppressed', label: '已退订/已抑制', style: 'danger' },
  { status: 'replied', label: '已回复', style: 'success' },
  { status: 'sent', label: '已发送', style: 'info' },
  { status: 'in_sequence', label: '序列中', style: 'info' },
  { status: 'untouched', label: '未触达', style: 'muted' },
  { status: 'ignored', label: '已忽略', style: 'muted' },
] as const satisfies readonly { status: string; label: string; style: BadgeStyle }[]

export type LeadStatus = (typeof LEAD_STATUSES)[number]['status']
export const LEAD_STATUS_KEYS: readonly string[] = LEAD_STATUSES.map((s) => s.status)

export function leadStatusLook(status: string): { label: string; style: BadgeStyle; known: boolean } {
  const known = LEAD_STATUSES.find((s) => s.status === status)
  return known
    ? { label: known.label, style: known.style, known: true }
    : { label: status, style: 'muted', known: false }
}

/** The label of a risk tier: its raw text when unknown, nothing when empty. */
export function riskTierLook(
  tier: string | null | undefined,
): { tier: string; label: string; short: string; strong: boolean; known: boolean } | null {
  if (!tier) return null
  const look = riskTier(tier)
  const known = RISK_TIERS.includes(look)
  return { tier, label: look.label, short: known ? look.short : '', strong: look.strong, known }
}

export const QUADRANTS = ['priority', 'caution', 'observe', 'defer'] as const
export type Quadrant = (typeof QUADRANTS)[number]
export type QuadrantFilter = Quadrant | 'unprofiled'

export const QUADRANT_LABELS: Record<QuadrantFilter, string> = {
  priority: '优先开发',
  caution: '谨慎评估',
  observe: '维持观察',
  defer: '暂缓接触',
  unprofiled: '未背调',
}
export const QUADRANT_FILTERS = Object.keys(QUADRANT_LABELS) as QuadrantFilter[]
