import type { DataServiceError } from './records'
import { networkFailureText } from './transportFailure'

export type DataViewErrorKind = 'unreachable' | 'auth' | 'upstream' | 'not-found'

export interface DataProblem {
  error_code: string
  error_source: string
  field_key?: string
  lead_id?: string
  step?: number
}

export class DataViewError extends Error {
  override name = 'DataViewError'
  constructor(
    readonly kind: DataViewErrorKind,
    readonly retryable: boolean,
    readonly detail: string,
    readonly problem: DataProblem | null = null,
  ) {
    super(`[${kind}] ${detail}`)
  }
}

/** A success answer whose body could not be read: the service did act, whatever it said. */
export class UnreadableAnswerError extends DataViewError {}

const kindTable: Record<string, [DataViewErrorKind, boolean]> = {
  network: ['unreachable', true],
  unauthorized: ['auth', false],
  upstream: ['upstream', true],
  not_found: ['not-found', false],
  http_error: ['upstream', false],
  invalid_input: ['not-found', false],
}

export function isKnownServiceKind(kind: string): boolean {
  return Object.hasOwn(kindTable, kind)
}

export function mapServiceKind(kind: string): [DataViewErrorKind, boolean] {
  return kindTable[kind] ?? ['upstream', false]
}

export function problemOf(error: DataServiceError): DataProblem | null {
  if (typeof error.error_code !== 'string' || typeof error.error_source !== 'string') return null
  const problem: DataProblem = { error_code: error.error_code, error_source: error.error_source }
  if (error.field_key) problem.field_key = error.field_key
  if (error.lead_id) problem.lead_id = error.lead_id
  if (error.step !== null && error.step !== undefined) problem.step = error.step
  return problem
}

export function fromServiceError(error: DataServiceError): DataViewError {
  const [kind, retryable] = mapServiceKind(error.kind)
  const detail = error.kind === 'network' ? networkFailureText(error.detail) : error.detail
  return new DataViewError(kind, retryable, detail, problemOf(error))
}

export function toDataViewError(error: unknown): DataViewError {
  if (error instanceof DataViewError) return error
  const detail = error instanceof Error ? error.message : String(error)
  return new DataViewError('upstream', true, detail)
}
