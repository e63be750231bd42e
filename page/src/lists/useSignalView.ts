// Ties a paged list to the revision-signal dispatcher for as long as its component lives: it
// registers the loader, counts itself as shown while active, and runs the view's side refresh on
// a change it was told about while shown, or owes it until it is shown again.
import { onScopeDispose, watch, type Ref } from 'vue'
import {
  onRevisionDirty,
  onSignalLive,
  registerSignalView,
  setSignalViewVisible,
  type SignalView,
} from '../shared/revisionSignal'

export interface SignalViewOptions {
  active: Ref<boolean>
  loader: Omit<SignalView, 'isActive'>
  /** What the view reloads beside its list after a change (counts, options, queue depth). */
  sideRefresh?: () => void
  /** Runs each time the view is shown again after the first time. */
  onReactivate?: () => void
}

export function useSignalView({ active, loader, sideRefresh, onReactivate }: SignalViewOptions) {
  let counted = false
  let owed = false

  function countShown(shown: boolean): void {
    if (shown === counted) return
    counted = shown
    setSignalViewVisible(shown)
  }

  function payOwed(): void {
    if (!owed || !active.value) return
    owed = false
    sideRefresh?.()
  }

  const unregister = registerSignalView({
    isActive: () => active.value,
    invalidateAll: () => loader.invalidateAll(),
    markAllStale: () => loader.markAllStale(),
    revalidateIfStale: () => loader.revalidateIfStale(),
    revalidateOnSignal: (startedAt) => loader.revalidateOnSignal(startedAt),
  })
  const stopDirty = onRevisionDirty((event) => {
    if (!sideRefresh) return
    if (event.visible && active.value) sideRefresh()
    else owed = true
  })
  const stopLive = onSignalLive(payOwed)

  countShown(active.value)
  const stopWatch = watch(active, (shown) => {
    countShown(shown)
    if (!shown) return
    onReactivate?.()
    payOwed()
  })

  onScopeDispose(() => {
    stopWatch()
    stopDirty()
    stopLive()
    unregister()
    countShown(false)
  })
}
