import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import SyncHealthNotice from '../../src/components/SyncHealthNotice.vue'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('SyncHealthNotice', () => {
  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])('lagging %s, pending %s: shown %s', (lagging, syncPending, shown) => {
    const w = mount(SyncHealthNotice, { props: { lagging, syncPending } })
    expect(w.find('.sync-notice').exists()).toBe(shown)
  })

  it('announces at most once per 5 s and defers a change inside the interval to its end', async () => {
    const w = mount(SyncHealthNotice, { props: { lagging: true, syncPending: false } })
    const live = () => w.find('[aria-live="polite"]').text()
    await w.setProps({ syncPending: true })
    expect(live()).toBe('任务已完成，正在同步')
    await vi.advanceTimersByTimeAsync(1_000)
    await w.setProps({ syncPending: false })
    await w.setProps({ syncPending: true })
    await w.setProps({ syncPending: false })
    expect(live()).toBe('任务已完成，正在同步')
    await vi.advanceTimersByTimeAsync(4_000)
    expect(live()).toBe('同步完成，数据已更新')
  })
})
