import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import SequenceReviewCard from '../../src/cards/SequenceReviewCard.vue'
import { SequenceReview } from '../../src/cards/sequenceReview'

const lead = { company_name: 'Hanoi Tools', email: 'buy@hanoitools.vn', tier: 'A', composite_score: 72.5 }
const previewItem = { to: 'buy@hanoitools.vn', subject: 'CNC lathes', text: 'Dear buyer,\nWe make lathes.' }

function card(data: object) {
  return mount(SequenceReviewCard, { props: { data: SequenceReview.parse(data) } })
}

describe('SequenceReviewCard', () => {
  it.each([
    ['aggressive-7step', '入列审阅 · 深度跟进'],
    ['custom-x', '入列审阅 · custom-x'],
  ])('heads sequence %s as %s', (sequence, header) => {
    expect(card({ sequence, leads: [], previews: [] }).find('h3').text()).toBe(header)
  })

  it('lists leads with score, product line and tier attribute, and the previews', () => {
    const wrapper = card({
      sequence: 'standard-4step',
      leads: [lead, { ...lead, email: 'b@x.vn', composite_score: null, product_line_name: 'CNC 车床' }],
      previews: [{ ...previewItem, product_line_name: 'CNC 车床' }],
    })
    const items = wrapper.findAll('.sr-lead')
    expect(items[0]!.text()).toContain('评分 72.5')
    expect(items[0]!.text()).toContain('产品线 未知')
    expect(items[1]!.text()).toContain('评分 —')
    expect(items[1]!.text()).toContain('产品线 CNC 车床')
    expect(items[0]!.find('[data-tier="A"]').exists()).toBe(true)
    expect(wrapper.text()).toContain('共 2 家')
    expect(wrapper.find('.sr-previews-title').text()).toBe('正文预览（前 1 条，真实渲染样例·措辞变体随机）')
    expect(wrapper.find('pre').text()).toBe('Dear buyer,\nWe make lathes.')
  })

  it('shows no preview heading without previews', () => {
    expect(
      card({ sequence: 's', leads: [lead], previews: [] })
        .find('.sr-previews-title')
        .exists(),
    ).toBe(false)
  })

  it('shows only the header and the empty line without leads, even with previews', () => {
    const wrapper = card({ sequence: 's', leads: [], previews: [previewItem] })
    expect(wrapper.text()).toContain('共 0 家')
    expect(wrapper.text()).toContain('无可入列 leads（未联系 + 不在 active 序列）')
    expect(wrapper.find('.sr-preview').exists()).toBe(false)
  })
})
