import { DataViewError, UnreadableAnswerError, type DataViewErrorKind } from '../platform/dataViewError'

export interface ErrorView {
  kind: DataViewErrorKind
  retryable: boolean
  detail: string
  /** A task followed past the time limit: the service answered all along and the task may still run. */
  timedOut?: true
}

/** The end of following a task that ran too long: retryable, and no fault of the service. */
export function pollTimeoutView(detail: string): ErrorView {
  return { kind: 'upstream', retryable: true, detail, timedOut: true }
}

export function toErrorView(error: unknown): ErrorView {
  if (error instanceof DataViewError) return { kind: error.kind, retryable: error.retryable, detail: error.detail }
  const detail = error instanceof Error ? error.message : String(error)
  return { kind: 'upstream', retryable: true, detail }
}

/**
 * Whether the service may have acted on a write although no usable answer came back: the
 * connection failed, or a success answer could not be read.
 */
export function outcomeUnknown(error: unknown): boolean {
  if (!(error instanceof DataViewError)) return true
  return error.kind === 'unreachable' || error instanceof UnreadableAnswerError
}

/** Shown as a failure card instead of the panel; an auth error keeps its log-in hint. */
export function isUnrecoverableLoadError(view: ErrorView): boolean {
  return !view.retryable && (view.kind === 'upstream' || view.kind === 'not-found')
}

export const CONFIG_FAILURE_GUIDE = '该失败无法通过重新发起恢复，请先按上方信息处理。'

export function rerunPolicy(failureKind: string | null | undefined): { retryable: boolean; guide: string | null } {
  return failureKind === 'config' ? { retryable: false, guide: CONFIG_FAILURE_GUIDE } : { retryable: true, guide: null }
}
