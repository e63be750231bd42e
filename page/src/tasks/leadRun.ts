// What the lead-section frame (`LeadRunSection.vue`) needs from a run store and from its caller.
import type { Ref } from 'vue'
import type { ErrorView } from '../shared/failureRules'

/** The states the frame draws itself; any other kind is the caller's result. */
export type LeadRunPhase =
  | { kind: 'loading' }
  | { kind: 'idle' }
  | { kind: 'submitting'; over: { kind: string } | null }
  | { kind: 'running' }
  | { kind: 'failed'; message: string; step: string | null; variant: 'task-failed' | 'cancelled' }
  | { kind: 'error'; error: ErrorView }
  | { kind: string }

/** The run store behind a section (`useLeadEnrich`, `useLeadProfiling`). */
export interface LeadRun {
  phase: Ref<LeadRunPhase>
  runDisplay: Ref<{ statusLabel: string; queueText: string | null } | null>
  recheck(): void
  retryError(): void
  dispose(): void
}

/** What differs between the kinds of run: texts, spinner, the failure card's test id. */
export interface LeadRunKind {
  title: string
  loading: string
  /** Above the entry, while the lead has no result yet. */
  intro: string
  /** The stages line under a run in progress. */
  stages: string
  /** The label of a failed read. */
  errorLabel: string
  spinner: 'pn-spinner' | 'spinner-ring'
  failureTestId: string
}

type Over<P> = P extends { kind: 'submitting'; over: infer O } ? NonNullable<O> : never

/** A run started over a result keeps showing that result until the run is under way. */
export function shownPhase<P extends { kind: string }>(phase: P): P | Over<P> {
  const over = phase.kind === 'submitting' ? (phase as { over?: unknown }).over : null
  return (over ?? phase) as P | Over<P>
}
