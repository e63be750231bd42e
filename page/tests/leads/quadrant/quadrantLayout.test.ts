import { describe, expect, it } from 'vitest'
import {
  BAND,
  INNER,
  chartScale,
  clampValue,
  createHitIndex,
  dotLabel,
  dotTooltip,
  fnv1a,
  jitter,
  layoutQuadrant,
  overlapBadges,
  xOf,
  yOf,
  type Dot,
  type QuadrantCompany,
} from '../../../src/leads/quadrant/quadrantLayout'

const threshold = { x: 60, y: 60 }
const company = (
  id: string,
  score: number | null,
  profiling: QuadrantCompany['profiling'] = null,
  name = `公司${id}`,
): QuadrantCompany => ({ company_id: id, name, composite_score: score, profiling })

describe('quadrant geometry', () => {
  it.each([
    [0, INNER.left, INNER.bottom],
    [100, INNER.right, INNER.top],
    [50, 410, 188],
    [-20, INNER.left, INNER.bottom],
    [140, INNER.right, INNER.top],
    [Number.NaN, INNER.left, INNER.bottom],
    [Number.POSITIVE_INFINITY, INNER.left, INNER.bottom],
  ])('value %d maps to x %d, y %d (clamped to 0–100, not finite as 0)', (value, x, y) => {
    expect([xOf(value), yOf(value)]).toEqual([x, y])
    expect(clampValue(value)).toBeGreaterThanOrEqual(0)
  })

  it('hashes with 32-bit FNV-1a', () => {
    expect([fnv1a(''), fnv1a('a'), fnv1a('foobar')]).toEqual([2166136261, 0xe40c292c, 0xbf9cf968])
  })

  it('jitters a band dot the same way on every load, within ±5 and ±17', () => {
    const first = layoutQuadrant([company('co_vn_0001', 72)], threshold).dots[0]!
    const again = layoutQuadrant([company('co_x', 10), company('co_vn_0001', 72)], threshold).dots[1]!
    expect([again.x, again.y]).toEqual([first.x, first.y])
    const { dx, dy } = jitter('co_vn_0001')
    expect([first.x, first.y]).toEqual([xOf(72) + dx, BAND.centre + dy])
    for (const id of ['a', 'b', 'co_th_0042', '公司']) {
      const j = jitter(id)
      expect(Math.abs(j.dx) <= 5 && Math.abs(j.dy) <= 17).toBe(true)
    }
  })

  it('puts a score at the threshold on the right and a safety at the threshold on top', () => {
    const dots = layoutQuadrant(
      [
        company('p', 60, { overall_score: 60, risk_tier: 'low' }),
        company('c', 60, { overall_score: 59.9, risk_tier: 'high' }),
        company('o', 59.9, { overall_score: 60, risk_tier: null }),
        company('d', 10, { overall_score: 10, risk_tier: null }),
      ],
      threshold,
    ).dots
    expect(dots.map((d) => [d.id, d.region])).toEqual([
      ['p', 'priority'],
      ['c', 'caution'],
      ['o', 'observe'],
      ['d', 'defer'],
    ])
  })

  it('draws a checked company without safety score at safety 0', () => {
    const [dot] = layoutQuadrant([company('z', 80, { overall_score: null, risk_tier: 'limited' })], threshold).dots
    expect([dot!.y, dot!.region, dotLabel(dot!)]).toEqual([
      INNER.bottom,
      'caution',
      '公司z，拓客分 80，背调安全分 —，评估受限',
    ])
  })

  it('places at most 90 unscored companies, sorted by id, 45 to a row, and counts them all', () => {
    const companies = Array.from({ length: 100 }, (_, i) => company(`u${String(99 - i).padStart(3, '0')}`, null))
    const layout = layoutQuadrant(companies, threshold)
    const unscored = layout.dots.filter((d) => d.group === 'unscored')
    expect(unscored).toHaveLength(90)
    expect(unscored.slice(0, 2).map((d) => [d.id, d.x, d.y])).toEqual([
      ['u000', 168, 437],
      ['u001', 180, 437],
    ])
    expect([unscored[45]!.x, unscored[45]!.y]).toEqual([168, 455])
    expect([layout.unscored, layout.checked, layout.unchecked]).toEqual([100, 0, 100])
  })

  it('labels each kind of dot for assistive technology and for the tooltip', () => {
    const layout = layoutQuadrant(
      [
        company('m', 70.25, { overall_score: 81.96, risk_tier: 'low' }, 'Minh Phát'),
        company('b', 66, null, 'Siam'),
        company('u', null, { overall_score: 40, risk_tier: null }, '联发'),
        company('v', null, null, 'Vista'),
      ],
      threshold,
    )
    expect(layout.dots.map(dotLabel)).toEqual([
      'Minh Phát，拓客分 70.3，背调安全分 82，低风险',
      'Siam，拓客分 66，未背调',
      '联发，拓客分 —，背调安全分 40',
      'Vista，拓客分 —，未背调',
    ])
    expect(layout.dots.map(dotTooltip)).toEqual([
      'Minh Phát · 拓客分 70.3 · 背调安全分 82 · 低风险',
      'Siam · 拓客分 66 · 未背调',
      '联发 · 拓客分 — · 背调安全分 40',
      'Vista · 拓客分 — · 未背调',
    ])
  })

  it('gives main dots sharing a 10-unit cell one badge with their count at their mean, +10 / −10', () => {
    const dot = (x: number, y: number, group: Dot['group'] = 'main') => ({ x, y, group }) as Dot
    const badges = overlapBadges([dot(100, 100), dot(102, 98), dot(104, 102), dot(300, 300), dot(101, 100, 'band')])
    expect(badges).toEqual([{ x: 112, y: 90, count: 3 }])
  })

  it.each([
    [null, 1],
    [0, 1],
    [300, 480 / 720],
    [600, 600 / 720],
    [1200, 1],
  ])('draws at scale %s → %d', (width, scale) => {
    expect(chartScale(width)).toBeCloseTo(scale)
  })

  it('finds the drawn dot nearest to a point within the hit radius', () => {
    const layout = layoutQuadrant(
      [company('a', 80, { overall_score: 90, risk_tier: 'low' }), company('b', 30, null), company('c', null, null)],
      threshold,
    )
    const hit = createHitIndex(layout.dots)
    const a = layout.dots[0]!
    expect(hit(a.x + 8, a.y + 8, 13)?.id).toBe('a')
    expect(hit(a.x + 10, a.y + 10, 13)).toBeNull()
  })
})
