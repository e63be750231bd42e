// A data-service client whose answers are scripted by path, for the task-following state machines.
import { vi } from 'vitest'
import { DataViewError, type DataViewErrorKind } from '../src/platform/dataViewError'

export type Answer = unknown | DataViewError | ((body: unknown) => unknown)

export function failure(
  kind: DataViewErrorKind,
  detail = `${kind} failure`,
  retryable = kind === 'unreachable',
): DataViewError {
  return new DataViewError(kind, retryable, detail)
}

/** Answers per "METHOD path"; a list is used in order and its last entry repeats. */
export function scriptedClient(script: Record<string, Answer | Answer[]>) {
  const calls: { method: string; path: string; body?: unknown }[] = []
  const used = new Map<string, number>()
  function answer(method: string, path: string, body?: unknown): Promise<unknown> {
    calls.push(body === undefined ? { method, path } : { method, path, body })
    const key = `${method} ${path}`
    if (!(key in script)) return Promise.reject(new DataViewError('not-found', false, `no script for ${key}`))
    const entry = script[key]
    let value: Answer = entry
    if (Array.isArray(entry)) {
      const index = used.get(key) ?? 0
      used.set(key, index + 1)
      value = entry[Math.min(index, entry.length - 1)]
    }
    if (typeof value === 'function') value = (value as (b: unknown) => unknown)(body)
    return value instanceof DataViewError ? Promise.reject(value) : Promise.resolve(value)
  }
  return {
    calls,
    count: (method: string, path: string) => calls.filter((c) => c.method === method && c.path === path).length,
    set(key: string, value: Answer | Answer[]) {
      script[key] = value
      used.delete(key)
    },
    client: {
      getData: vi.fn((path: string) => answer('GET', path)),
      postData: vi.fn((path: string, body: unknown) => answer('POST', path, body)),
      fetchView: vi.fn(),
    },
  }
}
