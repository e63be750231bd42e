import { afterEach, describe, expect, it, vi } from 'vitest'
import { h, nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import DataTable from '../../src/lists/DataTable.vue'
import TableView from '../../src/lists/TableView.vue'
import RefreshButton from '../../src/lists/RefreshButton.vue'
import NewResultsChip from '../../src/lists/NewResultsChip.vue'
import { columnWidths, type Column } from '../../src/lists/tableTypes'

interface Row {
  id: string
  name: string | null
  score: number | null
}
const rows: Row[] = [
  { id: 'a', name: 'Alpha', score: 80 },
  { id: 'b', name: '', score: null },
  { id: 'c', name: 'Gamma', score: 61.5 },
]
const columns: Column<Row>[] = [
  { key: 'name', label: '公司', minWidth: 140, sortable: true, defaultOrder: 'asc', value: (r) => r.name },
  { key: 'score', label: '评分', width: 64, align: 'right', sortable: true, value: (r) => r.score },
  { key: 'note', label: '备注', width: 100, value: (r) => r.id, cellTitle: (r) => (r.id === 'a' ? '第一条' : '') },
]

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

function table(props: Record<string, unknown> = {}, slots = {}) {
  // The generic component's props are checked in the page; here the table is driven with plain rows.
  const options = {
    props: { columns, rows, getRowId: (r: Row) => r.id, caption: '测试表', ...props },
    slots,
    attachTo: document.body,
  }
  wrapper = mount(DataTable as unknown as Parameters<typeof mount>[0], options as Parameters<typeof mount>[1])
  return wrapper
}

const cells = (w: VueWrapper, row: number) => w.findAll('tbody tr[data-row-id]')[row]!.findAll('td')

describe('DataTable', () => {
  it('is at least as wide as its columns, plus the check column when selectable', () => {
    expect(table().find('table').attributes('style')).toContain('min-width: 304px')
    wrapper!.unmount()
    expect(table({ selectable: true }).find('table').attributes('style')).toContain('min-width: 340px')
  })

  it('shows "—" for empty values and, on hover, the cell text or the column rule as tooltip', async () => {
    const w = table()
    expect(cells(w, 1).map((c) => c.text())).toEqual(['—', '—', 'b'])
    // Drawing sets no tooltip; the pointer reaching a cell (or anything inside it) does.
    expect(w.findAll('td[title]')).toHaveLength(0)
    for (const cell of cells(w, 0)) await cell.trigger('mouseover')
    expect(cells(w, 0).map((c) => c.attributes('title'))).toEqual(['Alpha', '80', '第一条'])
    await cells(w, 1)[2]!.trigger('mouseover')
    expect(cells(w, 1)[2]!.attributes('title')).toBeUndefined()
    // A kept cell whose row changed since shows the new text.
    await w.setProps({ rows: [{ ...rows[0]!, name: 'Alpha 2' }, rows[1], rows[2]] })
    await cells(w, 0)[0]!.trigger('mouseover')
    expect(cells(w, 0)[0]!.attributes('title')).toBe('Alpha 2')
  })

  it.each([
    ['flips the sorted column', { key: 'score', order: 'desc' }, 1, { key: 'score', order: 'asc' }],
    ['starts another column at its first order', { key: 'score', order: 'desc' }, 0, { key: 'name', order: 'asc' }],
    ['starts a column without one descending', { key: 'name', order: 'asc' }, 1, { key: 'score', order: 'desc' }],
  ])('%s', async (_what, sort, column, expected) => {
    const w = table({ sort })
    await w.findAll('th .sort-button')[column]!.trigger('click')
    expect(w.emitted('sort-change')).toEqual([[expected]])
  })

  it('marks the sorted column for assistive technology', () => {
    const w = table({ sort: { key: 'score', order: 'asc' } })
    expect(w.findAll('thead th').map((th) => th.attributes('aria-sort'))).toEqual([undefined, 'ascending', undefined])
  })

  it('checks the page or one row, and a click in the check cell opens nothing', async () => {
    const w = table({ selectable: true, checkedIds: new Set(['a']) })
    const all = w.find('input[aria-label="勾选本页全部线索"]')
    expect((all.element as HTMLInputElement).indeterminate).toBe(true)
    await all.trigger('click')
    expect(w.emitted('page-check')).toEqual([[{ ids: ['a', 'b', 'c'], checked: true }]])
    await w.findAll('input[aria-label="勾选该行加入选择"]')[0]!.trigger('click')
    await w.findAll('td.check-cell')[1]!.trigger('click')
    expect(w.emitted('row-check')).toEqual([[{ id: 'a', checked: false }], [{ id: 'b', checked: true }]])
    expect(w.emitted('row-click')).toBeUndefined()
    await w.setProps({ checkedIds: new Set(['a', 'b', 'c']) })
    await w.find('input[aria-label="勾选本页全部线索"]').trigger('click')
    expect(w.emitted('page-check')![1]).toEqual([{ ids: ['a', 'b', 'c'], checked: false }])
  })

  it('opens a row by click, Enter or Space, but not by keys from a button inside it', async () => {
    const w = table({}, { 'cell-note': () => h('button', { type: 'button', class: 'inner' }, '操作') })
    const row = w.findAll('tbody tr[data-row-id]')[2]!
    await row.trigger('click')
    await row.trigger('keydown', { key: 'Enter' })
    await row.trigger('keydown', { key: ' ' })
    await row.find('button.inner').trigger('keydown', { key: 'Enter' })
    expect(w.emitted('row-click')).toHaveLength(3)
    expect(w.emitted('row-click')!.every(([r]) => (r as Row).id === 'c')).toBe(true)
  })

  it('shows group headers over all columns, and marks the selected and pulsing rows', () => {
    const w = table({
      selectable: true,
      selectedId: 'c',
      pulseIds: new Set(['a']),
      groups: [
        { label: '全维评分', rows: [rows[0]] },
        { label: '粗筛评分', rows: [rows[1], rows[2]] },
      ],
    })
    const headers = w.findAll('tr.group-row th')
    expect(headers.map((th) => [th.text(), th.attributes('colspan')])).toEqual([
      ['全维评分', '4'],
      ['粗筛评分', '4'],
    ])
    const classes = w.findAll('tbody tr[data-row-id]').map((tr) => [tr.attributes('data-row-id'), tr.classes()])
    expect(classes).toEqual([
      ['a', ['pulse']],
      ['b', []],
      ['c', ['selected']],
    ])
  })
})

describe('row elements', () => {
  const page2: Row[] = [
    { id: 'd', name: 'Delta', score: 70 },
    { id: 'e', name: 'Epsilon', score: 65 },
  ]
  const trs = (w: VueWrapper) => w.findAll('tbody tr[data-row-id]').map((tr) => tr.element as HTMLElement)

  it("are taken over in order by a page of other rows, with the new rows' texts, boxes and no old tooltip", async () => {
    const w = table({ selectable: true, checkedIds: new Set(['a']) })
    const before = trs(w)
    await cells(w, 0)[1]!.trigger('mouseover')
    expect(cells(w, 0)[1]!.attributes('title')).toBe('Alpha')
    await w.setProps({ rows: page2, checkedIds: new Set(['e']) })
    expect(trs(w)).toEqual(before.slice(0, 2))
    expect(w.findAll('tbody tr[data-row-id]').map((tr) => tr.attributes('data-row-id'))).toEqual(['d', 'e'])
    expect(cells(w, 0).map((c) => c.text())).toEqual(['', 'Delta', '70', 'd'])
    expect(w.findAll('td[title]')).toHaveLength(0)
    const boxes = w.findAll<HTMLInputElement>('input[aria-label="勾选该行加入选择"]').map((b) => b.element.checked)
    expect(boxes).toEqual([false, true])
  })

  it('stay with their rows while any row stays; arrivals get elements of their own', async () => {
    const w = table()
    const [a, , c] = trs(w)
    await w.setProps({ rows: [page2[0], rows[2], rows[0]] })
    const after = trs(w)
    expect(after[1]).toBe(c)
    expect(after[2]).toBe(a)
    // The element that showed the departed row b is not handed to the arrival d.
    expect(after[0]!.isConnected).toBe(true)
    expect(after[0]!.dataset.rowId).toBe('d')
    expect(after.slice(1)).not.toContain(after[0])
    await w.setProps({ rows: [rows[2]] })
    expect(trs(w)).toEqual([c])
  })
})

describe('column widths', () => {
  const shared = [{ minWidth: 150, grow: 2 }, { width: 60 }, { minWidth: 40 }, { minWidth: 40 }]
  it.each([
    ['an unknown box: the fixed columns only', shared, null, [null, 60, null, null]],
    ['the rest shared by weight', shared, 460, [200, 60, 100, 100]],
    ['a column held at its minimum leaves less to the others', shared, 330, [150, 60, 60, 60]],
    ['a box narrower than the minimums keeps them', shared, 100, [150, 60, 40, 40]],
    // Shares 70, 70, 140: the first holds at 120, which leaves the second 53 and holds it too.
    ['one column held can hold the next', [{ minWidth: 120 }, { minWidth: 65 }, { grow: 2 }], 280, [120, 65, 95]],
  ])('%s', (_what, columns, available, expected) => {
    expect(columnWidths(columns, available)).toEqual(expected)
  })

  it('follow the box, and a hidden box (width 0) keeps them for when it shows again', async () => {
    let report: ResizeObserverCallback = () => undefined
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          report = callback
        }
        observe() {}
        disconnect() {}
      },
    )
    const w = table()
    const resize = async (width: number) => {
      report([{ contentRect: { width } } as ResizeObserverEntry], {} as ResizeObserver)
      await nextTick()
      return w.findAll('col').map((col) => col.attributes('style') ?? '')
    }
    const shown = await resize(404)
    expect(shown).toEqual(['width: 240px;', 'width: 64px;', 'width: 100px;'])
    expect(await resize(0)).toEqual(shown)
  })
})

describe('rows of an earlier query', () => {
  it('are marked busy and dimmed while the newer one loads', async () => {
    const w = table()
    expect(w.find('table').attributes('aria-busy')).toBeUndefined()
    await w.setProps({ busy: true })
    expect([w.find('table').attributes('aria-busy'), w.find('table').classes()]).toEqual([
      'true',
      ['data-table', 'busy'],
    ])
  })
})

describe('refresh button and new-results chip', () => {
  it('names its state and refreshes only when idle', async () => {
    wrapper = mount(RefreshButton, { props: { loading: true } })
    const button = wrapper.find('button')
    expect([button.attributes('aria-label'), button.attributes('disabled')]).toEqual(['刷新中', ''])
    await wrapper.setProps({ loading: false })
    expect(button.attributes('aria-label')).toBe('刷新')
    await button.trigger('click')
    expect(wrapper.emitted('refresh')).toHaveLength(1)
  })

  it('offers the way back to page 1 only when visible', async () => {
    wrapper = mount(NewResultsChip, { props: { visible: false } })
    expect(wrapper.find('button').exists()).toBe(false)
    await wrapper.setProps({ visible: true })
    await wrapper.find('button').trigger('click')
    expect([wrapper.text(), wrapper.emitted('goto-first')]).toEqual(['有新结果——回到第 1 页查看', [[]]])
  })
})

describe("what takes the table's place", () => {
  it.each([
    ['the instead slot when told so', { instead: true }, true, '图表'],
    ['the rows when told not to, though the slot is given', { instead: false }, true, '行'],
    ['the instead slot when given, untold', {}, true, '图表'],
    ['the rows without the slot', {}, false, '行'],
  ])('shows %s', (_what, props, withSlot, shown) => {
    const slots = { default: () => h('p', '行'), ...(withSlot ? { instead: () => h('p', '图表') } : {}) }
    wrapper = mount(TableView, { props: { state: 'table', ...props }, slots })
    expect(wrapper.findAll('p').map((p) => p.text())).toEqual([shown])
  })
})
