import { describe, expect, it } from 'vitest'
import {
  confidenceText,
  growthText,
  producedNote,
  readMarketIntel,
  searchVolumeText,
} from '../../../src/tasks/discovery/marketIntel'

describe('market intelligence', () => {
  it('reads each field leniently', () => {
    const intel = readMarketIntel({
      market_data: { market_size: 18.6, cagr: '' },
      competitor_data: { top_competitors: ['Mazak', 3, null, ''] },
      growth_rate: '6',
      confidence: 0.87,
      search_queries_executed: 42,
      collected_at: '2026-12-14T15:27:38+08:00',
    })
    expect(intel).toMatchObject({
      marketSize: '18.6',
      cagr: null,
      competitors: ['Mazak', '3'],
      growthRate: null,
      confidence: 0.87,
      queries: '42',
      snippets: null,
    })
    expect(readMarketIntel({ market_data: [], competitor_data: 'x' })).toMatchObject({
      marketSize: null,
      competitors: [],
    })
    expect(readMarketIntel(null)).toBeNull()
    expect(readMarketIntel([])).toBeNull()
  })

  it.each([
    [{ market_data: { cagr: '8.4%' }, growth_rate: 6.2, growth_rate_source: 'world_bank' }, '8.4% · 6.2%（世界银行）'],
    [{ growth_rate: 6.2, growth_rate_source: 'global_median' }, '6.2%（全球中位数）'],
    [{ growth_rate: 6.2, growth_rate_source: 'analyst' }, '6.2%'],
    [{}, null],
  ])('growth of %o', (raw, text) => {
    expect(growthText(readMarketIntel(raw)!)).toBe(text)
  })

  it.each([
    [0.87, '87%'],
    [0.875, '88%'],
    [1, '100%'],
    [3, '3'],
    [null, null],
  ])('confidence %s', (value, text) => {
    expect(confidenceText(value)).toBe(text)
  })

  it('joins the search volume parts present', () => {
    expect(searchVolumeText(readMarketIntel({ search_queries_executed: 42, snippets_collected: '318' })!)).toBe(
      '42 次查询 / 318 条片段',
    )
    expect(searchVolumeText(readMarketIntel({})!)).toBeNull()
  })

  it.each([
    [-3, 0, null],
    [12, 10, '本任务累计产出 12'],
    [10, 10, null],
    ['12', 10, null],
  ])('produced %s of %s', (produced, total, note) => {
    expect(producedNote(produced, total)).toBe(note)
  })
})
