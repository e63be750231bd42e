// The lead_detail answer and the lead's review and ignore model.
import { z } from '../platform/zodSetup'

const nullableText = z.string().nullable()

/** Review reason of a lead (why it waits for review). */
export const ReviewReason = z.object({
  kind: z.enum(['low_confidence', 'rule_failure', 'exemption']),
  event_type: nullableText.default(null),
  confidence: z.number().nullable().default(null),
  threshold: z.number().nullable().default(null),
  summary_zh: nullableText.default(null),
  rule: z.string().default(''),
})
export type ReviewReason = z.output<typeof ReviewReason>

export const ProcurementSignal = z.object({
  date: z.unknown().default(null),
  title: z.unknown().default(''),
  title_zh: z.unknown().default(null),
  url: z.unknown().default(''),
  snippet: z.unknown().default(''),
  type: z.unknown().default(''),
})
export type ProcurementSignal = z.output<typeof ProcurementSignal>

export const CompanyEvent = z.object({
  date: nullableText.default(null),
  summary_zh: nullableText.default(null),
  summary: nullableText.default(null),
  description: z.string().default(''),
  source_url: nullableText.default(null),
  snippet: nullableText.default(null),
  type: z.string().default(''),
  title: z.string().default(''),
})
export type CompanyEvent = z.output<typeof CompanyEvent>

export const LeadDetail = z.object({
  company_name: z.string(),
  tier: z.string(),
  country_city: z.string(),
  sector: z.string(),
  composite_score: z.number().nullable(),
  score_breakdown: z.record(z.string(), z.unknown()).nullable(),
  is_competitor: z.boolean(),
  google_maps_rating: z.number().nullable(),
  google_maps_reviews: z.number().nullable(),
  contact_mined: z.boolean().default(false),
  ai_summary: nullableText.default(null),
  ai_summary_generated_at: nullableText.default(null),
  mail_status: z.string(),
  mail_sent_at: nullableText,
  mail_replied_at: nullableText,
  phone: z.string(),
  website: z.string(),
  address: z.string(),
  procurement_signals: z.array(ProcurementSignal).nullable().default(null),
  company_events: z.array(CompanyEvent).nullable().default(null),
  is_existing_customer: z.boolean(),
  likely_retailer: z.boolean(),
  needs_review: z.boolean(),
  review_state: z.string(),
  ignore_reason: nullableText.optional(),
  review_reasons: z.array(ReviewReason).default([]),
  customer_type: z.string().default(''),
  google_maps_types: nullableText.default(null),
  retailer_judged_by: nullableText.default(null),
  target_customer_types: z.array(z.string()).nullable().default(null),
  source_url: z.string(),
  created_at: z.string(),
  task_id: z.string(),
  product: z.string(),
  market: z.string(),
  source_task_status: nullableText,
  // The task drill-down checks the search context itself; here it only rides along.
  search_context: z.unknown().default(null),
})
export type LeadDetail = z.output<typeof LeadDetail>

// ---- Review and ignore model ----

export type ChipKind = 'pending' | 'rejected' | 'cleared' | 'plain' | 'ignored' | 'minimal'
export type DecisionAction = 'pass' | 'reject' | 'restore' | 'ignore' | 'unignore'

export interface ReviewFields {
  reviewState: string | null
  needsReview: boolean
}

/** What the decision bar shows; null hides the bar. */
export interface DecisionView {
  kind: ChipKind
  chip: 'pending' | 'rejected' | 'cleared' | 'ignored' | null
  label: string | null
  tooltip: string | null
  actions: DecisionAction[]
  /** The minimal kind shows where the lead stands but offers nothing to press. */
  allDisabled: boolean
}

const HIDDEN_STATUSES = new Set(['bounced', 'suppressed', 'replied', 'sent', 'in_sequence'])

export const CHIP_LABELS = { pending: '待复核', rejected: '已拒绝', cleared: '已通过', ignored: '已忽略' } as const

const TOOLTIPS = {
  pending: '该线索被标记为待复核，等待人工确认是否适合触达',
  rejected: '已拒绝：不再进入发信流程，需要时可撤销拒绝',
  cleared: '已通过人工复核，可进入发信流程',
  ignored: '已忽略：不再进入发信流程，若确认需要重新联系，可撤销',
} as const

/** The review status the detail alone gives (after an un-ignore). */
export function reviewStatusOf(fields: ReviewFields): 'rejected' | 'needs_review' | 'untouched' {
  if (fields.reviewState === 'human_rejected') return 'rejected'
  if (fields.needsReview) return 'needs_review'
  return 'untouched'
}

/** The status the bar works with: a decision taken here wins over the list row. */
export function effectiveStatus(
  rowStatus: string | null | undefined,
  localAction: DecisionAction | null,
  fields: ReviewFields,
): string | null {
  switch (localAction) {
    case 'ignore':
      return 'ignored'
    case 'pass':
      return 'untouched'
    case 'reject':
      return 'rejected'
    case 'restore':
      return 'needs_review'
    case 'unignore':
      return reviewStatusOf(fields)
    default:
      return rowStatus ?? null
  }
}

export interface DecisionInput extends ReviewFields {
  status: string | null
  clearedHere: boolean
  ignoreReason: string | null
  /** Short and long labels of the reason, for the chip and the tooltip. */
  reasonLabels: (reason: string) => { short: string; long: string }
  /** The detail's mail touch state; read only for a lead opened without a list status. */
  touch?: string | null
}

export function decisionView(input: DecisionInput): DecisionView | null {
  const { status } = input
  if (status !== null && HIDDEN_STATUSES.has(status)) return null
  const view = (
    kind: ChipKind,
    chip: DecisionView['chip'],
    actions: DecisionAction[],
    allDisabled = false,
  ): DecisionView => ({
    kind,
    chip,
    label: chip ? CHIP_LABELS[chip] : null,
    tooltip: chip ? TOOLTIPS[chip] : null,
    actions,
    allDisabled,
  })
  switch (status) {
    case 'needs_review':
      return view('pending', 'pending', ['pass', 'reject', 'ignore'])
    case 'rejected':
      return view('rejected', 'rejected', ['restore'])
    case 'untouched':
      return input.clearedHere || input.reviewState === 'human_cleared'
        ? view('cleared', 'cleared', ['ignore'])
        : view('plain', null, ['ignore'])
    case 'ignored': {
      const ignored = view('ignored', 'ignored', ['unignore'])
      if (input.ignoreReason) {
        const labels = input.reasonLabels(input.ignoreReason)
        ignored.label = `已忽略·${labels.short}`
        ignored.tooltip = `已按「${labels.long}」忽略：不再进入发信流程，若确认需要重新联系，可撤销`
      }
      return ignored
    }
    default: {
      // Without a list row, the detail still tells a lead already mailed: that bar stays hidden too.
      if (status === null && input.touch && HIDDEN_STATUSES.has(input.touch)) return null
      const chip = minimalChip(input)
      const actions: DecisionAction[] = chip === 'pending' ? ['pass', 'reject'] : []
      actions.push(chip === 'rejected' ? 'restore' : 'ignore')
      return view('minimal', chip, actions, true)
    }
  }
}

function minimalChip(fields: ReviewFields): 'pending' | 'rejected' | 'cleared' | null {
  if (fields.reviewState === 'human_rejected') return 'rejected'
  if (fields.reviewState === 'human_cleared') return 'cleared'
  return fields.needsReview ? 'pending' : null
}

/** Where a lead stands: its list status (null when opened without a list row) and its review fields. */
export interface LeadStanding extends ReviewFields {
  status: string | null
  ignoreReason: string | null
}

type StandingRow = Readonly<Record<string, unknown>>
type StandingDetail = Pick<LeadDetail, 'review_state' | 'needs_review' | 'ignore_reason'>

export function leadStanding(row: StandingRow, detail: StandingDetail | null): LeadStanding {
  const rowReason = typeof row.ignore_reason === 'string' ? row.ignore_reason : null
  return {
    status: typeof row.status === 'string' ? row.status : null,
    reviewState: detail?.review_state ?? null,
    needsReview: detail?.needs_review ?? false,
    // A detail that carries the key knows better than the row, also when it says "not ignored".
    ignoreReason: detail && detail.ignore_reason !== undefined ? detail.ignore_reason : rowReason,
  }
}

/** Where a lead stands once the data service has accepted a decision taken here. */
export function standingAfter(before: LeadStanding, action: DecisionAction, reason: string | null): LeadStanding {
  const status = effectiveStatus(before.status, action, before)
  switch (action) {
    case 'ignore':
      return { ...before, status, ignoreReason: reason }
    case 'unignore':
      return { ...before, status, ignoreReason: null }
    case 'pass':
      return { ...before, status, reviewState: 'human_cleared', needsReview: false }
    case 'reject':
      return { ...before, status, reviewState: 'human_rejected' }
    case 'restore':
      // Back in the queue: no longer a manual outcome.
      return { ...before, status, reviewState: null, needsReview: true }
  }
}

// The list statuses a review or ignore decision moves a lead between; a mailed lead keeps its own.
const DECIDABLE_STATUSES = new Set(['needs_review', 'rejected', 'untouched', 'ignored'])

/**
 * Where a lead stands as its review fields were read from the service (a decision's answer was
 * lost): a lead with an ignore reason is ignored, any other follows its review fields.
 */
export function standingFromReview(
  rowStatus: string | null,
  fields: Pick<LeadDetail, 'review_state' | 'needs_review' | 'ignore_reason'>,
): LeadStanding {
  const review = { reviewState: fields.review_state, needsReview: fields.needs_review }
  const ignoreReason = fields.ignore_reason || null
  const status =
    rowStatus !== null && DECIDABLE_STATUSES.has(rowStatus)
      ? ignoreReason
        ? 'ignored'
        : reviewStatusOf(review)
      : rowStatus
  return { status, ...review, ignoreReason }
}

/** Whether the lead, read again, shows the decision taken (its answer was lost on the way). */
export function decisionTook(action: DecisionAction, now: LeadStanding): boolean {
  switch (action) {
    case 'ignore':
      return now.ignoreReason !== null
    case 'unignore':
      return now.ignoreReason === null
    case 'pass':
      return now.reviewState === 'human_cleared'
    case 'reject':
      return now.reviewState === 'human_rejected'
    case 'restore':
      return now.reviewState !== 'human_rejected'
  }
}

// ---- Guards of downstream actions ----

export const BLOCK_REJECTED = '该线索已被人工拒绝复核，无法发起下游动作。请先「恢复复核」后再试。'
export const BLOCK_IGNORED = '该线索已被忽略，无法发起下游动作。请先「撤销忽略」后再试。'
export const PENDING_REVIEW_SENTENCE = '该线索尚未复核确认（低置信标记），费用与复核结果无关，不予退还。'

export interface GateFields {
  reviewState: string | null
  ignoreReason: string | null | undefined
  status?: string | null
}

/** Why contact mining, a background check or a rerun may not start for this lead; null when they may. */
export function blockReason(fields: GateFields): string | null {
  if (fields.reviewState === 'human_rejected') return BLOCK_REJECTED
  if (fields.ignoreReason || fields.status === 'ignored') return BLOCK_IGNORED
  return null
}

/** A lead still waiting for review: spending on it is not refunded whatever the review decides. */
export function isPendingReview(reviewState: string | null, needsReview: boolean): boolean {
  if (reviewState === 'human_rejected' || reviewState === 'human_cleared') return false
  return needsReview
}

/** The last part of "City, Country" when it is a short name (not a number or a long phrase). */
export function shortMarket(market: string | null | undefined): string {
  const text = market ?? ''
  const cut = text.lastIndexOf(', ')
  const short = (cut === -1 ? text : text.slice(cut + 2)).trim()
  return short.length > 4 || /^\d/.test(short) ? '' : short
}
