// The one-line note of the batch bar: a new note replaces the old one and restarts its time.
import { computed, getCurrentScope, onScopeDispose, ref } from 'vue'

export const NOTE_MS = 4_000
export type NoteKind = 'info' | 'warn'

export function useTimedNote(ms = NOTE_MS) {
  const text = ref<string | null>(null)
  const kind = ref<NoteKind>('info')
  let timer: ReturnType<typeof setTimeout> | null = null

  function clear(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    text.value = null
  }

  function show(next: string, nextKind: NoteKind = 'info'): void {
    clear()
    text.value = next
    kind.value = nextKind
    timer = setTimeout(clear, ms)
  }

  if (getCurrentScope()) onScopeDispose(clear)
  return { text: computed(() => text.value), kind: computed(() => kind.value), show, clear }
}
