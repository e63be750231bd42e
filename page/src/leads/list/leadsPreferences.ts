// What the leads view remembers in browser storage: list or quadrant (this session), and whether
// the score-scheme banner was dismissed (for good).

export type LeadsViewMode = 'list' | 'quadrant'
export const VIEW_MODE_KEY = 'leads-view-mode'
export const SCORE_BANNER_KEY = 'leads-score-v2-seen'

type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>

function storageOf(kind: 'sessionStorage' | 'localStorage'): KeyValueStorage | null {
  try {
    return typeof window === 'undefined' ? null : window[kind]
  } catch {
    return null
  }
}

export function readViewMode(storage = storageOf('sessionStorage')): LeadsViewMode {
  try {
    return storage?.getItem(VIEW_MODE_KEY) === 'quadrant' ? 'quadrant' : 'list'
  } catch {
    return 'list'
  }
}

export function storeViewMode(mode: LeadsViewMode, storage = storageOf('sessionStorage')): void {
  try {
    storage?.setItem(VIEW_MODE_KEY, mode)
  } catch {
    // The mode still applies until the page reloads.
  }
}

export function scoreBannerSeen(storage = storageOf('localStorage')): boolean {
  try {
    const stored = storage?.getItem(SCORE_BANNER_KEY)
    return stored !== null && stored !== undefined
  } catch {
    return false
  }
}

export function markScoreBannerSeen(storage = storageOf('localStorage')): void {
  try {
    storage?.setItem(SCORE_BANNER_KEY, '1')
  } catch {
    // The banner stays closed for this session.
  }
}

/** Some row is scored with the current scheme (schema version 2). */
export function hasCurrentScoreScheme(rows: readonly { score_breakdown: Record<string, unknown> | null }[]): boolean {
  return rows.some((row) => row.score_breakdown?.schema_version === 2)
}
