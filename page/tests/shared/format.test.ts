import { describe, expect, it } from 'vitest'
import { formatTimestamp, localDay } from '../../src/shared/format/dates'
import { formatAmount } from '../../src/shared/format/numbers'

describe('formatting', () => {
  it.each([
    [1234.567, '1,234.56'],
    [0.29, '0.29'],
    [19.999, '19.99'],
    [100, '100'],
    [0.5, '0.5'],
    [0.009, '0'],
    [-2.345, '-2.34'],
    [1e-7, '0'],
  ])('cuts %s to %s', (value, text) => {
    expect(formatAmount(value)).toBe(text)
  })

  it('shows a timestamp as local date and time of day, and keeps a text that is no time', () => {
    const at = new Date(2027, 2, 7, 8, 5, 9).toISOString()
    expect(formatTimestamp(at)).toBe('2027-03-07 08:05:09')
    expect(formatTimestamp('yesterday')).toBe('yesterday')
  })

  it('pads the day', () => {
    expect(localDay(new Date(2027, 0, 5))).toBe('2027-01-05')
  })
})
