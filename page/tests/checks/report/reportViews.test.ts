// DOMPurify needs a faithful DOM: these views render the report's Markdown.
// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ProfilingReportCard from '../../../src/checks/report/ProfilingReportCard.vue'
import ProfilingSummaryCard from '../../../src/checks/report/ProfilingSummaryCard.vue'
import ProfilingRadarChart from '../../../src/checks/report/ProfilingRadarChart.vue'
import { reportRow } from '../../reportFixture'

const now = Date.parse('2026-12-16T08:00:00Z')
const report = (fields = {}) => reportRow(fields) as never

async function rendered(wrapper: ReturnType<typeof mount>) {
  await vi.waitFor(
    async () => {
      await flushPromises()
      expect(wrapper.find('.markdown-plain').exists()).toBe(false)
    },
    { timeout: 20_000 },
  )
}

describe('report views', () => {
  it('splits a numbered report: the radar after section 1, bars after section 3, the appendix in its toggle', async () => {
    const md = [
      '## 1. 身份',
      'ok [来源](https://a.example/x)',
      '## 2. 法律',
      'x',
      '## 3. 维度',
      'y',
      '## 来源附录',
      '- [A](https://a.example)',
      '- [B](https://b.example)',
      '---',
      '**免责声明**：仅供参考',
    ].join('\n')
    const wrapper = mount(ProfilingReportCard, {
      props: { report: report({ report_md: md }), attempt: 2, now, fullExpanded: true },
    })
    await rendered(wrapper)
    const text = wrapper.text()
    expect(text).toContain('第 2 次调查')
    expect(wrapper.findAll('figure.radar')).toHaveLength(2)
    expect(wrapper.findAll('.bars li')).toHaveLength(1)
    const toggle = wrapper.find('.appendix-toggle')
    expect(toggle.text()).toContain('来源附录（2）')
    expect(text).toContain('免责声明')
    expect(wrapper.find('.appendix-panel a').exists()).toBe(false)
    await toggle.trigger('click')
    await rendered(wrapper)
    expect(wrapper.findAll('.appendix-panel a')).toHaveLength(2)
    expect(wrapper.find('a.md-source-link').attributes('title')).toBe('a.example')
  })

  it('renders a report without numbered headings as one block with no appendix toggle', async () => {
    const wrapper = mount(ProfilingReportCard, {
      props: {
        report: report({ report_md: '## 概况\n正常\n## 来源附录\n- [A](https://a.example)' }),
        attempt: null,
        now,
        fullExpanded: true,
      },
    })
    await rendered(wrapper)
    expect(wrapper.find('.appendix-toggle').exists()).toBe(false)
    expect(wrapper.findAll('[data-custom-id="profiling-report"]')).toHaveLength(1)
  })

  it('shows the veto, the limited alert and the name history of a report', async () => {
    const wrapper = mount(ProfilingReportCard, {
      props: {
        report: report({
          risk_tier: 'limited',
          veto_reason: JSON.stringify([{ label: '制裁' }, { label: '破产' }]),
          name_change_status: 'confirmed_renamed',
          name_set: JSON.stringify({ current_name: 'New Co', former_names: ['Old Co'], aliases: ['NC'] }),
          risk_factors: null,
        }),
        attempt: null,
        now,
        fullExpanded: false,
      },
    })
    expect(wrapper.text()).toContain('一票否决命中：制裁；破产')
    expect(wrapper.text()).toContain('评估受限：部分信息未能核实')
    expect(wrapper.text()).toContain('未发现风险信号')
    await wrapper.find('[aria-expanded="false"]').trigger('click')
    expect(wrapper.find('.names-list').text()).toContain('曾用名Old Co')
  })

  it.each([
    ['2026-12-08T07:59:59Z', '调查于 8 天前，已超 7 天复用窗口，数据可能过期，建议重新调查'],
    ['2026-12-09T08:00:00Z', null],
  ])('a summary of a report made %s shows the expiry line %j', (createdAt, line) => {
    const wrapper = mount(ProfilingSummaryCard, {
      props: { report: report({ created_at: createdAt, overall_rating: null }), now },
    })
    expect(wrapper.text()).toContain('N/A')
    if (line) expect(wrapper.text()).toContain(line)
    else expect(wrapper.text()).not.toContain('复用窗口')
  })

  it('draws the placeholder with the tier reason when there are no dimensions', () => {
    const wrapper = mount(ProfilingRadarChart, {
      props: { dimensions: {}, placeholderReason: '因命中一票否决，不展示维度评分' },
    })
    expect(wrapper.find('svg').attributes('aria-label')).toBe('因命中一票否决，不展示维度评分')
    expect(wrapper.findAll('.radar-score').map((t) => t.text())).toEqual(['—', '—', '—', '—', '—', '—'])
    expect(wrapper.find('.radar-hit').exists()).toBe(false)
  })

  it('shows the hover tip, keeps it while the pointer moves onto it and hides it on Escape', async () => {
    vi.useFakeTimers()
    const wrapper = mount(ProfilingRadarChart, {
      props: { dimensions: { legal: { score: 40, sufficiency: 'insufficient' } }, hints: { legal: '两起诉讼' } },
      attachTo: document.body,
    })
    await wrapper.find('.radar-hit').trigger('mouseenter')
    expect(wrapper.find('.radar-tip').text()).toContain('法律合规 40 分两起诉讼数据不足，分值偏保守')
    await wrapper.find('.radar-hit').trigger('mouseleave')
    await wrapper.find('.radar-tip').trigger('mouseenter')
    vi.advanceTimersByTime(200)
    await flushPromises()
    expect(wrapper.find('.radar-tip').exists()).toBe(true)
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    window.dispatchEvent(escape)
    await flushPromises()
    expect(wrapper.find('.radar-tip').exists()).toBe(false)
    expect(escape.defaultPrevented).toBe(true)
    vi.useRealTimers()
    wrapper.unmount()
  })
})
