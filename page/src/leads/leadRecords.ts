// The leads_list answer and its rows, as the page reads them.
import { z } from '../platform/zodSetup'

export const ReviewReasonSchema = z.object({
  kind: z.enum(['low_confidence', 'rule_failure', 'exemption']),
  event_type: z.string().nullable().default(null),
  confidence: z.number().nullable().default(null),
  threshold: z.number().nullable().default(null),
  summary_zh: z.string().nullable().default(null),
  rule: z.string().default(''),
})
export type ReviewReason = z.infer<typeof ReviewReasonSchema>

export const LeadRowSchema = z.object({
  task_id: z.string(),
  company_id: z.string(),
  company_name: z.string(),
  tier: z.string(),
  composite_score: z.number().nullable(),
  country_city: z.string(),
  product: z.string(),
  product_line_id: z.string().optional(),
  market: z.string(),
  created_at: z.string(),
  status: z.string().default('untouched'),
  needs_review: z.boolean().default(false),
  mail_status: z.string().default('none'),
  has_email: z.boolean().default(true),
  step_progress: z.string().nullable().default(null),
  paused: z.boolean().default(false),
  recontactable: z.boolean().default(false),
  ignore_reason: z.string().nullable().default(null),
  risk_tier: z.string().nullable().default(null),
  profiled_at: z.string().nullable().default(null),
  contact_mined: z.boolean().default(false),
  contact_mined_at: z.string().nullable().default(null),
  decision_maker_count: z.number().default(0),
  score_breakdown: z.record(z.string(), z.unknown()).nullable().default(null),
  review_reasons: z.array(ReviewReasonSchema).default([]),
})
export type LeadRow = z.infer<typeof LeadRowSchema>

export const FilterOptionsSchema = z.object({
  products: z.array(z.string()),
  countries: z.array(z.string()),
})
export type FilterFacet = z.infer<typeof FilterOptionsSchema>

export const LeadsListSchema = z.object({
  leads: z.array(LeadRowSchema),
  total: z.number(),
  filter_options: FilterOptionsSchema.optional(),
})
export type LeadsList = z.infer<typeof LeadsListSchema>
