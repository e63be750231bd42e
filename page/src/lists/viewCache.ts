// A loader's small cache of view answers, keyed by view type and query.
import type { DataViewEnvelope, DataViewType } from '../platform/records'

export const VIEW_CACHE_FRESH_MS = 30_000
export const VIEW_CACHE_MAX_ENTRIES = 100

interface Entry {
  payload: DataViewEnvelope
  at: number
  stale: boolean
}

export function createViewCache(viewType: DataViewType) {
  const entries = new Map<string, Entry>()
  const keyOf = (query: string) => `${viewType}|${query}`

  return {
    /** The payload when it is neither stale nor older than 30 s; anything else is dropped. */
    getFresh(query: string, now: number): DataViewEnvelope | null {
      const key = keyOf(query)
      const entry = entries.get(key)
      if (entry && !entry.stale && now - entry.at <= VIEW_CACHE_FRESH_MS) return entry.payload
      entries.delete(key)
      return null
    },
    put(query: string, payload: DataViewEnvelope, stale: boolean, at: number): void {
      const key = keyOf(query)
      if (!entries.has(key) && entries.size >= VIEW_CACHE_MAX_ENTRIES) {
        let oldest: string | null = null
        let oldestAt = Number.POSITIVE_INFINITY
        for (const [k, e] of entries) {
          if (e.at < oldestAt) {
            oldest = k
            oldestAt = e.at
          }
        }
        if (oldest !== null) entries.delete(oldest)
      }
      entries.set(key, { payload, at, stale })
    },
    /** Drops one query's entry, or every entry without a query. */
    invalidate(query?: string): void {
      if (query === undefined) entries.clear()
      else entries.delete(keyOf(query))
    },
    markAllStale(): void {
      for (const entry of entries.values()) entry.stale = true
    },
    size(): number {
      return entries.size
    },
  }
}
export type ViewCache = ReturnType<typeof createViewCache>
