// What a discovery gathered about its market, read leniently: a field of the wrong type counts as absent.

export interface MarketIntel {
  marketSize: string | null
  cagr: string | null
  competitors: string[]
  growthRate: number | null
  growthSource: string | null
  confidence: number | null
  queries: string | null
  snippets: string | null
  collectedAt: string | null
}

const GROWTH_SOURCES: Record<string, string> = { world_bank: '世界银行', global_median: '全球中位数' }

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

/** A non-empty text, or a finite number as text. */
function textValue(value: unknown): string | null {
  if (typeof value === 'string') return value === '' ? null : value
  const number = finite(value)
  return number === null ? null : String(number)
}

export function readMarketIntel(value: unknown): MarketIntel | null {
  if (!isObject(value)) return null
  const market = isObject(value.market_data) ? value.market_data : {}
  const competitors = isObject(value.competitor_data) ? value.competitor_data.top_competitors : undefined
  return {
    marketSize: textValue(market.market_size),
    cagr: textValue(market.cagr),
    competitors: Array.isArray(competitors) ? competitors.map(textValue).filter((c): c is string => c !== null) : [],
    growthRate: finite(value.growth_rate),
    growthSource: textValue(value.growth_rate_source),
    confidence: finite(value.confidence),
    queries: textValue(value.search_queries_executed),
    snippets: textValue(value.snippets_collected),
    collectedAt: textValue(value.collected_at),
  }
}

/** Compound growth, then the growth rate with its named source; null when both are absent. */
export function growthText(intel: MarketIntel): string | null {
  const parts: string[] = []
  if (intel.cagr !== null) parts.push(intel.cagr)
  if (intel.growthRate !== null) {
    const source = intel.growthSource !== null ? GROWTH_SOURCES[intel.growthSource] : undefined
    parts.push(`${intel.growthRate}%${source ? `（${source}）` : ''}`)
  }
  return parts.length > 0 ? parts.join(' · ') : null
}

/** 0.87 reads 87%; a value outside 0..1 is shown as it came. */
export function confidenceText(confidence: number | null): string | null {
  if (confidence === null) return null
  return confidence >= 0 && confidence <= 1 ? `${Math.floor(confidence * 100 + 0.5)}%` : String(confidence)
}

export function searchVolumeText(intel: MarketIntel): string | null {
  const parts = [
    intel.queries !== null ? `${intel.queries} 次查询` : null,
    intel.snippets !== null ? `${intel.snippets} 条片段` : null,
  ].filter((p): p is string => p !== null)
  return parts.length > 0 ? parts.join(' / ') : null
}

/** How many leads the run produced, when that differs from how many it holds now. */
export function producedNote(produced: unknown, total: unknown): string | null {
  const p = finite(produced)
  const t = finite(total)
  if (p === null || t === null) return null
  const shown = Math.max(0, p)
  return shown !== t ? `本任务累计产出 ${shown}` : null
}
