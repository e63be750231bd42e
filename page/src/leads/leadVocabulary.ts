// The leads workbench's vocabulary: lead statuses, ignore reasons, background-check risk tiers and
// the quadrants of the score chart.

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

export const IGNORE_REASONS = [
  { reason: 'existing_customer', short: '存量客户', long: '存量客户' },
  { reason: 'non_buyer', short: '非买家', long: '非买家（竞争对手/供应商）' },
  { reason: 'not_relevant', short: '不相关', long: '不相关' },
  { reason: 'contacted_elsewhere', short: '已联系', long: '已通过其他渠道联系' },
  { reason: 'other', short: '其他', long: '其他' },
] as const

export function ignoreReasonShort(reason: string | null): string | null {
  return IGNORE_REASONS.find((r) => r.reason === reason)?.short ?? null
}

export const RISK_TIERS = [
  { tier: 'low', label: '低风险', short: '低', strong: false },
  { tier: 'medium_low', label: '中低风险', short: '中低', strong: false },
  { tier: 'medium_high', label: '中高风险', short: '中高', strong: false },
  { tier: 'high', label: '高风险', short: '高', strong: true },
  { tier: 'vetoed', label: '高风险（否决）', short: '否决', strong: true },
  { tier: 'limited', label: '评估受限', short: '受限', strong: false },
] as const

/** The label of a risk tier: its raw text when unknown, nothing when empty. */
export function riskTierLook(
  tier: string | null | undefined,
): { tier: string; label: string; short: string; strong: boolean; known: boolean } | null {
  if (!tier) return null
  const known = RISK_TIERS.find((t) => t.tier === tier)
  return known ? { ...known, known: true } : { tier, label: tier, short: '', strong: false, known: false }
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
