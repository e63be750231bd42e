import { describe, expect, it } from 'vitest'
import { readQuadrantAnswer } from '../../../src/leads/quadrant/quadrantData'

const companies = [
  { company_id: 'co_a', name: 'Alpha', composite_score: 80, profiling: { overall_score: 75, risk_tier: 'low' } },
  { company_id: 'co_b', name: 'Bravo', composite_score: 30.5, profiling: null, website: 'bravo.example' },
  { company_id: 'co_c', name: 'Charlie', composite_score: null, profiling: { overall_score: null, risk_tier: null } },
]
const answer = { companies, threshold: { x: 60, y: 55.5 }, generated_at: '2026-12-16T10:00:00+08:00', total: 3 }

/** The answer with one of its companies changed. */
function withCompany(index: number, change: (company: Record<string, unknown>) => void) {
  const copy = structuredClone(companies) as Record<string, unknown>[]
  change(copy[index]!)
  return { ...answer, companies: copy }
}

const mismatch = (expected: string, received: string, at: string) =>
  `leads quadrant 数据结构不匹配: ✖ Invalid input: expected ${expected}, received ${received}\n  → at ${at}`

describe('the quadrant answer', () => {
  it('passes every company the chart can draw as it came, other keys and all', () => {
    const read = readQuadrantAnswer(answer)
    expect(read.companies).toBe(companies)
    expect([read.threshold, read.generated_at]).toEqual([{ x: 60, y: 55.5 }, '2026-12-16T10:00:00+08:00'])
  })

  it.each([
    [
      'a list of companies that is not one',
      { ...answer, companies: { co_a: 1 } },
      mismatch('array', 'object', 'companies'),
    ],
    ['no list of companies', { ...answer, companies: undefined }, mismatch('array', 'undefined', 'companies')],
    [
      'a company that is not an object',
      { ...answer, companies: [companies[0], 7] },
      mismatch('object', 'number', 'companies[1]'),
    ],
    ['a company that is a list', { ...answer, companies: [[]] }, mismatch('object', 'array', 'companies[0]')],
    [
      'an id that is a number',
      withCompany(0, (c) => (c.company_id = 7)),
      mismatch('string', 'number', 'companies[0].company_id'),
    ],
    [
      'a company without a name',
      withCompany(2, (c) => delete c.name),
      mismatch('string', 'undefined', 'companies[2].name'),
    ],
    [
      'a score given as text',
      withCompany(1, (c) => (c.composite_score = '30.5')),
      mismatch('number or null', 'string', 'companies[1].composite_score'),
    ],
    [
      'a company without a score',
      withCompany(1, (c) => delete c.composite_score),
      mismatch('number or null', 'undefined', 'companies[1].composite_score'),
    ],
    [
      'a check that is a list',
      withCompany(0, (c) => (c.profiling = [])),
      mismatch('object or null', 'array', 'companies[0].profiling'),
    ],
    [
      'a company without its check',
      withCompany(1, (c) => delete c.profiling),
      mismatch('object or null', 'undefined', 'companies[1].profiling'),
    ],
    [
      'a safety score given as a truth value',
      withCompany(0, (c) => (c.profiling = { overall_score: true, risk_tier: 'low' })),
      mismatch('number or null', 'boolean', 'companies[0].profiling.overall_score'),
    ],
    [
      'a risk tier given as a number',
      withCompany(2, (c) => (c.profiling = { overall_score: 20, risk_tier: 3 })),
      mismatch('string or null', 'number', 'companies[2].profiling.risk_tier'),
    ],
    ['an answer that is not an object', 'none', mismatch('object', 'string', '(root)')],
  ])('refuses %s, naming the first company that does not fit', (_what, value, text) => {
    expect(() => readQuadrantAnswer(value)).toThrow(new Error(text))
  })

  it('refuses an answer without thresholds, with the validator’s text for the head', () => {
    expect(() => readQuadrantAnswer({ ...answer, threshold: { x: 60 } })).toThrow(
      /^leads quadrant 数据结构不匹配: ✖ Invalid input: expected number, received undefined\n {2}→ at threshold\.y$/,
    )
  })
})
