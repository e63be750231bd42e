// The state machine behind every confirmed billable or destructive button (rerun, cancel, run).
import { ref, type Ref } from 'vue'
import { generationCounter } from './async/generation'

/** Shown when a run fails with neither a given failure text nor a message of its own. */
export const CONFIRM_FAILURE_FALLBACK = '重新发起失败，请稍后重试'

export interface ConfirmActionOptions {
  submit: () => Promise<unknown>
  failureMessage?: string
}

export interface ConfirmAction {
  confirmOpen: Readonly<Ref<boolean>>
  busy: Readonly<Ref<boolean>>
  done: Readonly<Ref<boolean>>
  error: Readonly<Ref<string | null>>
  openConfirm(): void
  cancelConfirm(): void
  /** Resolves when the run it started (if any) has settled. */
  confirm(): Promise<void>
  reset(): void
}

function failureText(error: unknown, fallback: string | undefined): string {
  if (fallback) return fallback
  if (error instanceof Error && error.message) return error.message
  return CONFIRM_FAILURE_FALLBACK
}

export function useConfirmAction(options: ConfirmActionOptions): ConfirmAction {
  const confirmOpen = ref(false)
  const busy = ref(false)
  const done = ref(false)
  const error = ref<string | null>(null)
  const generation = generationCounter()

  function openConfirm(): void {
    if (busy.value || done.value) return
    error.value = null
    confirmOpen.value = true
  }

  function cancelConfirm(): void {
    confirmOpen.value = false
  }

  async function confirm(): Promise<void> {
    confirmOpen.value = false
    if (busy.value || done.value) return
    const ticket = generation.next()
    busy.value = true
    error.value = null
    try {
      await options.submit()
      if (generation.isCurrent(ticket)) done.value = true
    } catch (failure) {
      if (generation.isCurrent(ticket)) error.value = failureText(failure, options.failureMessage)
    } finally {
      if (generation.isCurrent(ticket)) busy.value = false
    }
  }

  function reset(): void {
    generation.invalidate()
    confirmOpen.value = false
    busy.value = false
    done.value = false
    error.value = null
  }

  return { confirmOpen, busy, done, error, openConfirm, cancelConfirm, confirm, reset }
}
