// The keys a table's rows are drawn under. A row keeps its key (and so its element, its focus and
// its place as the drawer's opener) while it stays listed. When no row stays (a page turn, another
// sort or filter), the new rows take the old keys in order, so their elements are patched in place
// instead of built anew: a page turn then costs a text change per cell, not a new table body.

export interface RowKeys {
  /** The ids drawn, in order. */
  readonly ids: readonly string[]
  /** Each drawn id's key. */
  readonly keys: ReadonlyMap<string, string>
  /** The rows took over the elements of rows no longer listed. */
  readonly handedOver: boolean
}

export const NO_ROW_KEYS: RowKeys = { ids: [], keys: new Map(), handedOver: false }

/** The keys for `ids`, drawn after `previous`; `newKey` makes a key never used before. */
export function nextRowKeys(previous: RowKeys, ids: readonly string[], newKey: () => string): RowKeys {
  const keys = new Map<string, string>()
  const handedOver = previous.ids.length > 0 && ids.length > 0 && !ids.some((id) => previous.keys.has(id))
  ids.forEach((id, index) => {
    if (keys.has(id)) return
    // A partial change gives the arrivals new elements: an element that showed a row now gone is
    // not handed to another row (focus and the drawer's opener would follow it to the wrong lead).
    const inherited = handedOver ? previous.keys.get(previous.ids[index] ?? '') : previous.keys.get(id)
    keys.set(id, inherited ?? newKey())
  })
  return { ids: [...ids], keys, handedOver }
}
