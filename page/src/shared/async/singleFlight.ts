/**
 * Runs one operation at a time: a caller that arrives while it runs joins the running promise;
 * a caller after it has settled starts a new run.
 */
export function singleFlight<T, A extends unknown[] = []>(run: (...args: A) => Promise<T>) {
  let running: Promise<T> | null = null
  const call = (...args: A): Promise<T> => {
    if (running) return running
    const attempt = (async () => {
      try {
        return await run(...args)
      } finally {
        running = null
      }
    })()
    running = attempt
    return attempt
  }
  // A live getter: Object.assign would copy its value once.
  Object.defineProperty(call, 'inFlight', { get: () => running !== null })
  return call as typeof call & { readonly inFlight: boolean }
}
