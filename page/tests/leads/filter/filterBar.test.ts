import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref, shallowRef } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import SearchSelect from '../../../src/components/SearchSelect.vue'
import LeadsFilterBar from '../../../src/leads/filter/LeadsFilterBar.vue'
import { emptyFilter, type LeadsFilter } from '../../../src/leads/leadsFilter'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

const items = Array.from({ length: 30 }, (_, i) => ({ value: `t${i}`, label: `任务 ${i}` }))

function select(props: Record<string, unknown> = {}) {
  wrapper = mount(SearchSelect, {
    props: {
      modelValue: '',
      items,
      placeholder: '全部任务',
      searchPlaceholder: '搜索产品或市场',
      emptyText: '无匹配任务',
      errorText: '任务选项加载失败',
      ...props,
    },
    attachTo: document.body,
  })
  return wrapper
}

const composingEnter = () => new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })

describe('SearchSelect', () => {
  it('shows the chosen label, the raw value of an unknown option, or the placeholder', async () => {
    const w = select({ modelValue: 't3' })
    expect(w.find('.trigger-text').text()).toBe('任务 3')
    await w.setProps({ modelValue: 'task_gone' })
    expect(w.find('.trigger-text').text()).toBe('task_gone')
    await w.setProps({ modelValue: '' })
    expect(w.find('.trigger-text').text()).toBe('全部任务')
  })

  it('asks for options when opened empty, highlights the chosen option and focuses the search', async () => {
    const w = select({ items: [] })
    await w.find('.trigger').trigger('keydown', { key: 'ArrowDown' })
    await nextTick()
    expect(w.emitted('search')).toEqual([['']])
    expect(document.activeElement).toBe(w.find('input').element)
    expect(w.text()).toContain('无匹配任务')
    w.unmount()
    const chosen = select({ modelValue: 't4' })
    await chosen.find('.trigger').trigger('click')
    expect(chosen.find('[role="option"].highlighted').text()).toBe('任务 4')
    expect(chosen.emitted('search')).toBeUndefined()
  })

  it('sends one search with the final text after 300 ms of quiet', async () => {
    vi.useFakeTimers()
    const w = select()
    await w.find('.trigger').trigger('click')
    const input = w.find('input')
    for (const text of ['a', 'ab', 'abc', 'ab', 'a', '']) await input.setValue(text)
    await vi.advanceTimersByTimeAsync(299)
    expect(w.emitted('search')).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(w.emitted('search')).toEqual([['']])
  })

  it('moves the highlight with the arrows and picks with Enter, but not while an input method composes', async () => {
    const w = select()
    await w.find('.trigger').trigger('click')
    const input = w.find('input')
    await input.trigger('keydown', { key: 'ArrowDown' })
    await input.trigger('keydown', { key: 'ArrowDown' })
    await input.trigger('keydown', { key: 'ArrowUp' })
    input.element.dispatchEvent(composingEnter())
    await input.trigger('keydown', { key: 'Enter', keyCode: 229 })
    expect(w.emitted('update:modelValue')).toBeUndefined()
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('update:modelValue')).toEqual([['t0']])
    expect(w.find('[role="listbox"]').exists()).toBe(false)
    expect(document.activeElement).toBe(w.find('.trigger').element)
  })

  it('asks for more once near the end of the list, again after new items arrive', async () => {
    const w = select({ hasMore: true })
    await w.find('.trigger').trigger('click')
    const list = w.find('[role="listbox"]').element as HTMLElement
    Object.defineProperties(list, {
      scrollHeight: { value: 1000, configurable: true },
      clientHeight: { value: 240, configurable: true },
    })
    list.scrollTop = 700
    await w.find('[role="listbox"]').trigger('scroll')
    list.scrollTop = 740
    await w.find('[role="listbox"]').trigger('scroll')
    expect(w.emitted('load-more')).toHaveLength(1)
    await w.setProps({ items: [...items, { value: 'x', label: 'x' }] })
    await w.find('[role="listbox"]').trigger('scroll')
    expect(w.emitted('load-more')).toHaveLength(2)
    await w.setProps({ loading: true })
    await w.find('[role="listbox"]').trigger('scroll')
    expect(w.emitted('load-more')).toHaveLength(2)
  })

  it('closes on Escape without letting a surrounding panel see it, and on a click outside', async () => {
    const outer = vi.fn()
    document.addEventListener('keydown', outer)
    const w = select()
    await w.find('.trigger').trigger('click')
    await w.find('input').trigger('keydown', { key: 'Escape' })
    expect([w.find('[role="listbox"]').exists(), outer.mock.calls.length]).toEqual([false, 0])
    expect(document.activeElement).toBe(w.find('.trigger').element)
    await w.find('.trigger').trigger('click')
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await nextTick()
    expect(w.find('[role="listbox"]').exists()).toBe(false)
    document.removeEventListener('keydown', outer)
  })
})

describe('LeadsFilterBar', () => {
  const taskSession = () => ({
    options: ref([{ value: 'task_1', label: '数控车床' }]),
    loading: ref(false),
    hasMore: ref(false),
    error: ref<string | null>(null),
    search: vi.fn(),
    loadMore: vi.fn(),
    reset: vi.fn(),
  })
  const facet = () => ({
    facet: shallowRef({ products: ['数控车床', 'CNC Lathe'], countries: ['越南', '泰国'] }),
    loading: ref(false),
    error: ref<string | null>(null),
    refresh: vi.fn(),
  })
  let filters: LeadsFilter

  beforeEach(() => {
    filters = emptyFilter()
  })

  function bar(fields: Partial<LeadsFilter> = {}, count: number | null = null) {
    filters = { ...emptyFilter(), ...fields }
    wrapper = mount(LeadsFilterBar, {
      props: { filters, taskSession: taskSession(), filterFacet: facet(), needsReviewCount: count },
      attachTo: document.body,
    })
    return wrapper
  }
  const changes = (w: VueWrapper) => (w.emitted('change') ?? []).map(([f]) => f as LeadsFilter)

  it('searches on Enter with the trimmed text, never while composing', async () => {
    const w = bar({ tier: 'A' })
    const input = w.find('input[type="search"]')
    await input.setValue('  Minh Phát ')
    input.element.dispatchEvent(composingEnter())
    await input.trigger('keydown', { key: 'Enter', keyCode: 229 })
    expect(changes(w)).toEqual([])
    await input.trigger('keydown', { key: 'Enter' })
    expect(changes(w)).toEqual([{ ...emptyFilter(), tier: 'A', q: 'Minh Phát' }])
  })

  it('lists the active filters as chips in order, each clearing its own field', async () => {
    const w = bar({
      quadrant: 'priority',
      q: '一个非常非常长的搜索词，超过二十四个字符的那种情况下要截断',
      country: '越南',
      task_id: 'task_1',
      status: 'needs_review',
      tier: 'B',
      has_email: true,
    })
    const chips = w.findAll('.active-chip')
    expect(chips.map((c) => [c.text().replace(' ×', ''), c.attributes('title')])).toEqual([
      ['B', '点击清除「等级 B」'],
      ['待复核', '点击清除「状态 待复核」'],
      ['数控车床', '点击清除来源任务筛选'],
      ['国家: 越南', '点击清除「国家 越南」筛选'],
      [
        '一个非常非常长的搜索词，超过二十四个字符的那种情…',
        '一个非常非常长的搜索词，超过二十四个字符的那种情况下要截断',
      ],
      ['有邮箱', '点击清除「有邮箱」筛选'],
      ['优先开发', '点击清除「优先开发」筛选'],
    ])
    await chips[4]!.trigger('click')
    expect(changes(w).at(-1)).toEqual({ ...filters, q: '' })
    expect((w.find('input[type="search"]').element as HTMLInputElement).value).toBe('')
    await w.find('.clear-all').trigger('click')
    expect(changes(w).at(-1)).toEqual(emptyFilter())
  })

  it('shows no chip for a quadrant outside the five', () => {
    expect(bar({ quadrant: 'north' }).find('.active-filters').exists()).toBe(false)
  })

  it('toggles the needs-review chip and tells its count', async () => {
    const w = bar({}, 12)
    const chip = w.findAll('button.chip').find((b) => b.text() === '待复核')!
    expect(chip.attributes('title')).toBe('只看待复核（当前筛选内 12 条）')
    await chip.trigger('click')
    expect(changes(w).at(-1)?.status).toBe('needs_review')
    await w.setProps({ filters: { ...emptyFilter(), status: 'needs_review' }, needsReviewCount: null })
    expect(chip.attributes('title')).toBe('只看待复核（当前筛选内 … 条）')
    await chip.trigger('click')
    expect(changes(w).at(-1)?.status).toBe('')
  })

  it('counts the panel filters on its trigger and filters the facets case-insensitively', async () => {
    const w = bar({ product: '数控车床', recontactable: true })
    const trigger = w.find('.more-trigger')
    expect(trigger.attributes('aria-label')).toBe('更多筛选（已启用 2 项）')
    await trigger.trigger('click')
    expect(w.emitted('more-open')).toHaveLength(1)
    const product = w.findAll('.search-select')[1]!
    await product.find('.trigger').trigger('click')
    vi.useFakeTimers()
    await product.find('input').setValue(' lathe ')
    await vi.advanceTimersByTimeAsync(300)
    vi.useRealTimers()
    expect(product.findAll('[role="option"]').map((o) => o.text())).toEqual(['全部', 'CNC Lathe'])
    await product.findAll('[role="option"]')[1]!.trigger('click')
    expect(changes(w).at(-1)).toEqual({ ...filters, product: 'CNC Lathe' })
  })
})
