import { computed, type Ref } from 'vue'

/** The chip that offers new results that arrived on page 1 while the user works on a later page. */
export function useNewResultsChip(pendingArrival: Ref<boolean>, page: Ref<number>, gotoFirstPage: () => void) {
  return {
    visible: computed(() => pendingArrival.value && page.value > 1),
    gotoFirstPage,
  }
}
