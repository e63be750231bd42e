// Lead decisions taken in one place (drill-down, review queue, basket) refresh the others.
import { readonly, ref } from 'vue'

const changes = ref(0)
const ignoredListeners = new Set<(companyId: string) => void>()

/** Watched by the leads list: every bump refreshes it and recounts the review queue. */
export const leadChanges = readonly(changes)

export function bumpLeadChanges(): void {
  changes.value += 1
}

/** An ignored lead leaves the selection basket; the basket listens here. */
export function onLeadIgnored(listener: (companyId: string) => void): () => void {
  ignoredListeners.add(listener)
  return () => ignoredListeners.delete(listener)
}

export function notifyLeadIgnored(companyId: string): void {
  for (const listener of [...ignoredListeners]) listener(companyId)
}
