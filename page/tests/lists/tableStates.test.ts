import { describe, expect, it } from 'vitest'
import { tableStates, type TableFacts } from '../../src/lists/tableStates'

const facts = (over: Partial<TableFacts>): TableFacts => ({
  loading: false,
  failed: false,
  rows: 20,
  total: 45,
  pageSize: 20,
  ...over,
})

describe('table states', () => {
  it.each([
    ['the first load', { loading: true, rows: 0, total: 0 }, 'loading', false],
    ['a reload over rows', { loading: true }, 'table', true],
    ['a failed first load', { failed: true, rows: 0, total: 0 }, 'error', false],
    ['a failed load while loading again', { loading: true, failed: true, rows: 0, total: 0 }, 'error', false],
    ['a failed later page', { failed: true, rows: 0 }, 'error', false],
    ['a failed reload over rows', { failed: true }, 'error', false],
    ['a later page loading', { loading: true, rows: 0 }, 'loading', true],
    ['nothing at all', { rows: 0, total: 0 }, 'empty', false],
    ['an empty later page of a shrunk list', { rows: 0, total: 21 }, 'table', true],
    ['one page of rows', { rows: 5, total: 5 }, 'table', true],
  ] as const)('%s shows the %s, pages %s', (_what, over, state, pages) => {
    expect(tableStates(facts(over))).toEqual({ state, showPages: pages })
  })
})
