// The records of the data cards the agent and the data views hand over, one per card type.
import { z } from '../platform/zodSetup'
import { SearchContextSchema, TaskTypeSchema } from '../tasks/taskRecords'

export const PeriodSchema = z.object({ start: z.string(), end: z.string() })

export const WeeklyOverviewSchema = z.object({
  period: PeriodSchema,
  leads: z.object({
    grade_a: z.number(),
    grade_b: z.number(),
    grade_c: z.number(),
    grade_d: z.number().optional(),
    total_new: z.number(),
  }),
  email: z.object({
    sent: z.number(),
    replied: z.number(),
    reply_rate: z.number(),
    bounced: z.number(),
    bounce_rate: z.number(),
  }),
  domain_health: z.object({ healthy: z.number(), warning: z.number(), critical: z.number() }),
})
export type WeeklyOverview = z.infer<typeof WeeklyOverviewSchema>

export const ScoreGridSchema = z.object({
  period: PeriodSchema,
  grades: z.array(z.string()),
  intents: z.array(z.string()),
  cells: z.record(z.string(), z.number()),
  total: z.number(),
})
export type ScoreGrid = z.infer<typeof ScoreGridSchema>

export const EmailStatusSchema = z.object({
  period: PeriodSchema,
  domains: z.array(
    z.object({
      domain: z.string(),
      sent: z.number(),
      delivery_rate: z.number(),
      bounce_rate: z.number(),
      suppressed: z.number(),
    }),
  ),
  sequences: z.array(
    z.object({ id: z.string(), name: z.string(), enrolled: z.number(), sent: z.number(), pending: z.number() }),
  ),
})
export type EmailStatus = z.infer<typeof EmailStatusSchema>

export const DomainHealthSchema = z.object({
  domains: z.array(
    z.object({
      domain: z.string(),
      is_paused: z.boolean(),
      warmup_status: z.string(),
      spf: z.boolean(),
      dkim: z.boolean(),
      dmarc: z.boolean(),
      delivery_rate: z.number(),
      sent: z.number(),
    }),
  ),
})
export type DomainHealth = z.infer<typeof DomainHealthSchema>

export const AttentionListSchema = z.object({
  items: z.array(
    z.object({
      kind: z.enum(['aborted_sequence', 'bounce_spike', 'quota_warning']),
      severity: z.enum(['critical', 'warning', 'info']),
      title: z.string(),
      detail: z.string(),
      action: z.string(),
    }),
  ),
})
export type AttentionList = z.infer<typeof AttentionListSchema>

export const ReportPreviewSchema = z.object({
  format: z.enum(['csv', 'html']),
  columns: z.array(z.string()),
  rows: z.array(z.array(z.string())),
  count: z.number(),
})
export type ReportPreview = z.infer<typeof ReportPreviewSchema>

export const TaskLeadRowSchema = z.object({
  company_id: z.string(),
  company_name: z.string(),
  tier: z.string(),
  composite_score: z.number().nullable(),
  country_city: z.string(),
  ignore_reason: z.string().nullable().default(null),
})
export type TaskLeadRow = z.infer<typeof TaskLeadRowSchema>

export const TaskLeadsSchema = z.object({
  leads: z.array(TaskLeadRowSchema),
  total: z.number(),
  total_leads: z.number(),
  produced_count: z.number(),
  tier_distribution: z.object({ A: z.number(), B: z.number(), C: z.number(), D: z.number() }),
  status: z.string(),
  created_at: z.string().nullable(),
  completed_at: z.string().nullable(),
  error_step: z.string().nullable(),
  error_message: z.string().nullable(),
  failure_kind: z.enum(['transient', 'config']).nullable().default(null),
  market_intel: z.record(z.string(), z.unknown()).nullable(),
})
export type TaskLeads = z.infer<typeof TaskLeadsSchema>

/** A fraction as the cards show it: 0.1234 → "12.3%". */
export function percent(fraction: number): string {
  return `${(fraction * 100).toFixed(1)}%`
}

/** The search context of a task; one that breaks its rules, or is missing, reads as null. */
const LenientSearchContextSchema = z
  .unknown()
  .optional()
  .transform((value) => {
    const parsed = SearchContextSchema.safeParse(value)
    return parsed.success ? parsed.data : null
  })

export const LeadsHistorySchema = z.object({
  tasks: z.array(
    z.object({
      task_id: z.string(),
      product: z.string(),
      market: z.string(),
      status: z.string(),
      created_at: z.string(),
      lead_count: z.number(),
      task_type: TaskTypeSchema.optional(),
      search_context: LenientSearchContextSchema,
      // The company a contact-mining run is about: its panel opens only with it.
      company_id: z.string().nullable().optional(),
    }),
  ),
  total: z.number(),
})
export type LeadsHistory = z.infer<typeof LeadsHistorySchema>
export type LeadsHistoryTask = LeadsHistory['tasks'][number]
