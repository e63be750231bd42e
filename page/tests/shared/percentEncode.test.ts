import { describe, expect, it } from 'vitest'
import { buildQuery, percentEncode } from '../../src/shared/percentEncode'

describe('percentEncode', () => {
  it.each([
    ['AZaz09-._~', 'AZaz09-._~'],
    ['a b', 'a%20b'],
    ['a+b=c&d', 'a%2Bb%3Dc%26d'],
    ['/?#%', '%2F%3F%23%25'],
    ['越南', '%E8%B6%8A%E5%8D%97'],
    ["!*'()", '%21%2A%27%28%29'],
    ['😀', '%F0%9F%98%80'],
  ])('%s → %s', (raw, encoded) => {
    expect(percentEncode(raw)).toBe(encoded)
  })

  it('builds a query from the given values only', () => {
    expect(buildQuery({ market: '越南', page: 2, task_id: null, q: undefined, strict: false })).toBe(
      'market=%E8%B6%8A%E5%8D%97&page=2&strict=false',
    )
  })
})
