import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import PaginationBar from '../../src/components/PaginationBar.vue'
import SuggestionChips from '../../src/components/SuggestionChips.vue'

const buttons = (w: ReturnType<typeof mount>) =>
  Object.fromEntries(w.findAll('button').map((b) => [b.attributes('aria-label'), b]))

describe('PaginationBar', () => {
  it('shows one page with every button disabled when there is nothing', () => {
    const w = mount(PaginationBar, { props: { total: 0, pageSize: 20, page: 1 } })
    expect(w.text()).toContain('共 0 条')
    expect(w.text()).toContain('/ 1 页')
    expect(w.findAll('button').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    expect(w.find('input').attributes('aria-label')).toBe('跳转到页码（共 1 页）')
  })

  it.each([
    ['第一页', 3, 1],
    ['上一页', 3, 2],
    ['下一页', 3, 4],
    ['最后一页', 3, 5],
  ])('%s from page %i emits %i', async (label, page, expected) => {
    const w = mount(PaginationBar, { props: { total: 95, pageSize: 20, page } })
    await buttons(w)[label]!.trigger('click')
    expect(w.emitted('page-change')).toEqual([[expected]])
  })

  it.each([
    ['99', 'Enter', '5', [[5]]],
    ['0', 'blur', '1', [[1]]],
    ['abc', 'Enter', '2', undefined],
    ['2', 'Enter', '2', undefined],
    [' 4 ', 'blur', '4', [[4]]],
  ])('typing %s then %s leaves %s', async (typed, how, shown, emitted) => {
    const w = mount(PaginationBar, { props: { total: 100, pageSize: 20, page: 2 } })
    const input = w.find('input')
    await input.setValue(typed)
    if (how === 'Enter') await input.trigger('keydown', { key: 'Enter' })
    else await input.trigger('blur')
    expect((input.element as HTMLInputElement).value).toBe(shown)
    expect(w.emitted('page-change')).toEqual(emitted)
  })

  it('follows the page property', async () => {
    const w = mount(PaginationBar, { props: { total: 100, pageSize: 0, page: 2 } })
    expect(w.text()).toContain('/ 100 页')
    await w.setProps({ page: 7 })
    expect((w.find('input').element as HTMLInputElement).value).toBe('7')
  })
})

describe('SuggestionChips', () => {
  const chips = [
    { label: '找越南经销商', prompt: '帮我找越南的数控车床经销商' },
    { label: '查看任务', prompt: '最近的任务进度如何？' },
  ]

  it('emits the prompt of the picked chip, in list order', async () => {
    const w = mount(SuggestionChips, { props: { chips } })
    expect(w.find('[role="group"]').attributes('aria-label')).toBe('快捷提问建议')
    expect(w.findAll('button').map((b) => b.text())).toEqual(['找越南经销商', '查看任务'])
    await w.findAll('button')[1]!.trigger('click')
    expect(w.emitted('pick')).toEqual([['最近的任务进度如何？']])
  })

  it('emits nothing while disabled', async () => {
    const w = mount(SuggestionChips, { props: { chips, disabled: true, ariaLabel: '空状态建议' } })
    await w.findAll('button')[0]!.trigger('click')
    expect(w.emitted('pick')).toBeUndefined()
    expect(w.find('[role="group"]').attributes('aria-label')).toBe('空状态建议')
  })
})
