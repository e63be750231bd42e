import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { dsError, rejectWith, removeFakeBridge } from '../../fakeBridge'
import { installDataServiceBridge } from '../../lists/support'
import { BAND, FRAME, xOf, yOf } from '../../../src/leads/quadrant/quadrantLayout'

const answer = {
  companies: [
    { company_id: 'co_a', name: 'Alpha', composite_score: 80, profiling: { overall_score: 75, risk_tier: 'low' } },
    { company_id: 'co_b', name: 'Bravo', composite_score: 30, profiling: null },
    { company_id: 'co_c', name: 'Charlie', composite_score: null, profiling: null },
  ],
  threshold: { x: 60, y: 60 },
  generated_at: '2026-12-16T10:00:00+08:00',
}
let quadrant: unknown
let wrapper: VueWrapper | null = null

beforeAll(async () => {
  await import('../../../src/leads/quadrant/LeadsQuadrant.vue')
}, 120_000)

beforeEach(() => {
  quadrant = answer
  installDataServiceBridge({ raw: () => (typeof quadrant === 'function' ? quadrant() : quadrant) })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
  removeFakeBridge()
})

/** A resize observer the test drives: `resize` reports a new width to whoever observes the element. */
function stubResizeObserver() {
  const observers = new Set<{ callback: ResizeObserverCallback; targets: Set<Element> }>()
  class Observer {
    private readonly entry: { callback: ResizeObserverCallback; targets: Set<Element> }
    constructor(callback: ResizeObserverCallback) {
      this.entry = { callback, targets: new Set() }
      observers.add(this.entry)
    }
    observe(target: Element) {
      this.entry.targets.add(target)
    }
    unobserve(target: Element) {
      this.entry.targets.delete(target)
    }
    disconnect() {
      this.entry.targets.clear()
    }
  }
  vi.stubGlobal('ResizeObserver', Observer)
  return (target: Element, width: number) => {
    for (const { callback, targets } of observers) {
      if (targets.has(target)) callback([{ contentRect: { width } } as ResizeObserverEntry], {} as ResizeObserver)
    }
  }
}

async function chart() {
  const LeadsQuadrant = (await import('../../../src/leads/quadrant/LeadsQuadrant.vue')).default
  wrapper = mount(LeadsQuadrant, { attachTo: document.body })
  await flushPromises()
  const svg = wrapper.find('svg.chart')
  // Drawn at scale 1: one chart unit is one pixel from the top left.
  if (svg.exists()) {
    ;(svg.element as SVGSVGElement).getBoundingClientRect = () =>
      ({ left: 0, top: 0, width: 720, height: 508, right: 720, bottom: 508, x: 0, y: 0 }) as DOMRect
  }
  return wrapper
}

const at = (x: number, y: number) => ({ clientX: x, clientY: y })

describe('LeadsQuadrant', () => {
  it('shows a dot’s tooltip after 300 ms of pointing and hides it 120 ms after leaving', async () => {
    vi.useFakeTimers()
    const w = await chart()
    const svg = w.find('svg.chart')
    await svg.trigger('mousemove', at(xOf(80) + 3, yOf(75) - 2))
    await vi.advanceTimersByTimeAsync(299)
    expect(w.find('[role="tooltip"]').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(w.find('[role="tooltip"]').text()).toBe('Alpha · 拓客分 80 · 背调安全分 75 · 低风险')
    await svg.trigger('mousemove', at(FRAME.left + 5, FRAME.top + 5))
    await vi.advanceTimersByTimeAsync(119)
    expect(w.find('[role="tooltip"]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(w.find('[role="tooltip"]').exists()).toBe(false)
  })

  it('opens a checked lead, starts a check of an unchecked one, and filters by region or band', async () => {
    const w = await chart()
    const svg = w.find('svg.chart')
    await svg.trigger('click', at(xOf(80), yOf(75)))
    await svg.trigger('click', at(FRAME.left + 8, FRAME.bottom - 8))
    await svg.trigger('click', at(FRAME.right - 8, BAND.bottom - 2))
    expect(w.emitted('open-lead')).toEqual([['co_a', 'Alpha']])
    expect(w.emitted('filter')).toEqual([[{ kind: 'quadrant', quadrant: 'defer' }], [{ kind: 'unprofiled' }]])
  })

  it.each([
    ['the first load', false],
    ['a reload over a drawn chart', true],
  ])('neither filters nor opens anything while its skeleton shows for %s', async (_what, reload) => {
    const pending = new Promise<never>(() => {})
    let loads = 0
    quadrant = () => (reload && loads++ === 0 ? answer : pending)
    const w = await chart()
    if (reload) {
      ;(w.vm as unknown as { reload: () => void }).reload()
      await flushPromises()
    }
    const svg = w.find('svg.chart')
    expect(svg.attributes('aria-busy')).toBe('true')
    // Left of the placeholder threshold (50) but right of the chart's (60), and on a dot drawn before.
    await svg.trigger('click', at(xOf(55), yOf(90)))
    await svg.trigger('click', at(xOf(80), yOf(75)))
    await svg.trigger('click', at(FRAME.right - 8, BAND.bottom - 2))
    expect([w.emitted('filter'), w.emitted('open-lead'), w.emitted('start-profiling')]).toEqual([
      undefined,
      undefined,
      undefined,
    ])
  })

  it('moves one focusable dot with the arrow keys and acts on Enter', async () => {
    const w = await chart()
    const dot = () => w.find('circle.focus-dot')
    // Left to right: the unscored row starts further left than the band dot.
    expect(dot().attributes('aria-label')).toBe('Charlie，拓客分 —，未背调')
    await dot().trigger('keydown', { key: 'ArrowRight' })
    await flushPromises()
    expect(dot().attributes('aria-label')).toBe('Bravo，拓客分 30，未背调')
    await dot().trigger('keydown', { key: 'End' })
    await flushPromises()
    expect(dot().attributes('aria-label')).toBe('Alpha，拓客分 80，背调安全分 75，低风险')
    await dot().trigger('keydown', { key: 'Enter' })
    await dot().trigger('keydown', { key: 'ArrowLeft' })
    await flushPromises()
    await dot().trigger('keydown', { key: 'Enter' })
    expect([w.emitted('open-lead'), w.emitted('start-profiling')]).toEqual([[['co_a', 'Alpha']], [['co_b', 'Bravo']]])
  })

  it('counts what it shows in its label', async () => {
    const w = await chart()
    expect(w.find('svg.chart').attributes('aria-label')).toBe(
      '拓客分与背调安全分四象限分布：已背调 1 家，未背调 2 家，未评分 1 家',
    )
    expect(w.text()).toContain('未背调 2')
    expect(w.text()).toContain('未评分 1')
  })

  it('follows the width of the chart shown after a failed load was retried', async () => {
    const resize = stubResizeObserver()
    quadrant = () => rejectWith(dsError('not_found', 'gone'))
    const w = await chart()
    expect(w.find('svg.chart').exists()).toBe(false)
    quadrant = answer
    await w.find('button').trigger('click')
    await flushPromises()
    resize(w.find('.chart-box').element, 540)
    await flushPromises()
    expect(w.find('svg.chart').attributes('width')).toBe('540')
  })

  it('leaves its region, band and dot controls to assistive technology', async () => {
    const w = await chart()
    const controls = w.findAll('[tabindex="0"]')
    expect(controls.map((c) => c.attributes('role'))).toEqual([
      'button',
      'button',
      'button',
      'button',
      'button',
      'button',
    ])
    // An image role would make everything inside it presentational, these buttons included.
    expect(controls.filter((c) => c.element.parentElement?.closest('[role="img"]'))).toEqual([])
    expect(w.find('svg.chart').attributes('aria-label')).toMatch(/^拓客分与背调安全分四象限分布/)
  })

  it.each([
    ['an empty workspace', { ...answer, companies: [] }, '暂无评分数据——先发现公司或等待评分完成'],
    ['a mismatching answer', { companies: 'none' }, 'leads quadrant 数据结构不匹配: '],
    ['a failed request', () => rejectWith(dsError('not_found', 'no quadrant')), 'no quadrant'],
  ])('shows %s', async (_what, reply, text) => {
    quadrant = reply
    const w = await chart()
    expect(w.text()).toContain(text)
    if (w.find('button').exists()) expect(w.find('button').text()).toBe('重试')
  })
})
