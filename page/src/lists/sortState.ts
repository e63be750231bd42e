// Sort state of a paged list, its query text and its place in session storage.

export type SortOrder = 'asc' | 'desc'
export interface SortState {
  key: string
  order: SortOrder
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage
  } catch {
    return null
  }
}

export function isSortState(value: unknown, sortKeys: readonly string[]): value is SortState {
  if (typeof value !== 'object' || value === null) return false
  const { key, order } = value as Record<string, unknown>
  return typeof key === 'string' && sortKeys.includes(key) && (order === 'asc' || order === 'desc')
}

/** The stored sort when it is one the list allows; anything else (or a storage failure) the default. */
export function readStoredSort(
  storageKey: string,
  sortKeys: readonly string[],
  fallback: SortState,
  storage: Storage | null = sessionStore(),
): SortState {
  try {
    const text = storage?.getItem(storageKey)
    if (text === null || text === undefined) return { ...fallback }
    const parsed: unknown = JSON.parse(text)
    return isSortState(parsed, sortKeys) ? { key: parsed.key, order: parsed.order } : { ...fallback }
  } catch {
    return { ...fallback }
  }
}

export function storeSort(storageKey: string, sort: SortState, storage: Storage | null = sessionStore()): void {
  try {
    storage?.setItem(storageKey, JSON.stringify({ key: sort.key, order: sort.order }))
  } catch {
    // The sort still applies for this session.
  }
}

/** offset, limit, sort and order of one page, after the list's own filter part when it has one. */
export function pageQuery(extra: string, page: number, pageSize: number, sort: SortState): string {
  const paging = `offset=${(page - 1) * pageSize}&limit=${pageSize}&sort=${sort.key}&order=${sort.order}`
  return extra ? `${extra}&${paging}` : paging
}
