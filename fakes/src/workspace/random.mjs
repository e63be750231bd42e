// A small seeded generator: the same seed always makes the same workspace.

/** mulberry32: 32-bit state, good enough spread for test data, and fast. */
export function seededRandom(seed) {
  let state = hashText(String(seed)) >>> 0
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0
    let t = state
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  const random = {
    next,
    /** An integer from min to max, both included. */
    int(min, max) {
      return min + Math.floor(next() * (max - min + 1))
    },
    chance(probability) {
      return next() < probability
    },
    pick(list) {
      return list[Math.floor(next() * list.length)]
    },
    /** Picks by weight from [[value, weight], ...]. */
    weighted(entries) {
      const total = entries.reduce((sum, [, w]) => sum + w, 0)
      let roll = next() * total
      for (const [value, weight] of entries) {
        roll -= weight
        if (roll < 0) return value
      }
      return entries[entries.length - 1][0]
    },
    /** A rounded normal-ish value (mean of three draws) between min and max. */
    around(min, max) {
      return min + ((next() + next() + next()) / 3) * (max - min)
    },
    /** An independent generator for one object, so its fate does not depend on what was drawn before. */
    fork(label) {
      return seededRandom(`${seed}/${label}`)
    },
  }
  return random
}

/** FNV-1a over the UTF-16 code units. */
export function hashText(text) {
  let hash = 2166136261
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i)
    hash = Math.imul(hash, 16777619)
  }
  return hash >>> 0
}
