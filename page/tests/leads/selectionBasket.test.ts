import { afterEach, describe, expect, it, vi } from 'vitest'
import { BASKET_KEY, basketMeta, createSelectionBasket, parseStoredBasket } from '../../src/leads/useSelectionBasket'

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial))
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  }
}

afterEach(() => vi.restoreAllMocks())

describe('selection basket', () => {
  it.each([
    ['nothing stored', null, []],
    ['no JSON', '[oops', []],
    ['no array', '{"id":"a"}', []],
    [
      'ids, objects with meta, and skipped junk',
      JSON.stringify([
        'a',
        '',
        7,
        { id: 'b', company_name: 'B 公司', status: 'sent', extra: 1, product: 3 },
        'a',
        { id: 5 },
      ]),
      [{ id: 'a' }, { id: 'b', meta: { company_name: 'B 公司', status: 'sent' } }],
    ],
  ])('reads %s', (_what, stored, expected) => {
    const entries = parseStoredBasket(stored)
    expect(entries.map((e) => (e.meta ? e : { id: e.id }))).toEqual(expected)
  })

  it('loads at most 2,000 of a stored 2,500', () => {
    const storage = memoryStorage({ [BASKET_KEY]: JSON.stringify(Array.from({ length: 2500 }, (_, i) => `c${i}`)) })
    const basket = createSelectionBasket({ storage })
    expect([basket.count.value, basket.ids.value.at(-1)]).toEqual([2000, 'c1999'])
  })

  it('updates the meta of an id already present without moving it, and stores the basket', () => {
    const storage = memoryStorage()
    const basket = createSelectionBasket({ storage })
    basket.add([{ id: 'a', meta: { company_name: 'A' } }, 'b'])
    const result = basket.add([{ id: 'a', meta: { company_name: 'A 公司', status: 'sent' } }])
    expect(result).toEqual({ added: 0, truncated: false })
    expect(basket.ids.value).toEqual(['a', 'b'])
    expect(basket.describe('a')).toEqual({ company_name: 'A 公司', status: 'sent' })
    expect(JSON.parse(storage.items.get(BASKET_KEY)!)).toEqual([
      { id: 'a', company_name: 'A 公司', status: 'sent' },
      'b',
    ])
  })

  it('stops adding at 2,000 and says so', () => {
    const basket = createSelectionBasket({ storage: null })
    expect(basket.add(Array.from({ length: 1999 }, (_, i) => `c${i}`))).toEqual({ added: 1999, truncated: false })
    expect(basket.add(['x', 'y', 'z'])).toEqual({ added: 1, truncated: true })
    expect(basket.count.value).toBe(2000)
  })

  it('toggles, removes with the meta, clears and replaces', () => {
    const basket = createSelectionBasket({ storage: null })
    basket.toggle('a')
    basket.add([{ id: 'b', meta: { company_name: 'B' } }])
    basket.toggle('a')
    expect(basket.ids.value).toEqual(['b'])
    basket.remove(['b'])
    expect([basket.count.value, basket.describe('b')]).toEqual([0, undefined])
    basket.add([{ id: 'c', meta: { company_name: 'C' } }])
    basket.replace(['d', 'd', { id: 'e', meta: { company_name: 'E' } }])
    expect([basket.ids.value, basket.describe('c'), basket.describe('e')]).toEqual([
      ['d', 'e'],
      undefined,
      { company_name: 'E' },
    ])
    basket.clear()
    expect(basket.has('d')).toBe(false)
  })

  it('keeps working in memory when storage fails', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const failing = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('full')
      },
    }
    const basket = createSelectionBasket({ storage: failing })
    basket.add(['a'])
    basket.add(['b'])
    expect(basket.ids.value).toEqual(['a', 'b'])
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      '[useSelectionBasket] 读取本地待发清单失败（降级空篮）:',
      '[useSelectionBasket] 持久化本地待发清单失败（本次仅内存态）:',
    ])
  })

  it('takes a row name always, its status when present and the rest when not empty', () => {
    expect(
      basketMeta({ company_name: 'A', status: 'untouched', product: '', task_id: 't1', product_line_id: null }),
    ).toEqual({ company_name: 'A', status: 'untouched', task_id: 't1' })
  })
})
