import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { BASKET_CAP, basketMeta, createSelectionBasket } from '../../../src/leads/basket/useSelectionBasket'
import {
  isIgnorable,
  resolveBasketTargets,
  selectAllLeads,
  unresolvableNote,
} from '../../../src/leads/basket/basketTargets'
import { useBasketFill } from '../../../src/leads/basket/useBasketFill'
import { useSelectionBasket } from '../../../src/leads/basket/useSelectionBasket'
import { emptyFilter } from '../../../src/leads/leadsFilter'

function memoryStorage(initial: string | null = null) {
  let value = initial
  return {
    getItem: vi.fn(() => value),
    setItem: vi.fn((_key: string, next: string) => {
      value = next
    }),
    get value() {
      return value
    },
  }
}

const KEY = 'quon.leads.selection-basket.v1'

describe('reading the stored basket', () => {
  it.each([
    ['nothing stored', null, []],
    ['text that is not JSON', '[oops', []],
    ['JSON that is not a list', '{"ids":["a"]}', []],
    [
      'ids, objects, blanks, duplicates and junk',
      JSON.stringify([
        'a',
        '',
        { id: 'b', company_name: 'B', status: 3, product: 'lathe' },
        { id: '' },
        { x: 1 },
        'a',
        5,
      ]),
      ['a', 'b'],
    ],
  ])('%s gives %j', (_name, stored, ids) => {
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage(stored) })
    expect(basket.ids.value).toEqual(ids)
  })

  it('keeps only the text meta of an object entry', () => {
    const stored = JSON.stringify([{ id: 'b', company_name: 'B', status: 3, product: 'lathe', extra: 'x' }])
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage(stored) })
    expect(basket.describe('b')).toEqual({ company_name: 'B', product: 'lathe' })
  })

  it('loads 2,000 of 2,500 stored ids', () => {
    const stored = JSON.stringify(Array.from({ length: 2_500 }, (_, i) => `c${i}`))
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage(stored) })
    expect([basket.count.value, basket.ids.value.at(-1)]).toEqual([2_000, 'c1999'])
  })

  it('starts empty, saying so, when the storage cannot be read', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const storage = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: vi.fn(),
    }
    expect(createSelectionBasket({ key: KEY, storage }).count.value).toBe(0)
    expect(error.mock.calls[0]?.[0]).toBe('[useSelectionBasket] 读取本地待发清单失败（降级空篮）:')
  })
})

describe('changing the basket', () => {
  it('writes entries with meta as objects and the others as plain ids, in order', () => {
    const storage = memoryStorage()
    const basket = createSelectionBasket({ key: KEY, storage })
    basket.add([{ id: 'a', meta: { company_name: 'A', status: 'untouched' } }, 'b'])
    expect(JSON.parse(storage.value!)).toEqual([{ id: 'a', company_name: 'A', status: 'untouched' }, 'b'])
  })

  it('updates the meta of an id already held without moving it', () => {
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage() })
    basket.add(['a', 'b'])
    const answer = basket.add([{ id: 'a', meta: { company_name: 'A2' } }])
    expect([basket.ids.value, basket.describe('a'), answer]).toEqual([
      ['a', 'b'],
      { company_name: 'A2' },
      { added: 0, truncated: false },
    ])
  })

  it('stops at the cap and says it was cut', () => {
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage() })
    basket.add(Array.from({ length: BASKET_CAP - 1 }, (_, i) => `c${i}`))
    expect(basket.add(['x', 'y', 'z'])).toEqual({ added: 1, truncated: true })
    expect(basket.count.value).toBe(BASKET_CAP)
  })

  it('keeps working in memory once a write fails, and tries no more writes', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const storage = {
      getItem: () => null,
      setItem: vi.fn(() => {
        throw new Error('quota')
      }),
    }
    const basket = createSelectionBasket({ key: KEY, storage })
    basket.add(['a'])
    basket.toggle('b')
    expect(basket.ids.value).toEqual(['a', 'b'])
    expect(storage.setItem).toHaveBeenCalledTimes(1)
    expect(error.mock.calls[0]?.[0]).toBe('[useSelectionBasket] 持久化本地待发清单失败（本次仅内存态）:')
  })

  it('toggles, and removes an id with its meta', () => {
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage() })
    basket.toggle('a')
    basket.add([{ id: 'b', meta: { company_name: 'B' } }])
    basket.toggle('a')
    expect(basket.ids.value).toEqual(['b'])
    basket.remove(['b'])
    expect([basket.count.value, basket.describe('b')]).toEqual([0, undefined])
    basket.add(['c'])
    basket.clear()
    expect(basket.has('c')).toBe(false)
  })

  it('takes a row name always, its status when present and the rest when not empty', () => {
    expect(
      basketMeta({ company_name: 'A', status: 'untouched', product: '', task_id: 't1', product_line_id: null }),
    ).toEqual({ company_name: 'A', status: 'untouched', task_id: 't1' })
  })

  it('replaces the whole basket, dropping the old meta', () => {
    const basket = createSelectionBasket({ key: KEY, storage: memoryStorage() })
    basket.add([{ id: 'a', meta: { company_name: 'A' } }])
    basket.replace(['a', 'b', 'a'])
    expect([basket.ids.value, basket.describe('a')]).toEqual([['a', 'b'], undefined])
  })
})

describe('basket targets', () => {
  const meta: Record<string, { company_name?: string; status?: string }> = {
    a: { company_name: 'A snapshot', status: 'untouched' },
    b: { status: 'needs_review' },
    c: {},
  }
  const basket = { ids: ['a', 'b', 'c', 'd'], describe: (id: string) => meta[id] }

  it('names each entry from its page row, else its snapshot, and reports the nameless', () => {
    const { targets, unresolvableIds } = resolveBasketTargets(basket, [
      { company_id: 'a', company_name: 'A on page' },
      { company_id: 'c', company_name: 'C on page' },
    ])
    expect(targets.map((t) => [t.company_id, t.company_name, t.row !== null])).toEqual([
      ['a', 'A on page', true],
      ['c', 'C on page', true],
    ])
    expect(unresolvableIds).toEqual(['b', 'd'])
    expect(unresolvableNote(2)).toBe('2 条待发清单条目缺少公司名快照，已跳过（重新勾选该行后可再试）')
  })

  it.each([
    [{ status: 'untouched' }, true],
    [{ status: 'needs_review' }, true],
    [{ status: 'in_sequence' }, false],
    [{}, false],
    [undefined, false],
  ])('an entry %j is ignorable: %s', (entryMeta, ignorable) => {
    expect(isIgnorable(entryMeta)).toBe(ignorable)
  })
})

describe('select-all', () => {
  const answer = (n: number, total: number) => ({
    company_ids: Array.from({ length: n }, (_, i) => `c${i}`),
    rows: Array.from({ length: n }, (_, i) => ({
      company_id: `c${i}`,
      company_name: `C${i}`,
      status: 'untouched',
      product: 'lathe',
    })),
    total,
    truncated: total > n,
  })

  it.each([
    ['all 30 of 30', answer(30, 30), 2_000, 30, false],
    ['2,000 of 2,001', answer(2_000, 2_001), 2_000, 2_000, true],
    ['the top 100 of 300', answer(300, 300), 100, 100, true],
    ['a limit below one as one', answer(5, 5), 0.4, 1, true],
  ])('takes %s', async (_name, body, limit, taken, truncated) => {
    const getData = vi.fn(async () => body)
    const result = await selectAllLeads({ ...emptyFilter(), tier: 'A' }, limit, { getData })
    expect([result.ids.length, result.rows.length, result.truncated]).toEqual([taken, taken, truncated])
    expect(getData).toHaveBeenCalledWith('/api/v1/workspace/leads/select-all?tier=A')
  })

  it('asks without a query for the empty filter and names a mismatch', async () => {
    const getData = vi.fn(async () => ({ company_ids: [] }))
    await expect(selectAllLeads(emptyFilter(), 2_000, { getData })).rejects.toThrow(/^select-all 数据结构不匹配: /)
    expect(getData).toHaveBeenCalledWith('/api/v1/workspace/leads/select-all')
  })
})

describe('the select-all and top-N notes', () => {
  const ids = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`)
  const selection = (chosen: string[], total: number) => ({
    ids: chosen,
    rows: chosen.map((id) => ({ task_id: '', company_id: id, company_name: id, status: 'untouched', product: '' })),
    total,
    truncated: total > chosen.length,
  })

  it.each([
    ['all 30 matches into room', [], 'all', selection(ids('m', 30), 30), ['已把匹配的 30 条加入待发清单', 'info']],
    [
      'matches over the service cut',
      [],
      'all',
      selection(ids('m', 2_000), 2_300),
      ['匹配 2300 条超过上限——已选入前 2000 条', 'warn'],
    ],
    [
      '30 matches into a basket with room for 10',
      ids('x', 1_990),
      'all',
      selection(ids('m', 30), 30),
      ['待发清单已达上限 2000 条——本次选入 10 条，另有 20 条未能加入', 'warn'],
    ],
    [
      '30 matches, 5 held already, into room for 10',
      [...ids('x', 1_985), ...ids('m', 5)],
      'all',
      selection(ids('m', 30), 30),
      ['待发清单已达上限 2000 条——本次选入 15 条，另有 15 条未能加入', 'warn'],
    ],
    ['the top 100 into room', [], 'top', selection(ids('m', 100), 300), ['已按评分选入前 100 条', 'info']],
    [
      'the top 100 into room for 40',
      ids('x', 1_960),
      'top',
      selection(ids('m', 100), 300),
      ['待发清单已达上限 2000 条——本次选入 40 条，另有 60 条未能加入', 'warn'],
    ],
  ] as const)('%s', async (_name, held, shortcut, answer, note) => {
    const basket = useSelectionBasket()
    basket.replace([...held])
    const notify = vi.fn()
    const fill = useBasketFill(ref(emptyFilter()), notify, {
      count: vi.fn(async () => answer.total),
      select: vi.fn(async () => answer),
    })
    await (shortcut === 'all' ? fill.selectAll() : fill.selectTop())
    expect(notify.mock.calls).toEqual([note])
    expect(basket.count.value).toBe(Math.min(2_000, new Set([...held, ...answer.ids]).size))
  })
})
