import { z } from '../platform/zodSetup'

/** The "sequence_review" card the agent sends when it prepares an enrolment. */
export const SequenceReview = z.object({
  sequence: z.string(),
  leads: z.array(
    z.object({
      task_id: z.string().default(''),
      company_name: z.string(),
      email: z.string(),
      tier: z.string(),
      composite_score: z.number().nullable(),
      product_line_id: z.string().default(''),
      product_line_name: z.string().default(''),
    }),
  ),
  previews: z.array(
    z.object({
      to: z.string(),
      subject: z.string(),
      text: z.string(),
      product_line_id: z.string().default(''),
      product_line_name: z.string().default(''),
    }),
  ),
})
export type SequenceReview = z.output<typeof SequenceReview>
