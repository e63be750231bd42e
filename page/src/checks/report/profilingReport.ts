// The background-check report as the page receives it, and what its views derive from it.
import { z } from '../../platform/zodSetup'

const nullableText = z.string().nullable()

/** Every key must be present; further keys pass through. */
export const ReportRow = z.looseObject({
  company_id: nullableText,
  company_name: z.string(),
  country: nullableText,
  risk_tier: nullableText,
  overall_rating: z.number().nullable(),
  veto_reason: nullableText,
  name_set: nullableText,
  name_change_status: nullableText,
  data_confidence: nullableText,
  needs_manual_review: z.number().nullable(),
  risk_factors: nullableText,
  summary_stats: nullableText,
  report_md: nullableText,
  report_json: nullableText,
  depth: nullableText,
  created_at: nullableText,
})
export type ReportRow = z.output<typeof ReportRow>

export const REUSE_WINDOW_MS = 604_800_000
const DAY_MS = 86_400_000

// ---- Dimensions ----

export const DIMENSIONS = [
  { key: 'legal', short: '法律', full: '法律合规' },
  { key: 'procurement', short: '采购', full: '采购情况' },
  { key: 'financial', short: '财务', full: '财务情况' },
  { key: 'industry', short: '业内', full: '业内评价' },
  { key: 'news', short: '新闻', full: '行业新闻' },
  { key: 'reviews', short: '评价', full: '客户评价' },
] as const
export type DimensionKey = (typeof DIMENSIONS)[number]['key']
export type Sufficiency = 'sufficient' | 'insufficient' | 'not_searched'

export interface DimensionScore {
  score: number | null
  sufficiency: Sufficiency | null
}
export type DimensionMap = Partial<Record<DimensionKey, DimensionScore>>

/** JSON carried in a text field; null, empty or unparsable text counts as absent. */
export function parseJsonText(text: string | null | undefined): unknown {
  if (!text) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function scoreOf(value: unknown): number | null {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  return typeof number === 'number' && Number.isFinite(number) ? number : null
}

export function parseDimensions(summaryStats: string | null | undefined): DimensionMap {
  const stats = parseJsonText(summaryStats)
  const dims = isObject(stats) && isObject(stats.dimensions) ? stats.dimensions : {}
  const result: DimensionMap = {}
  for (const { key } of DIMENSIONS) {
    const value = dims[key]
    if (!isObject(value)) continue
    const sufficiency = value.sufficiency
    result[key] = {
      score: scoreOf(value.score),
      sufficiency:
        sufficiency === 'sufficient' || sufficiency === 'insufficient' || sufficiency === 'not_searched'
          ? sufficiency
          : null,
    }
  }
  return result
}

export function hasDimensions(dimensions: DimensionMap): boolean {
  return DIMENSIONS.some(({ key }) => dimensions[key] !== undefined)
}

export function scoreText(score: number | null | undefined): string {
  return score === null || score === undefined ? '—' : String(score)
}

export function clampPercent(score: number | null | undefined): number {
  if (score === null || score === undefined || !Number.isFinite(score)) return 0
  return Math.min(100, Math.max(0, score))
}

export function sufficiencyNote(sufficiency: Sufficiency | null | undefined): string | null {
  if (sufficiency === 'insufficient') return '数据不足，分值偏保守'
  if (sufficiency === 'not_searched') return '本次调查未查询该维度'
  return null
}

// ---- Radar geometry ----

export const RADAR = { width: 300, height: 320, cx: 150, cy: 152, radius: 100, labelDistance: 136 } as const

const round2 = (value: number) => Math.round(value * 100) / 100
const fmt = (value: number) => round2(value).toFixed(2)

function angleOf(index: number): number {
  return ((-90 + 60 * index) * Math.PI) / 180
}

function at(index: number, distance: number): { x: number; y: number } {
  const angle = angleOf(index)
  return { x: round2(RADAR.cx + distance * Math.cos(angle)), y: round2(RADAR.cy + distance * Math.sin(angle)) }
}

function polygon(distance: (index: number) => number): string {
  return DIMENSIONS.map((_, i) => {
    const p = at(i, distance(i))
    return `${fmt(p.x)},${fmt(p.y)}`
  }).join(' ')
}

export interface RadarAxis {
  key: DimensionKey
  short: string
  full: string
  score: number | null
  scoreText: string
  greyed: boolean
  note: string | null
  point: { x: number; y: number }
  spokeEnd: { x: number; y: number }
  label: { x: number; y: number; anchor: 'start' | 'middle' | 'end' }
  scoreLabel: { x: number; y: number }
}

export interface RadarGeometry {
  rings: string[]
  axes: RadarAxis[]
  shape: string
}

export function radarGeometry(dimensions: DimensionMap): RadarGeometry {
  const axes = DIMENSIONS.map(({ key, short, full }, i): RadarAxis => {
    const dim = dimensions[key]
    const score = dim?.score ?? null
    // A dimension the check did not report counts as not searched.
    const sufficiency = dim?.sufficiency ?? 'not_searched'
    const angle = angleOf(i)
    let label: RadarAxis['label']
    let scoreLabel: RadarAxis['scoreLabel']
    if (i === 3) {
      label = { x: RADAR.cx, y: 302, anchor: 'middle' }
      scoreLabel = { x: RADAR.cx, y: 288 }
    } else {
      const p = at(i, RADAR.labelDistance)
      const anchor = i === 0 ? 'middle' : Math.cos(angle) > 0 ? 'start' : 'end'
      label = { x: p.x, y: round2(p.y + 4), anchor }
      scoreLabel = { x: p.x, y: round2(p.y + 4 + 13) }
    }
    return {
      key,
      short,
      full,
      score,
      scoreText: scoreText(score),
      greyed: sufficiency !== 'sufficient',
      note: sufficiencyNote(sufficiency),
      point: at(i, clampPercent(score)),
      spokeEnd: at(i, RADAR.radius),
      label,
      scoreLabel,
    }
  })
  return {
    rings: [0.25, 0.5, 0.75].map((share) => polygon(() => RADAR.radius * share)),
    axes,
    shape: axes.map((a) => `${fmt(a.point.x)},${fmt(a.point.y)}`).join(' '),
  }
}

export function radarAriaLabel(axes: readonly RadarAxis[]): string {
  return `六维风险雷达，分值越高风险越低。${axes.map((a) => `${a.full} ${a.scoreText} 分`).join('，')}`
}

export function axisLabel(axis: RadarAxis): string {
  return `${axis.full} ${axis.scoreText} 分${axis.note ? `（${axis.note}）` : ''}`
}

// ---- Risk factors, names, verification, veto ----

export interface RiskFactor {
  dimension: string
  dimension_label: string
  type: string
  severity: string
  summary: string
  source_url: string
  source_tier: string
  name_used: string
}

const FACTOR_FIELDS = [
  'dimension',
  'dimension_label',
  'type',
  'severity',
  'summary',
  'source_url',
  'source_tier',
  'name_used',
] as const

export function parseRiskFactors(text: string | null | undefined): RiskFactor[] {
  const list = parseJsonText(text)
  if (!Array.isArray(list)) return []
  return list.map((entry) => {
    const record = isObject(entry) ? entry : {}
    const factor = Object.fromEntries(
      FACTOR_FIELDS.map((field) => [field, typeof record[field] === 'string' ? record[field] : '']),
    ) as unknown as RiskFactor
    if (factor.dimension_label === '') factor.dimension_label = factor.dimension
    return factor
  })
}

export function factorDimensionLabel(factor: RiskFactor): string {
  const known = DIMENSIONS.find((d) => d.key === factor.dimension)
  return known ? known.short : factor.dimension_label || factor.dimension
}

export function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname || null
  } catch {
    return null
  }
}

export interface NameSet {
  current_name: string
  former_names: string[]
  aliases: string[]
  abbreviations: string[]
  sources: Record<string, string>
}

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []

export function parseNameSet(text: string | null | undefined): NameSet | null {
  const value = parseJsonText(text)
  if (!isObject(value) || typeof value.current_name !== 'string' || value.current_name === '') return null
  const sources = isObject(value.sources)
    ? Object.fromEntries(Object.entries(value.sources).filter((e): e is [string, string] => typeof e[1] === 'string'))
    : {}
  return {
    current_name: value.current_name,
    former_names: texts(value.former_names),
    aliases: texts(value.aliases),
    abbreviations: texts(value.abbreviations),
    sources,
  }
}

export interface EntityCandidate {
  name: string
  address: string
  registrationNumber: string
  source: string
  matchReason: string
}

export interface ReportVerification {
  unverified: boolean
  website: string | null
  candidates: EntityCandidate[]
}

const textOr = (value: unknown): string => (typeof value === 'string' ? value : '')

function webSource(value: unknown): string {
  if (typeof value !== 'string') return ''
  try {
    const url = new URL(value)
    return url.protocol === 'http:' || url.protocol === 'https:' ? value : ''
  } catch {
    return ''
  }
}

export function parseReportJson(text: string | null | undefined): ReportVerification {
  const value = parseJsonText(text)
  const record = isObject(value) ? value : {}
  const candidates = Array.isArray(record.disambiguation_candidates) ? record.disambiguation_candidates : []
  return {
    unverified: record.verification_status === 'unverified',
    website: typeof record.website === 'string' && record.website.trim() !== '' ? record.website : null,
    candidates: candidates
      .filter(isObject)
      .map((c) => ({
        name: typeof c.name === 'string' ? c.name.trim() : '',
        address: textOr(c.address),
        registrationNumber: textOr(c.registration_number),
        source: webSource(c.source),
        matchReason: textOr(c.match_reason),
      }))
      .filter((c) => c.name !== ''),
  }
}

export function vetoReason(text: string | null | undefined): string | null {
  if (!text || text.trim() === '') return null
  const value = parseJsonText(text)
  if (Array.isArray(value)) {
    const labels = value
      .map((entry) => (isObject(entry) && typeof entry.label === 'string' ? entry.label : ''))
      .filter((label) => label !== '')
    return labels.length > 0 ? labels.join('；') : null
  }
  return text
}

// ---- Chips ----

export interface Chip {
  label: string
  style: 'success' | 'warning' | 'danger' | 'muted'
}

export function confidenceChip(value: string | null | undefined): Chip | null {
  if (value === 'adequate') return { label: '数据充分', style: 'success' }
  if (value === 'partial') return { label: '部分可用', style: 'warning' }
  if (value === 'insufficient') return { label: '数据不足', style: 'muted' }
  return null
}

export function severityChip(value: string): Chip {
  switch (value) {
    case 'high':
      return { label: '高', style: 'danger' }
    case 'medium':
      return { label: '中', style: 'warning' }
    case 'low':
      return { label: '低', style: 'muted' }
    case 'positive':
      return { label: '正面', style: 'success' }
    default:
      return { label: value || '—', style: 'muted' }
  }
}

// ---- Time ----

function timeOf(text: string | null | undefined): number | null {
  if (!text) return null
  const time = new Date(text).getTime()
  return Number.isNaN(time) ? null : time
}

/** Whole days since the report was made (never negative), or null when unknown. */
export function reportAgeDays(createdAt: string | null | undefined, now: number): number | null {
  const time = timeOf(createdAt)
  return time === null ? null : Math.max(0, Math.floor((now - time) / DAY_MS))
}

export function ageText(days: number): string {
  if (days === 0) return '今天'
  if (days === 1) return '昨天'
  return `${days} 天前`
}

export function isPastReuseWindow(createdAt: string | null | undefined, now: number): boolean {
  const time = timeOf(createdAt)
  return time !== null && now - time > REUSE_WINDOW_MS
}

const pad = (n: number) => String(n).padStart(2, '0')

/** Local YYYY-MM-DD HH:mm:ss, or null for a missing or unparsable time. */
export function localDateTime(text: string | null | undefined): string | null {
  const time = timeOf(text)
  if (time === null) return null
  const d = new Date(time)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

// ---- The Markdown report ----

export interface ReportPiece {
  text: string
  section: string | null
}

export function splitReport(markdown: string | null | undefined): ReportPiece[] {
  if (!markdown || markdown.trim() === '') return []
  const pieces: string[] = []
  let current: string[] = []
  for (const line of markdown.split('\n')) {
    if (line.startsWith('## ') && current.length > 0) {
      pieces.push(current.join('\n'))
      current = []
    }
    current.push(line)
  }
  pieces.push(current.join('\n'))
  return pieces
    .filter((piece) => piece.trim() !== '')
    .map((text) => {
      const first = text.split('\n', 1)[0] ?? ''
      const match = /^## (\d+)\./.exec(first)
      return { text, section: match ? (match[1] ?? null) : null }
    })
}

export interface SourceAppendix {
  content: string
  disclaimer: string | null
  linkCount: number
}

export function sourceAppendix(piece: ReportPiece): SourceAppendix | null {
  const text = piece.text.replace(/^(?:[ \t]*\n)+/, '')
  const newline = text.indexOf('\n')
  const first = newline === -1 ? text : text.slice(0, newline)
  if (!/^##\s/.test(first) || !first.includes('来源附录')) return null
  let rest = newline === -1 ? '' : text.slice(newline + 1)
  let disclaimer: string | null = null
  const rule = rest.lastIndexOf('\n---\n')
  if (rule !== -1 && rest.slice(rule + 1).includes('免责声明')) {
    disclaimer = rest.slice(rule + 1).trimEnd()
    rest = rest.slice(0, rule).trimEnd()
  }
  return { content: rest, disclaimer, linkCount: countMarkdownLinks(rest) }
}

export function countMarkdownLinks(text: string): number {
  return text.match(/\[[^\]]*\]\([^)]*\)/g)?.length ?? 0
}
