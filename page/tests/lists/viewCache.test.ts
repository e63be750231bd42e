import { describe, expect, it } from 'vitest'
import { createViewCache } from '../../src/lists/viewCache'
import { envelope } from './support'

const payload = (n: number) => envelope('task_board', { tasks: [], total: n })

describe('view cache', () => {
  it.each([
    ['just stored', 0, false, true],
    ['30 s old', 30_000, false, true],
    ['older than 30 s', 30_001, false, false],
    ['marked stale', 0, true, false],
  ])('an entry %s is fresh: %s', (_what, age, markStale, fresh) => {
    const cache = createViewCache('task_board')
    cache.put('offset=0', payload(1), false, 1_000)
    if (markStale) cache.markAllStale()
    expect(cache.getFresh('offset=0', 1_000 + age) !== null).toBe(fresh)
    // What is not fresh is dropped.
    expect(cache.size()).toBe(fresh ? 1 : 0)
  })

  it('keeps 100 entries, evicting the oldest when a new query comes', () => {
    const cache = createViewCache('leads_list')
    for (let i = 0; i < 100; i += 1) cache.put(`q${i}`, payload(i), false, 10_000 + (i === 0 ? 50 : i))
    cache.put('q5', payload(5), false, 20_000) // an existing key replaces, nothing is evicted
    expect(cache.size()).toBe(100)
    cache.put('new', payload(100), false, 20_001)
    expect(cache.size()).toBe(100)
    // q1 had the smallest time (q0 was stored at +50).
    expect(cache.getFresh('q1', 20_001)).toBeNull()
    expect(cache.getFresh('q0', 20_001)).not.toBeNull()
    expect(cache.getFresh('new', 20_001)?.data).toEqual({ tasks: [], total: 100 })
  })

  it('invalidates one query or all', () => {
    const cache = createViewCache('leads_list')
    cache.put('a', payload(1), false, 0)
    cache.put('b', payload(2), false, 0)
    cache.invalidate('a')
    expect([cache.getFresh('a', 0), cache.getFresh('b', 0)?.data]).toEqual([null, { tasks: [], total: 2 }])
    cache.invalidate()
    expect(cache.size()).toBe(0)
  })
})
