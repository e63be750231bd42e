/**
 * Generation counter for loads: each new load takes a ticket, and only the newest ticket may
 * apply its answer, so answers of superseded loads are dropped.
 */
export function generationCounter() {
  let current = 0
  return {
    next(): number {
      current += 1
      return current
    },
    isCurrent(ticket: number): boolean {
      return ticket === current
    },
    /** Makes every ticket handed out so far stale. */
    invalidate(): void {
      current += 1
    },
    get current(): number {
      return current
    },
  }
}
export type GenerationCounter = ReturnType<typeof generationCounter>
