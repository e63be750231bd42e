// A view's first page fetched while the layout is idle, before the view is first shown; the view's
// loader takes it into its answer cache when it starts, so the first opening draws rows at once.
// It ages like any cached page: a revision makes it stale, and a log-out drops it.
import type { DataViewEnvelope, DataViewType } from '../platform/records'
import { useDataService } from '../platform/dataService'
import { useRevisionSignal } from './revisionSignal'

export interface PrefetchedPage {
  query: string
  payload: DataViewEnvelope
  /** When the answer came (ms since the epoch). */
  at: number
  stale: boolean
}

interface Slot {
  page: PrefetchedPage | null
  /** The view's loader has started: what arrives later is not wanted. */
  taken: boolean
}

// One slot per view type and log-in: a view is fetched ahead at most once.
const slots = new Map<DataViewType, Slot>()
let revisions = 0
let watching = false

function watchRevisions(): void {
  if (watching) return
  watching = true
  useRevisionSignal().onRevisionDirty(() => {
    revisions += 1
    for (const slot of slots.values()) if (slot.page) slot.page.stale = true
  })
}

/** Fetches the page once, unless the view has started; a failure leaves the view to load it itself. */
export async function prefetchPage(viewType: DataViewType, query: string, now: () => number = Date.now) {
  if (slots.has(viewType)) return
  const slot: Slot = { page: null, taken: false }
  slots.set(viewType, slot)
  watchRevisions()
  const revisionsBefore = revisions
  let payload: DataViewEnvelope
  try {
    payload = await useDataService().fetchView(viewType, { query })
  } catch (error) {
    console.warn(`[viewPrefetch] ${viewType} not fetched ahead:`, error)
    return
  }
  if (slots.get(viewType) !== slot || slot.taken) return
  // A revision while the request travelled may have changed what it answers.
  slot.page = { query, payload, at: now(), stale: revisions !== revisionsBefore }
}

/** What was fetched ahead for the view, handed over once; from then on nothing is fetched ahead for it. */
export function takePrefetchedPage(viewType: DataViewType): PrefetchedPage | null {
  const slot = slots.get(viewType)
  if (!slot) {
    slots.set(viewType, { page: null, taken: true })
    return null
  }
  slot.taken = true
  const page = slot.page
  slot.page = null
  return page
}

/** A log-out: nothing fetched for the account that left is shown to the next. */
export function dropPrefetchedPages(): void {
  slots.clear()
}
