// The selection basket ("待发清单"): company ids checked in the leads list, with a snapshot of
// what the batch actions need to know about each, kept in local storage across restarts.
import { computed, shallowRef } from 'vue'
import { defineSharedStore } from '../../shared/storeScope'

export const BASKET_KEY = 'quon.leads.selection-basket.v1'
export const BASKET_CAP = 2_000

const META_KEYS = ['company_name', 'status', 'product', 'task_id', 'product_line_id'] as const
export type BasketMeta = Partial<Record<(typeof META_KEYS)[number], string>>
export type BasketEntry = string | { id: string; meta?: BasketMeta }

type BasketStorage = Pick<Storage, 'getItem' | 'setItem'>

/** The meta a list row leaves in the basket: its name always, status when present, the rest when non-empty. */
export function basketMeta(row: {
  company_name: string
  status?: string | null
  product?: string | null
  task_id?: string | null
  product_line_id?: string | null
}): BasketMeta {
  const meta: BasketMeta = { company_name: row.company_name }
  if (typeof row.status === 'string') meta.status = row.status
  if (row.product) meta.product = row.product
  if (row.task_id) meta.task_id = row.task_id
  if (row.product_line_id) meta.product_line_id = row.product_line_id
  return meta
}

function metaOf(value: Record<string, unknown>): BasketMeta | undefined {
  const meta: BasketMeta = {}
  for (const key of META_KEYS) {
    if (typeof value[key] === 'string') meta[key] = value[key]
  }
  return Object.keys(meta).length > 0 ? meta : undefined
}

/** The stored basket in order: plain ids and {id, meta…}; anything unusable is skipped. */
export function parseStoredBasket(text: string | null): { id: string; meta?: BasketMeta }[] {
  if (text === null) return []
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return []
  }
  if (!Array.isArray(parsed)) return []
  const seen = new Set<string>()
  const entries: { id: string; meta?: BasketMeta }[] = []
  for (const item of parsed) {
    if (entries.length >= BASKET_CAP) break
    let entry: { id: string; meta?: BasketMeta } | null = null
    if (typeof item === 'string') entry = item ? { id: item } : null
    else if (typeof item === 'object' && item !== null && typeof (item as { id?: unknown }).id === 'string') {
      const record = item as Record<string, unknown>
      entry = (record.id as string) ? { id: record.id as string, meta: metaOf(record) } : null
    }
    if (!entry || seen.has(entry.id)) continue
    seen.add(entry.id)
    entries.push(entry)
  }
  return entries
}

function defaultStorage(): BasketStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function createSelectionBasket({
  key = BASKET_KEY,
  storage = defaultStorage(),
}: { key?: string; storage?: BasketStorage | null } = {}) {
  const ids = shallowRef<readonly string[]>([])
  const meta = shallowRef<ReadonlyMap<string, BasketMeta>>(new Map())
  let store = storage

  try {
    const entries = parseStoredBasket(store?.getItem(key) ?? null)
    ids.value = entries.map((e) => e.id)
    meta.value = new Map(entries.filter((e) => e.meta).map((e) => [e.id, e.meta!]))
  } catch (error) {
    console.error('[useSelectionBasket] 读取本地待发清单失败（降级空篮）:', error)
  }

  function commit(nextIds: readonly string[], nextMeta: ReadonlyMap<string, BasketMeta>): void {
    ids.value = nextIds
    meta.value = nextMeta
    if (!store) return
    const stored = nextIds.map((id) => {
      const m = nextMeta.get(id)
      return m ? { id, ...m } : id
    })
    try {
      store.setItem(key, JSON.stringify(stored))
    } catch (error) {
      console.error('[useSelectionBasket] 持久化本地待发清单失败（本次仅内存态）:', error)
      store = null
    }
  }

  const idSet = computed(() => new Set(ids.value))

  function add(entries: readonly BasketEntry[]): { added: number; truncated: boolean } {
    const nextIds = [...ids.value]
    const present = new Set(nextIds)
    const nextMeta = new Map(meta.value)
    let added = 0
    let truncated = false
    for (const entry of entries) {
      const id = typeof entry === 'string' ? entry : entry.id
      const given = typeof entry === 'string' ? undefined : entry.meta
      if (!id) continue
      if (!present.has(id)) {
        if (nextIds.length >= BASKET_CAP) {
          truncated = true
          break
        }
        nextIds.push(id)
        present.add(id)
        added += 1
      }
      if (given) nextMeta.set(id, { ...given })
    }
    commit(nextIds, nextMeta)
    return { added, truncated }
  }

  function remove(removed: readonly string[]): void {
    const gone = new Set(removed)
    const nextMeta = new Map(meta.value)
    for (const id of gone) nextMeta.delete(id)
    commit(
      ids.value.filter((id) => !gone.has(id)),
      nextMeta,
    )
  }

  return {
    ids: computed(() => ids.value),
    idSet,
    count: computed(() => ids.value.length),
    cap: BASKET_CAP,
    has: (id: string) => idSet.value.has(id),
    describe: (id: string): BasketMeta | undefined => meta.value.get(id),
    toggle(id: string): void {
      if (idSet.value.has(id)) remove([id])
      else add([id])
    },
    add,
    remove,
    clear: () => commit([], new Map()),
    /** The old meta goes; the first 2,000 distinct entries (with the meta they bring) stay. */
    replace(entries: readonly BasketEntry[]): void {
      commit([], new Map())
      add(entries)
    },
  }
}
export type SelectionBasket = ReturnType<typeof createSelectionBasket>

/** The page's one basket. */
export const useSelectionBasket = defineSharedStore(() => createSelectionBasket())
