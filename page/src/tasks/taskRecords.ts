// The task board answer and its rows, as the page reads them.
import { z } from '../platform/zodSetup'

const notBlank = z.string().refine((text) => text.trim() !== '', 'must not be blank')

const SearchMarketSchema = z.strictObject({
  name: notBlank,
  iso2: z.string().regex(/^([A-Za-z]{2})?$/, 'empty or two ASCII letters'),
})

const CustomerTypeSchema = z
  .string()
  .regex(/^[a-z][a-z0-9_]{0,63}$/, 'an identifier of lower-case letters, digits and "_"')
  .refine((id) => id !== 'unknown', 'must not be "unknown"')

/** What a discovery actually searched for. Strict: a record that breaks a rule is no context at all. */
export const SearchContextSchema = z.strictObject({
  product: notBlank,
  markets: z.array(SearchMarketSchema).min(1),
  customer_types: z
    .array(CustomerTypeSchema)
    .min(1)
    .refine((ids) => new Set(ids).size === ids.length, 'no duplicates'),
})
export type SearchContext = z.infer<typeof SearchContextSchema>

export const TaskTypeSchema = z.enum(['discover', 'profiling', 'enrich'])
export type TaskType = z.infer<typeof TaskTypeSchema>

/** A search context that does not follow the rules, or is missing, reads as null and never fails the row. */
const LenientSearchContext = z
  .unknown()
  .optional()
  .transform((value) => {
    const parsed = SearchContextSchema.safeParse(value)
    return parsed.success ? parsed.data : null
  })

// z.object drops the keys it does not list, as the board wants.
export const TaskRowSchema = z.object({
  task_id: z.string(),
  product: z.string(),
  product_line_id: z.string().default(''),
  market: z.string(),
  status: z.string(),
  lead_count: z.number().nullable(),
  created_at: z.string().nullable(),
  completed_at: z.string().nullable(),
  task_type: TaskTypeSchema.default('discover'),
  company_id: z.string().nullable().default(null),
  rerun_of: z.string().nullable().default(null),
  credits: z.number().nullable().default(null),
  sync_error: z.string().nullable().default(null),
  search_context: LenientSearchContext,
})
export type TaskRow = z.infer<typeof TaskRowSchema>

export const TaskBoardSchema = z.object({
  tasks: z.array(TaskRowSchema),
  total: z.number(),
})
export type TaskBoard = z.infer<typeof TaskBoardSchema>

export const QueueDepthSchema = z.object({
  queued: z.number().int().nonnegative(),
  generated_at: z.string(),
})
export type QueueDepth = z.infer<typeof QueueDepthSchema>

// Rows reach the layout from several views; only these fields steer the drawer.
export interface TaskRowLike {
  task_id: string
  task_type?: string | null
  product?: string | null
  market?: string | null
  status?: string | null
  created_at?: string | null
  lead_count?: number | null
  search_context?: unknown
  company_id?: string | null
  [key: string]: unknown
}
