// Lead decisions taken in one place (drill-down, review queue, basket) refresh the leads list.
import { readonly, ref } from 'vue'

const changes = ref(0)

/** Watched by the leads list: every bump refreshes it and recounts the review queue. */
export const leadChanges = readonly(changes)

export function bumpLeadChanges(): void {
  changes.value += 1
}
