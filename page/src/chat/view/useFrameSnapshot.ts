// A view of a value that changes many times per frame (streamed text): it follows the value at most
// once per animation frame, so the components reading it render once per frame, not once per change.
import { onScopeDispose, shallowRef, watch, type Ref, type ShallowRef } from 'vue'

export function useFrameSnapshot<T>(source: Readonly<Ref<T>>): ShallowRef<T> {
  const snapshot = shallowRef(source.value)
  let frame = 0
  watch(
    source,
    () => {
      if (frame !== 0) return
      frame = requestAnimationFrame(() => {
        frame = 0
        snapshot.value = source.value
      })
    },
    { flush: 'sync' },
  )
  onScopeDispose(() => {
    if (frame !== 0) cancelAnimationFrame(frame)
  })
  return snapshot
}
