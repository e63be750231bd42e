// Which work view shows, and the filter one view hands to the leads list for its next showing.
import { readonly, ref, shallowRef } from 'vue'
import { defineSharedStore } from '../shared/storeScope'

export type ViewId = 'leads' | 'tasks' | 'mail' | 'chat'

export interface LeadsFilterHandoff {
  taskId: string
  status: 'needs_review' | null
}

export const useViewState = defineSharedStore(() => {
  const activeView = ref<ViewId>('leads')
  const pendingLeadsFilter = shallowRef<LeadsFilterHandoff | null>(null)

  function show(view: ViewId): void {
    activeView.value = view
  }

  /** The leads list reads it once, when it next shows. */
  function handLeadsFilter(filter: LeadsFilterHandoff): void {
    pendingLeadsFilter.value = filter
  }

  function takeLeadsFilter(): LeadsFilterHandoff | null {
    const filter = pendingLeadsFilter.value
    pendingLeadsFilter.value = null
    return filter
  }

  function reset(): void {
    pendingLeadsFilter.value = null
    activeView.value = 'leads'
  }

  return {
    activeView: readonly(activeView),
    pendingLeadsFilter: readonly(pendingLeadsFilter),
    show,
    handLeadsFilter,
    takeLeadsFilter,
    reset,
  }
})
