import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, shallowRef, type EffectScope } from 'vue'
import { useStableRows } from '../../src/lists/useStableRows'
import { usePulseIds } from '../../src/lists/usePulseIds'
import { useNewResultsChip } from '../../src/lists/useNewResultsChip'

interface Row {
  id: string
  v?: number
}
const rowsOf = (...ids: string[]) => ids.map((id) => ({ id }))
const idsOf = (rows: readonly Row[]) => rows.map((r) => r.id)

let scope: EffectScope
beforeEach(() => {
  vi.useFakeTimers()
  scope = effectScope(true)
})
afterEach(() => {
  scope.stop()
  vi.useRealTimers()
})

function setup(initial: Row[], page = 1) {
  const rows = shallowRef<readonly Row[]>(initial)
  const pageRef = ref(page)
  const viewKey = ref('q1')
  const stable = scope.run(() => useStableRows(rows, (r: Row) => r.id, pageRef, 2_000, { viewKey }))!
  const pulse = scope.run(() => usePulseIds(stable.displayRows, (r: Row) => r.id, { viewKey }))!
  const set = async (next: Row[]) => {
    rows.value = next
    await nextTick()
  }
  return { rows, page: pageRef, viewKey, stable, pulse, set }
}

describe('stable rows', () => {
  it('shows new rows at once while the user is elsewhere', async () => {
    const t = setup(rowsOf('a', 'b'), 2)
    await t.set(rowsOf('n', 'a', 'b'))
    expect(idsOf(t.stable.displayRows.value)).toEqual(['n', 'a', 'b'])
    expect(t.stable.pendingArrival.value).toBe(false)
  })

  it.each([
    ['pointing at the table', (s: ReturnType<typeof setup>['stable']) => s.noteHoverEnter()],
    ['working with focus inside', (s: ReturnType<typeof setup>['stable']) => s.noteFocusEnter()],
    ['having just checked a row', (s: ReturnType<typeof setup>['stable']) => s.noteInteraction()],
  ])('while %s, a new row on page 2 waits 2 s and raises the chip', async (_what, interact) => {
    const t = setup(rowsOf('a', 'b', 'c'), 2)
    interact(t.stable)
    await t.set(rowsOf('n', 'a', 'c'))
    // Old rows stay in their places; the gone one leaves, the new one waits.
    expect(idsOf(t.stable.displayRows.value)).toEqual(['a', 'c'])
    expect(t.stable.pendingArrival.value).toBe(true)
    const chip = useNewResultsChip(t.stable.pendingArrival, t.page, () => undefined)
    expect(chip.visible.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1_999)
    expect(idsOf(t.stable.displayRows.value)).toEqual(['a', 'c'])
    await vi.advanceTimersByTimeAsync(1)
    expect(idsOf(t.stable.displayRows.value)).toEqual(['n', 'a', 'c'])
    expect(t.stable.pendingArrival.value).toBe(false)
  })

  it('counts a check as interaction for 2 s only', async () => {
    const t = setup(rowsOf('a'), 1)
    t.stable.noteInteraction()
    await vi.advanceTimersByTimeAsync(2_000)
    await t.set(rowsOf('n', 'a'))
    expect(idsOf(t.stable.displayRows.value)).toEqual(['n', 'a'])
  })

  it('updates content in place without waiting, and pulses the changed row for 1 s', async () => {
    const t = setup(
      [
        { id: 'a', v: 1 },
        { id: 'b', v: 1 },
      ],
      1,
    )
    t.stable.noteHoverEnter()
    await t.set([
      { id: 'a', v: 1 },
      { id: 'b', v: 2 },
    ])
    expect(t.stable.displayRows.value).toEqual([
      { id: 'a', v: 1 },
      { id: 'b', v: 2 },
    ])
    await nextTick()
    expect([...t.pulse.value]).toEqual(['b'])
    await vi.advanceTimersByTimeAsync(1_000)
    expect(t.pulse.value.size).toBe(0)
  })

  it('holds a new order for 2 s without raising the chip when nothing is new', async () => {
    const t = setup(rowsOf('a', 'b', 'c'), 2)
    t.stable.noteHoverEnter()
    await t.set(rowsOf('c', 'a', 'b'))
    expect(idsOf(t.stable.displayRows.value)).toEqual(['a', 'b', 'c'])
    expect(t.stable.pendingArrival.value).toBe(false)
    await vi.advanceTimersByTimeAsync(2_000)
    expect(idsOf(t.stable.displayRows.value)).toEqual(['c', 'a', 'b'])
  })

  it('never raises the chip on page 1', async () => {
    const t = setup(rowsOf('a'), 1)
    t.stable.noteHoverEnter()
    await t.set(rowsOf('n', 'a'))
    expect(t.stable.pendingArrival.value).toBe(false)
  })

  it('shows the rows of another page, filter or sort at once, even while pointed at', async () => {
    const t = setup(rowsOf('a', 'b'), 1)
    t.stable.noteHoverEnter()
    t.viewKey.value = 'q2'
    await t.set(rowsOf('x', 'y'))
    expect(idsOf(t.stable.displayRows.value)).toEqual(['x', 'y'])
    await nextTick()
    expect(t.pulse.value.size).toBe(0)
  })

  it('restarts the hold on every held change, and stop drops what waits', async () => {
    const t = setup(rowsOf('a'), 2)
    t.stable.noteHoverEnter()
    await t.set(rowsOf('n1', 'a'))
    await vi.advanceTimersByTimeAsync(1_500)
    await t.set(rowsOf('n2', 'n1', 'a'))
    await vi.advanceTimersByTimeAsync(1_500)
    expect(idsOf(t.stable.displayRows.value)).toEqual(['a'])
    t.stable.stop()
    await vi.advanceTimersByTimeAsync(5_000)
    expect(idsOf(t.stable.displayRows.value)).toEqual(['a'])
  })
})

describe('pulse', () => {
  it('never pulses the first rows, pulses new and changed rows, and ignores rows without id', async () => {
    const rows = shallowRef<readonly Row[]>([])
    const pulse = scope.run(() => usePulseIds(rows, (r: Row) => r.id))!
    rows.value = [
      { id: 'a', v: 1 },
      { id: '', v: 1 },
    ]
    await nextTick()
    expect(pulse.value.size).toBe(0)
    rows.value = [{ id: 'a', v: 2 }, { id: 'b' }, { id: '', v: 2 }]
    await nextTick()
    expect([...pulse.value].sort()).toEqual(['a', 'b'])
  })
})
