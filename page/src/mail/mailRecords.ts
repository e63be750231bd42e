// Records of the data service's mail endpoints. Keys a record does not name are dropped.
import { z } from '../platform/zodSetup'

const text = z.string()
const nullableText = z.string().nullable()
const optionalNullText = nullableText.default(null)

export const StatusCounts = z.object({
  active: z.number(),
  paused: z.number(),
  completed: z.number(),
  aborted: z.number(),
})

export const SequenceSummary = z.object({
  sequence_id: text,
  name: text,
  rhythm: text.default(''),
  step_intervals: z.array(z.number()).default([]),
  step_templates: z.array(text).default([]),
  total_members: z.number(),
  status_counts: StatusCounts,
  last_step_sent_at: optionalNullText,
})
export type SequenceSummary = z.output<typeof SequenceSummary>

export const SequenceList = z.object({ sequences: z.array(SequenceSummary) })

export const SequenceMember = z.object({
  lead_id: text,
  company_name: text,
  email: text,
  current_step: z.number().default(1),
  status: text.default(''),
  campaign_round: z.number().default(1),
  started_at: optionalNullText,
  next_step_at: optionalNullText,
  last_step_sent_at: optionalNullText,
  abort_reason: optionalNullText,
})
export type SequenceMember = z.output<typeof SequenceMember>

export const SequenceDetail = z.object({
  sequence_id: text,
  sequence: z.object({
    name: text,
    rhythm: text,
    step_intervals: z.array(z.number()),
    step_templates: z.array(text),
  }),
  total_members: z.number(),
  members: z.array(SequenceMember),
})
export type SequenceDetail = z.output<typeof SequenceDetail>

export const MemberMessage = z.object({
  id: z.number(),
  step: z.number(),
  subject: text,
  body: text,
  footer: text.default(''),
  sent_at: optionalNullText,
  sending: z.boolean().default(false),
  legacy: z.boolean().default(false),
  editable: z.boolean().default(false),
  edited_at: optionalNullText,
  target_language: optionalNullText,
})
export type MemberMessage = z.output<typeof MemberMessage>

export const MemberMessages = z.object({ messages: z.array(MemberMessage) })

export const MessageEditResult = z.object({ message_id: z.number(), edited: z.boolean() })

export const SequenceToggleResult = z.object({
  sequence_id: text,
  paused_members: z.number().optional(),
  resumed_members: z.number().optional(),
})

export const RemoveMemberResult = z.object({
  sequence_id: text,
  lead_id: text,
  removed: z.boolean(),
  suppress: z.boolean(),
})

export const OutboxRow = z.object({
  id: z.number(),
  message_id: optionalNullText,
  lead_id: text,
  company_name: text.default(''),
  from_email: text.default(''),
  to_email: text.default(''),
  subject: text.default(''),
  template: text.default(''),
  template_display_name: optionalNullText,
  sequence_step: z.number().default(0),
  status: text.default(''),
  sent_at: optionalNullText,
  campaign_round: z.number().default(1),
  body_text: optionalNullText,
})
export type OutboxRow = z.output<typeof OutboxRow>

export const OutboxAnswer = z.object({
  outbox: z.array(OutboxRow),
  total: z.number(),
  limit: z.number(),
  offset: z.number(),
})
export type OutboxAnswer = z.output<typeof OutboxAnswer>

export const Reply = z.object({
  id: z.number(),
  company_id: text,
  imap_uid: text,
  from_email: text.default(''),
  subject: optionalNullText,
  body_text: optionalNullText,
  received_at: optionalNullText,
  classification: text.default(''),
  created_at: optionalNullText,
})
export type Reply = z.output<typeof Reply>

export const RepliesAnswer = z.object({ replies: z.array(Reply), total: z.number(), limit: z.number() })
export type RepliesAnswer = z.output<typeof RepliesAnswer>

export const ProductLineGroup = z.object({
  source_product: text,
  task_ids: z.array(text),
  lead_ids: z.array(text),
  lead_count: z.number(),
  product_line_id: nullableText,
  product_line_name: nullableText,
  resolution: z.enum(['session', 'manual', 'task', 'legacy_name', 'unresolved']),
  reason: z.enum(['missing_task_product', 'unknown_product_line', 'ambiguous_name']).nullable(),
})
export type ProductLineGroup = z.output<typeof ProductLineGroup>

export const ProductLinePlan = z.object({
  product_lines: z.array(z.object({ product_line_id: text, name: text })),
  groups: z.array(ProductLineGroup),
  unknown_lead_count: z.number(),
  ready: z.boolean(),
})
export type ProductLinePlan = z.output<typeof ProductLinePlan>

export const TaskProductLinesResult = z.object({
  task_ids: z.array(text),
  product_line_id: text,
  product_line_name: text,
})

export const EXCLUSION_BUCKETS = [
  'needs_review',
  'no_email',
  'contacted',
  'recontactable',
  'suppressed',
  'rejected',
  'ignored',
  'bounced',
  'other',
  'unknown',
] as const
export type ExclusionBucket = (typeof EXCLUSION_BUCKETS)[number]

// Every bucket is required inside the record except "ignored", which older services leave out.
function bucketRecord<T extends z.ZodType<unknown>>(value: T, empty: z.output<T>) {
  const shape = Object.fromEntries(
    EXCLUSION_BUCKETS.map((bucket) => [bucket, bucket === 'ignored' ? value.default(empty as never) : value]),
  ) as Record<ExclusionBucket, T>
  const filled = Object.fromEntries(EXCLUSION_BUCKETS.map((bucket) => [bucket, empty]))
  return z.object(shape).default(filled as never)
}

export const PreviewMessage = z.object({
  lead_id: text,
  company_id: text.default(''),
  company_name: text.default(''),
  step: z.number(),
  subject: text,
  body: text,
  footer: text.default(''),
  product_line_id: text.default(''),
  product_line_name: text.default(''),
  ai_snippet: text.default(''),
  target_language: z.literal('en'),
})
export type PreviewMessage = z.output<typeof PreviewMessage>

export const PreviewResult = z.object({
  preview_token: text,
  status: z.enum(['running', 'completed', 'failed']),
  sequence_id: text,
  payload_revision: z.number().default(0),
  expires_at: optionalNullText,
  allow_recontact: z.boolean().default(false),
  target_language: z.literal('en').optional(),
  sequence_name: text.default(''),
  llm_configured: z.boolean().default(false),
  ai_generated: z.number().default(0),
  quota: z
    .object({ today_sent: z.number(), daily_cap: z.number(), warmup_cap: z.number() })
    .default({ today_sent: 0, daily_cap: 0, warmup_cap: 0 }),
  excluded: bucketRecord(z.number(), 0),
  excluded_leads: bucketRecord(z.array(text), []),
  messages: z.array(PreviewMessage).default([]),
  compliance_warnings: z.array(text).default([]),
  footer: text.default(''),
  error: text.optional(),
  error_code: text.optional(),
  error_source: text.optional(),
  field_key: text.optional(),
  lead_id: text.optional(),
  step: z.number().optional(),
})
export type PreviewResult = z.output<typeof PreviewResult>

export const SavedPreviewEdits = z.object({
  updated: z.number(),
  // Absent means the new revision is unknown, not 0: the enrolment must not name a guessed one.
  payload_revision: z.number().optional(),
  messages: z.array(z.object({ lead_id: text, step: z.number(), subject: text, body: text, footer: text.default('') })),
})
export type SavedPreviewEdits = z.output<typeof SavedPreviewEdits>

export const EnrollResult = z.object({
  preview_token: text,
  sequence_id: text,
  enrolled: z.number(),
  first_batch_sent: z.number(),
  queued: z.number(),
  skipped: z.number(),
  failed: z.number(),
  blocked: z.number().default(0),
})
export type EnrollResult = z.output<typeof EnrollResult>
