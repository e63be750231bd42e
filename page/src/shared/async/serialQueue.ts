/**
 * Runs tasks strictly one after another in call order. A failed task rejects only its own caller
 * and never stops the tasks queued behind it.
 */
export function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve()
  return function enqueue<T>(task: () => Promise<T> | T): Promise<T> {
    const result = tail.then(() => task())
    tail = result.then(
      () => undefined,
      () => undefined,
    )
    return result
  }
}
export type SerialQueue = ReturnType<typeof serialQueue>
