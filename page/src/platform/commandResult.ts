import { z } from './zodSetup'

export type CommandResult<T, E = string> = { status: 'ok'; data: T } | { status: 'error'; error: E }

export function ok<T>(data: T): { status: 'ok'; data: T } {
  return { status: 'ok', data }
}

export function failed<E>(error: E): { status: 'error'; error: E } {
  return { status: 'error', error }
}

/** The text shown when an answer does not have the shape the page relies on. */
export function mismatchText(answer: string, error: z.ZodError): string {
  return `${answer} 数据结构不匹配: ${z.prettifyError(error)}`
}
