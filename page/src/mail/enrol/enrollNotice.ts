// An enrolment that settled after its wizard was gone: the leads view shows it until the user
// dismisses it, because the first messages it sent are billed and cannot be recalled.
import { computed, shallowRef } from 'vue'
import { defineSharedStore } from '../../shared/storeScope'
import type { EnrollOutcome } from './useEnrollFlow'

export const useEnrollNotice = defineSharedStore(() => {
  const outcome = shallowRef<EnrollOutcome | null>(null)
  return {
    outcome: computed(() => outcome.value),
    report(next: EnrollOutcome): void {
      outcome.value = next
    },
    dismiss(): void {
      outcome.value = null
    },
  }
})
