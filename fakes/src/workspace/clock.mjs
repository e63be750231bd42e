// The workspace's simulation clock: real time (optionally faster) for demos, or still until a test
// moves it, so scenarios can make tasks finish exactly when they want.

export function createClock({ start, mode = 'real', speed = 1, now = Date.now } = {}) {
  const origin = now()
  let offset = 0
  let paused = mode === 'manual'
  let pausedAt = origin
  const elapsed = () => ((paused ? pausedAt : now()) - origin) * speed
  return {
    get mode() {
      return paused ? 'manual' : 'real'
    },
    now() {
      return start + elapsed() + offset
    },
    advance(ms) {
      offset += Math.max(0, ms)
    },
    /** Stops or resumes the flow of real time; the simulated time stays where it is. */
    setPaused(value) {
      if (value === paused) return
      const current = elapsed()
      paused = value
      pausedAt = now()
      offset += current - elapsed()
    },
  }
}
