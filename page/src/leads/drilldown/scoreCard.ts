// The score card's reading of a lead's score breakdown.

export interface ScoreDimension {
  key: string
  label: string
  weight: number
  score: number
  notCollected: boolean
  coverageNotes: unknown
}

const KNOWN: readonly [string, string][] = [
  ['category_fit', '品类匹配'],
  ['company_scale', '规模指标'],
  ['procurement_signal', '采购信号'],
  ['growth_signal', '增长信号'],
  ['contact_credibility', '联系可信度'],
]

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

/** Known dimensions first, then the others; heaviest first, ties in that order. */
export function scoreDimensions(breakdown: Record<string, unknown> | null): ScoreDimension[] {
  if (!breakdown) return []
  const source = isObject(breakdown.dimensions) ? breakdown.dimensions : breakdown
  const known = new Set(KNOWN.map(([key]) => key))
  const ordered: [string, string][] = [
    ...KNOWN.filter(([key]) => key in source),
    ...Object.keys(source)
      .filter((key) => !known.has(key))
      .map((key): [string, string] => [key, key]),
  ]
  const dims: ScoreDimension[] = []
  for (const [key, label] of ordered) {
    const value = source[key]
    if (!isObject(value) || !finite(value.score) || !finite(value.weight)) continue
    dims.push({
      key,
      label,
      weight: value.weight,
      score: value.score,
      notCollected: value.placeholder === true,
      coverageNotes: value.coverage_notes,
    })
  }
  return dims
    .map((d, i) => ({ d, i }))
    .sort((a, b) => b.d.weight - a.d.weight || a.i - b.i)
    .map(({ d }) => d)
}

export function scoreSource(breakdown: Record<string, unknown> | null): string {
  const source = breakdown?.score_source
  return typeof source === 'string' && source !== '' ? source : 'rule_based'
}

/** " ×factor 已应用" style penalty text, or null when no penalty applies. */
export function competitorPenalty(breakdown: Record<string, unknown> | null, isCompetitor: boolean): string | null {
  const penalty = isObject(breakdown?.competitor_penalty) ? breakdown.competitor_penalty : null
  if (!(penalty?.applied === true || isCompetitor)) return null
  const factor = penalty?.factor
  return `同行降权${finite(factor) ? ` ×${factor}` : ''} 已应用`
}
