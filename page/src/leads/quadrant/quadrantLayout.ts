// Geometry of the score quadrant: where each company's dot goes, its texts, and the overlap badges.
// Everything is in the chart's SVG user units (view box 720 × 508).
import { riskTierLook, type Quadrant } from '../leadVocabulary'

export const VIEW_WIDTH = 720
export const VIEW_HEIGHT = 508
export const FRAME = { left: 116, right: 704, top: 20, bottom: 356 }
/** The frame inset by 10.5 horizontally and 5.5 vertically: where values 0–100 map to. */
export const INNER = { left: 126.5, right: 693.5, top: 25.5, bottom: 350.5 }
export const BAND = { top: 372, bottom: 424, centre: 398 }
export const UNSCORED_ROW = { top: 428, bottom: 464, centre: 446, labelY: 443, hintY: 459 }
export const TICKS = [0, 50, 100] as const
export const X_TICK_LABEL_Y = 480
export const AXIS_TITLE_Y = 500
export const UNSCORED_CAP = 90
const UNSCORED_PER_ROW = 45
const UNSCORED_LEFT = FRAME.left + 52
const UNSCORED_STEP_X = 12
const UNSCORED_TOP = 437
const UNSCORED_STEP_Y = 18
export const SOLID_RADIUS = 5
export const HOLLOW_RADIUS = 3
export const HIT_RADIUS = 13

export interface QuadrantCompany {
  company_id: string
  name: string
  composite_score: number | null
  profiling: { overall_score: number | null; risk_tier: string | null } | null
}

export interface Threshold {
  x: number
  y: number
}

export type DotGroup = 'main' | 'band' | 'unscored'

export interface Dot {
  id: string
  name: string
  /** Has a background check. */
  solid: boolean
  score: number | null
  safety: number | null
  /** The check's risk tier as the answer gives it; its label is looked up when a dot is named. */
  tier: string | null
  group: DotGroup
  x: number
  y: number
  region: Quadrant | null
}

export interface Badge {
  x: number
  y: number
  count: number
}

export interface QuadrantLayout {
  dots: Dot[]
  badges: Badge[]
  checked: number
  unchecked: number
  unscored: number
}

/** 0–100; anything not finite counts as 0. */
export function clampValue(value: number): number {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0
}

export const xOf = (value: number) => INNER.left + (clampValue(value) / 100) * (INNER.right - INNER.left)
export const yOf = (value: number) => INNER.bottom - (clampValue(value) / 100) * (INNER.bottom - INNER.top)

/** 32-bit FNV-1a over UTF-16 code units. */
export function fnv1a(text: string): number {
  let hash = 2166136261
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i)
    hash = Math.imul(hash, 16777619)
  }
  return hash >>> 0
}

const unit = (text: string) => fnv1a(text) / 4294967295

/** The band dot's offset: the same company always lands on the same spot. */
export function jitter(id: string): { dx: number; dy: number } {
  return { dx: (2 * unit(`${id}#x`) - 1) * 5, dy: (2 * unit(`${id}#y`) - 1) * 17 }
}

/** Quadrant of a checked company; "≥" at the thresholds. */
export function regionOf(score: number, safety: number, threshold: Threshold): Quadrant {
  if (score >= threshold.x) return safety >= threshold.y ? 'priority' : 'caution'
  return safety >= threshold.y ? 'observe' : 'defer'
}

/** A value to the nearest tenth; "—" for none. */
export function valueText(value: number | null): string {
  return value === null ? '—' : String(Math.round(value * 10) / 10)
}

function place(company: QuadrantCompany, group: DotGroup, x: number, y: number, threshold: Threshold): Dot {
  const safety = company.profiling?.overall_score ?? null
  return {
    id: company.company_id,
    name: company.name,
    solid: company.profiling !== null,
    score: company.composite_score,
    safety,
    tier: company.profiling?.risk_tier ?? null,
    group,
    x,
    y,
    region: group === 'main' ? regionOf(company.composite_score ?? 0, safety ?? 0, threshold) : null,
  }
}

// Labels are written when a dot is focused or pointed at, not for every one of thousands of dots.

const tierLabel = (dot: Dot) => riskTierLook(dot.tier)?.label ?? ''

/** The accessible name of a dot. */
export function dotLabel(dot: Dot): string {
  const check = dot.solid ? `背调安全分 ${valueText(dot.safety)}` : '未背调'
  const label = tierLabel(dot)
  const tier = label ? `，${label}` : ''
  return `${dot.name}，拓客分 ${valueText(dot.score)}，${check}${tier}`
}

export function layoutQuadrant(companies: readonly QuadrantCompany[], threshold: Threshold): QuadrantLayout {
  const dots: Dot[] = []
  const unscored: QuadrantCompany[] = []
  let checked = 0
  for (const company of companies) {
    if (company.profiling !== null) checked += 1
    const score = company.composite_score
    if (score === null) {
      unscored.push(company)
    } else if (company.profiling !== null) {
      const safety = company.profiling.overall_score ?? 0
      dots.push(place(company, 'main', xOf(score), yOf(safety), threshold))
    } else {
      const { dx, dy } = jitter(company.company_id)
      dots.push(place(company, 'band', xOf(score) + dx, BAND.centre + dy, threshold))
    }
  }
  unscored.sort((a, b) => (a.company_id < b.company_id ? -1 : a.company_id > b.company_id ? 1 : 0))
  unscored.slice(0, UNSCORED_CAP).forEach((company, index) => {
    const column = index % UNSCORED_PER_ROW
    const row = Math.floor(index / UNSCORED_PER_ROW)
    const x = UNSCORED_LEFT + UNSCORED_STEP_X * column
    const y = UNSCORED_TOP + UNSCORED_STEP_Y * row
    dots.push(place(company, 'unscored', x, y, threshold))
  })
  return {
    dots,
    badges: overlapBadges(dots),
    checked,
    unchecked: companies.length - checked,
    unscored: unscored.length,
  }
}

// A cell's key as one number (cells of the chart's units are far fewer than 2^20 a side).
const cellKey = (column: number, row: number) => column * 1_048_576 + row

/** Main dots that fall into the same 10-unit cell share a badge with their count. */
export function overlapBadges(dots: readonly Dot[]): Badge[] {
  const buckets = new Map<number, { x: number; y: number; count: number }>()
  for (const dot of dots) {
    if (dot.group !== 'main') continue
    const key = cellKey(Math.round(dot.x / 10), Math.round(dot.y / 10))
    const bucket = buckets.get(key)
    if (bucket) {
      bucket.count += 1
      bucket.x += (dot.x - bucket.x) / bucket.count
      bucket.y += (dot.y - bucket.y) / bucket.count
    } else {
      buckets.set(key, { x: dot.x, y: dot.y, count: 1 })
    }
  }
  return [...buckets.values()].filter((b) => b.count >= 2).map((b) => ({ x: b.x + 10, y: b.y - 10, count: b.count }))
}

/** The tooltip of a dot. */
export function dotTooltip(dot: Dot): string {
  if (!dot.solid) return `${dot.name} · 拓客分 ${valueText(dot.score)} · 未背调`
  const label = tierLabel(dot)
  const tier = label ? ` · ${label}` : ''
  return `${dot.name} · 拓客分 ${valueText(dot.score)} · 背调安全分 ${valueText(dot.safety)}${tier}`
}

/** Drawing scale for a container width: 480–720 px wide, 1 when the width is unknown. */
export function chartScale(width: number | null): number {
  if (width === null || !Number.isFinite(width) || width <= 0) return 1
  return Math.min(720, Math.max(480, width)) / VIEW_WIDTH
}

/** The style class a dot is drawn with. */
// Named once: a style is looked up for every dot drawn.
const REGION_STYLES: Record<Quadrant, string> = {
  priority: 'region-priority',
  caution: 'region-caution',
  observe: 'region-observe',
  defer: 'region-defer',
}

export function dotStyle(dot: Dot): string {
  if (dot.group === 'main' && dot.region) return REGION_STYLES[dot.region]
  if (dot.group === 'unscored' && dot.solid) return 'unscored-solid'
  return 'hollow'
}

/** Finds the drawn dot nearest to a point within a radius, through a grid of 20-unit cells. */
export function createHitIndex(dots: readonly Dot[]) {
  const CELL = 20
  const cells = new Map<number, Dot[]>()
  for (const dot of dots) {
    const key = cellKey(Math.floor(dot.x / CELL), Math.floor(dot.y / CELL))
    const cell = cells.get(key)
    if (cell) cell.push(dot)
    else cells.set(key, [dot])
  }
  return (x: number, y: number, radius: number): Dot | null => {
    let best: Dot | null = null
    let bestDistance = radius * radius
    const reach = Math.ceil(radius / CELL)
    const cx = Math.floor(x / CELL)
    const cy = Math.floor(y / CELL)
    for (let i = cx - reach; i <= cx + reach; i += 1) {
      for (let j = cy - reach; j <= cy + reach; j += 1) {
        for (const dot of cells.get(cellKey(i, j)) ?? []) {
          const distance = (dot.x - x) ** 2 + (dot.y - y) ** 2
          if (distance <= bestDistance) {
            best = dot
            bestDistance = distance
          }
        }
      }
    }
    return best
  }
}
