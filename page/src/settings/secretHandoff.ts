import { computed, readonly, ref } from 'vue'
import { defineSharedStore } from '../shared/storeScope'

/**
 * The plain text of a freshly issued API key until the user has taken it. It outlives the panel and
 * the dialog: the old key is already invalid, so the text is only ever dropped by the user's choice.
 */
export const useSecretHandoff = defineSharedStore(() => {
  const pending = ref<string | null>(null)
  return {
    pending: readonly(pending),
    holdsKey: computed(() => pending.value !== null),
    setPending(text: string): void {
      pending.value = text
    },
    clear(): void {
      pending.value = null
    },
  }
})
