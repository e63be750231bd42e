// The poller gives a task 15 minutes of time that passed on this machine, whatever the wall clock
// does meanwhile: set forward, it must not end a task just followed; set back, it must not follow one
// for ever.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createRunPoller, POLL_INTERVAL_MS } from '../../src/shared/runPoller'

const MINUTE = 60_000

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

/** Follows one task whose every poll asks for the next; answers how many polls ran and whether it gave up. */
function followForever() {
  const seen = { polls: 0, gaveUp: false }
  const poller = createRunPoller(async () => {
    seen.polls += 1
    if (!poller.next()) seen.gaveUp = true
  })
  poller.follow('t1')
  return seen
}

describe('the poll clock', () => {
  it.each([
    ['set forward 20 minutes', 20 * MINUTE, POLL_INTERVAL_MS * 5, false],
    ['set back 20 minutes', -20 * MINUTE, 15 * MINUTE + POLL_INTERVAL_MS * 2, true],
  ])('with the wall clock %s, measures the time that passed', async (_name, jump, then, gaveUp) => {
    const seen = followForever()
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    vi.setSystemTime(Date.now() + jump)
    await vi.advanceTimersByTimeAsync(then)
    expect(seen.gaveUp).toBe(gaveUp)
    if (!gaveUp) expect(seen.polls).toBe(6)
  })
})
