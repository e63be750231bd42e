// The score quadrant's answer from the data service.
import { z } from '../../platform/zodSetup'
import { useDataService } from '../../platform/dataService'
import type { Quadrant } from '../leadVocabulary'
import type { QuadrantCompany, Threshold } from './quadrantLayout'

export const QUADRANT_PATH = '/api/v1/workspace/leads/quadrant'

// The answer's head goes through a schema; its companies, up to a whole workspace of them, are
// checked by one plain loop over the keys the chart reads (a schema run over each company cost
// more than laying them all out and drawing them). Other keys are ignored, never copied.
const QuadrantHeadSchema = z.object({
  threshold: z.object({ x: z.number(), y: z.number() }),
  generated_at: z.string(),
})

export interface QuadrantAnswer {
  companies: QuadrantCompany[]
  threshold: Threshold
  generated_at: string
}

export type QuadrantFilterEvent = { kind: 'quadrant'; quadrant: Quadrant } | { kind: 'unprofiled' }

/** What a value is, in the validator's words. */
function kindOf(value: unknown): string {
  if (value === null) return 'null'
  if (Array.isArray(value)) return 'array'
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value)
  return typeof value
}

const isScore = (value: unknown) => value === null || (typeof value === 'number' && Number.isFinite(value))
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

function mismatch(path: string, expected: string, value: unknown): string {
  return `✖ Invalid input: expected ${expected}, received ${kindOf(value)}\n  → at ${path}`
}

/** The first company the chart could not draw, in the validator's words; null when every one fits. */
export function companiesMismatch(companies: unknown): string | null {
  if (!Array.isArray(companies)) return mismatch('companies', 'array', companies)
  for (let i = 0; i < companies.length; i += 1) {
    const company: unknown = companies[i]
    const at = `companies[${i}]`
    if (!isObject(company)) return mismatch(at, 'object', company)
    if (typeof company.company_id !== 'string') return mismatch(`${at}.company_id`, 'string', company.company_id)
    if (typeof company.name !== 'string') return mismatch(`${at}.name`, 'string', company.name)
    if (!isScore(company.composite_score)) {
      return mismatch(`${at}.composite_score`, 'number or null', company.composite_score)
    }
    const profiling = company.profiling
    if (profiling === null) continue
    if (!isObject(profiling)) return mismatch(`${at}.profiling`, 'object or null', profiling)
    if (!isScore(profiling.overall_score)) {
      return mismatch(`${at}.profiling.overall_score`, 'number or null', profiling.overall_score)
    }
    if (profiling.risk_tier !== null && typeof profiling.risk_tier !== 'string') {
      return mismatch(`${at}.profiling.risk_tier`, 'string or null', profiling.risk_tier)
    }
  }
  return null
}

/** The answer as the chart reads it; throws the mismatch text when it does not fit. */
export function readQuadrantAnswer(value: unknown): QuadrantAnswer {
  if (!isObject(value)) throw mismatchError([mismatch('(root)', 'object', value)])
  const head = QuadrantHeadSchema.safeParse(value)
  const companies = companiesMismatch(value.companies)
  if (!head.success) throw mismatchError([companies, z.prettifyError(head.error)])
  if (companies !== null) throw mismatchError([companies])
  return { companies: value.companies as QuadrantCompany[], ...head.data }
}

function mismatchError(problems: (string | null)[]): Error {
  return new Error(`leads quadrant 数据结构不匹配: ${problems.filter((p) => p !== null).join('\n')}`)
}

export async function loadQuadrant(): Promise<QuadrantAnswer> {
  return readQuadrantAnswer(await useDataService().getData(QUADRANT_PATH))
}
