import { describe, expect, it } from 'vitest'
import { emptyFilter, filterIsSet, leadsPageQuery, leadsQuery, type LeadsFilter } from '../../src/leads/leadsFilter'

const filter = (fields: Partial<LeadsFilter>): LeadsFilter => ({ ...emptyFilter(), ...fields })
// The native side refuses any query character outside this set.
const NATIVE_SAFE = /^[A-Za-z0-9=&%._~-]*$/

describe('leads query', () => {
  it.each([
    ['the empty filter', {}, ''],
    ['a grade and a status', { tier: 'A', status: 'needs_review' }, 'tier=A&status=needs_review'],
    [
      'every field in order',
      {
        q: 'acme',
        quadrant: 'priority',
        recontactable: true,
        country: '越南',
        contact_mined: true,
        product: 'CNC',
        has_email: true,
        task_id: 'task_1',
        status: 'sent',
        tier: 'B',
      },
      'tier=B&status=sent&task_id=task_1&product=CNC&country=%E8%B6%8A%E5%8D%97&q=acme&has_email=true&contact_mined=true&recontactable=true&quadrant=priority',
    ],
    ['a search with blanks and reserved characters', { q: "O'Neil (vn)!*" }, 'q=O%27Neil%20%28vn%29%21%2A'],
    ['Vietnamese text', { q: 'Cơ Khí' }, 'q=C%C6%A1%20Kh%C3%AD'],
    ['the unprofiled band', { quadrant: 'unprofiled' }, 'quadrant=unprofiled'],
  ])('%s', (_what, fields, query) => {
    const text = leadsQuery(filter(fields))
    expect(text).toBe(query)
    expect(text).toMatch(NATIVE_SAFE)
  })

  it('adds the facets request last, and the page after the filter', () => {
    expect(leadsQuery(filter({ tier: 'C' }), true)).toBe('tier=C&include_options=1')
    const slice = { offset: 40, limit: 20, sort: 'score', order: 'desc' } as const
    expect(leadsPageQuery(filter({ tier: 'C' }), slice)).toBe('tier=C&offset=40&limit=20&sort=score&order=desc')
    expect(leadsPageQuery(emptyFilter(), slice)).toBe('offset=40&limit=20&sort=score&order=desc')
  })

  it.each([
    [
      'an unknown status',
      { status: 'open' },
      'leadsQuery: 非法 status 过滤值 "open"（词表 rejected|needs_review|bounced|suppressed|replied|sent|in_sequence|untouched|ignored）',
    ],
    [
      'a flag that is no boolean',
      { has_email: 'yes' as unknown as boolean },
      'leadsQuery: has_email/contact_mined/recontactable 必须为 boolean',
    ],
    [
      'an unknown quadrant',
      { quadrant: 'north' },
      'leadsQuery: 非法 quadrant 过滤值 "north"（词表 priority|caution|observe|defer|unprofiled）',
    ],
  ])('refuses %s', (_what, fields, message) => {
    expect(() => leadsQuery(filter(fields))).toThrow(message)
  })

  it('counts a filter as set when any field differs from the empty one', () => {
    expect(filterIsSet(emptyFilter())).toBe(false)
    expect(filterIsSet(filter({ recontactable: true }))).toBe(true)
    expect(filterIsSet(filter({ q: 'x' }))).toBe(true)
  })
})
