// The score quadrant's answer from the data service.
import { z } from '../../platform/zodSetup'
import { useDataService } from '../../platform/dataService'
import type { Quadrant } from '../leadVocabulary'

export const QUADRANT_PATH = '/api/v1/workspace/leads/quadrant'

// Loose records: the chart reads its keys and ignores the rest without copying thousands of objects.
export const QuadrantAnswerSchema = z.object({
  companies: z.array(
    z.looseObject({
      company_id: z.string(),
      name: z.string(),
      composite_score: z.number().nullable(),
      profiling: z.looseObject({ overall_score: z.number().nullable(), risk_tier: z.string().nullable() }).nullable(),
    }),
  ),
  threshold: z.object({ x: z.number(), y: z.number() }),
  generated_at: z.string(),
})
export type QuadrantAnswer = z.infer<typeof QuadrantAnswerSchema>

export type QuadrantFilterEvent = { kind: 'quadrant'; quadrant: Quadrant } | { kind: 'unprofiled' }

export async function loadQuadrant(): Promise<QuadrantAnswer> {
  const parsed = QuadrantAnswerSchema.safeParse(await useDataService().getData(QUADRANT_PATH))
  if (!parsed.success) throw new Error(`leads quadrant 数据结构不匹配: ${z.prettifyError(parsed.error)}`)
  return parsed.data
}
