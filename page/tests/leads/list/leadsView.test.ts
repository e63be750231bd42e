import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { dsError, rejectWith, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { envelope, installDataServiceBridge, viewQueries } from '../../lists/support'

const STATUSES = ['untouched', 'needs_review', 'sent', 'ignored'] as const
const allLeads = Array.from({ length: 45 }, (_, i) => ({
  task_id: `task_${i % 3}`,
  company_id: `co_vn_${String(i).padStart(4, '0')}`,
  company_name: `Công ty ${i}`,
  tier: 'ABCD'[i % 4]!,
  composite_score: 90 - i,
  country_city: '越南 · 河内',
  product: '数控车床',
  market: '越南',
  created_at: '2026-12-10T09:00:00+08:00',
  status: STATUSES[i % 4],
  contact_mined: i % 2 === 0,
  score_breakdown: { schema_version: 2 },
}))

let fake: FakeBridge
let wrapper: VueWrapper | null = null
let leadsAnswer: (query: string) => unknown

function leadsPage(query: string) {
  const params = new URLSearchParams(query)
  const status = params.get('status')
  const list = allLeads.filter((l) => !status || l.status === status)
  const offset = Number(params.get('offset'))
  return envelope('leads_list', { leads: list.slice(offset, offset + Number(params.get('limit'))), total: list.length })
}

const quadrant = {
  companies: [
    { company_id: 'co_a', name: 'A', composite_score: 80, profiling: { overall_score: 75, risk_tier: 'low' } },
    { company_id: 'co_b', name: 'B', composite_score: 50, profiling: null },
  ],
  threshold: { x: 60, y: 60 },
  generated_at: '2026-12-16T10:00:00+08:00',
}

// Compiling the view and everything it imports takes seconds on a loaded machine; do it once, up front.
beforeAll(async () => {
  await Promise.all([
    import('../../../src/leads/list/LeadsView.vue'),
    import('../../../src/leads/quadrant/LeadsQuadrant.vue'),
  ])
}, 120_000)

// A bound for what appears after a lazily loaded chunk, not a wait.
const CHUNK = { timeout: 20_000 }

beforeEach(async () => {
  vi.resetModules()
  sessionStorage.clear()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  leadsAnswer = leadsPage
  fake = installDataServiceBridge({
    view: ({ viewType, query }) =>
      viewType === 'leads_list' ? leadsAnswer(query ?? '') : envelope('task_board', { tasks: [], total: 0 }),
    raw: (path) => (path === '/api/v1/workspace/leads/quadrant' ? quadrant : { revisions: { tasks: 1, leads: 1 } }),
  })
  const { useLayoutNav } = await import('../../../src/frame/drawer/drilldowns')
  useLayoutNav().switchView('leads')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountView() {
  const LeadsView = (await import('../../../src/leads/list/LeadsView.vue')).default
  wrapper = mount(LeadsView, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const rowIds = (w: VueWrapper) => w.findAll('tbody tr[data-row-id]').map((r) => r.attributes('data-row-id'))
// The needs-review count asks for one row; the next page is fetched ahead once a page is painted
// (no test here turns a page).
const listQueries = () =>
  viewQueries(fake, 'leads_list').filter((q) => !q?.includes('limit=1&') && !q?.includes('offset=20&'))

describe('LeadsView', () => {
  it('shows 20 leads by score in two groups, loading the list before its options and count', async () => {
    const w = await mountView()
    expect(rowIds(w)).toHaveLength(20)
    expect(w.findAll('tr.group-row').map((r) => r.text())).toEqual([
      '全维评分',
      '粗筛评分（未完成联系人挖掘，与全维分不直接可比）',
    ])
    expect(w.text()).toContain('共 45 条')
    expect(fake.callsOf('fetch_data_view')[0]).toMatchObject({
      viewType: 'leads_list',
      query: 'offset=0&limit=20&sort=score&order=desc',
    })
    await vi.waitFor(() => {
      expect(viewQueries(fake, 'leads_list')).toContain('status=needs_review&offset=0&limit=1&sort=score&order=desc')
      expect(viewQueries(fake, 'task_board')).toHaveLength(1)
    })
  })

  it('applies a filter handed over by another view, and loads once when it changes nothing', async () => {
    const { useLayoutNav } = await import('../../../src/frame/drawer/drilldowns')
    useLayoutNav().openTaskLeads('task_1', true)
    const w = await mountView()
    expect(listQueries()).toEqual(['status=needs_review&task_id=task_1&offset=0&limit=20&sort=score&order=desc'])
    expect(w.findAll('.active-chip').map((c) => c.text().replace(' ×', ''))).toEqual(['待复核', 'task_1'])
    w.unmount()
    vi.resetModules()
    fake.calls.length = 0
    const again = await import('../../../src/frame/drawer/drilldowns')
    again.useLayoutNav().openTaskLeads('', false)
    await mountView()
    expect(listQueries()).toEqual(['offset=0&limit=20&sort=score&order=desc'])
  })

  it('filters by a status clicked in a row, and does nothing for the status already filtered', async () => {
    const w = await mountView()
    await w.find('tr[data-row-id="co_vn_0002"] button.status-badge').trigger('click')
    await flushPromises()
    expect(listQueries().at(-1)).toBe('status=sent&offset=0&limit=20&sort=score&order=desc')
    expect(w.emitted('select')).toBeUndefined()
    const before = listQueries().length
    await w.find('tr[data-row-id="co_vn_0002"] button.status-badge').trigger('click')
    await flushPromises()
    expect(listQueries()).toHaveLength(before)
  })

  it('draws the status and background-check cells with no tooltip, and works each out on hover', async () => {
    leadsAnswer = (query) => {
      const answer = leadsPage(query) as { data: { leads: Record<string, unknown>[] } }
      const [first, second] = answer.data.leads
      Object.assign(first!, { risk_tier: 'high', profiled_at: null, contact_mined: true, decision_maker_count: 2 })
      Object.assign(second!, { status: 'sent', recontactable: true, step_progress: '2/3' })
      return answer
    }
    const w = await mountView()
    const row = (id: string) => w.find(`tr[data-row-id="${id}"]`)
    expect(w.findAll('tbody [title]:not(button.status-badge):not(.recontact)')).toHaveLength(0)
    const parts = row('co_vn_0001').findAll('.status-line > *, .steps')
    expect(parts.map((part) => part.text())).toEqual(['已发送', '可再触达', '未挖掘', '第 2 / 3 封'])
    expect(row('co_vn_0001').find('.col-profiling').text()).toBe('—')

    const risk = row('co_vn_0000').find('.risk-badge')
    await risk.trigger('mouseover')
    expect(risk.attributes('title')).toMatch(/^高风险 · 调查时间未知/)
    const mining = row('co_vn_0000').find('.mining')
    await mining.trigger('mouseover')
    expect(mining.attributes('title')).toBe('已挖掘联系人 · 决策人 2 人')
    expect(row('co_vn_0000').find('td.col-status').attributes('title')).toBeUndefined()
  })

  it('checks rows into the basket with what the batch actions need', async () => {
    const w = await mountView()
    await w.find('tr[data-row-id="co_vn_0003"] input[type="checkbox"]').trigger('click')
    const { useSelectionBasket } = await import('../../../src/leads/basket/useSelectionBasket')
    expect(useSelectionBasket().describe('co_vn_0003')).toEqual({
      company_name: 'Công ty 3',
      status: 'ignored',
      product: '数控车床',
      task_id: 'task_0',
    })
    await w.find('input[aria-label="勾选本页全部线索"]').trigger('click')
    expect(useSelectionBasket().count.value).toBe(20)
    expect(JSON.parse(localStorage.getItem('quon.leads.selection-basket.v1')!)).toHaveLength(20)
    await w.find('input[aria-label="勾选本页全部线索"]').trigger('click')
    expect(useSelectionBasket().count.value).toBe(0)
  })

  it('reloads the list and recounts when a lead decision was taken elsewhere', async () => {
    await mountView()
    await vi.waitFor(() =>
      expect(viewQueries(fake, 'leads_list').some((q) => q?.startsWith('status=needs_review'))).toBe(true),
    )
    const before = viewQueries(fake, 'leads_list').length
    const { bumpLeadChanges } = await import('../../../src/leads/leadChanges')
    bumpLeadChanges()
    await vi.waitFor(() =>
      expect(viewQueries(fake, 'leads_list').slice(before).sort()).toEqual([
        'offset=0&limit=20&sort=score&order=desc',
        'status=needs_review&offset=0&limit=1&sort=score&order=desc',
      ]),
    )
  })

  it('opens a row in the drill-down through the layout', async () => {
    const w = await mountView()
    await w.find('tr[data-row-id="co_vn_0001"]').trigger('click')
    expect(w.emitted('select')![0]![0]).toMatchObject({ company_id: 'co_vn_0001' })
  })

  it('shows the score banner in the list until dismissed, never in the quadrant', async () => {
    const w = await mountView()
    expect(w.find('.banner').exists()).toBe(true)
    await w.find('button[aria-label="关闭评分体系更新提示"]').trigger('click')
    expect(localStorage.getItem('leads-score-v2-seen')).toBe('1')
    expect(w.find('.banner').exists()).toBe(false)
    localStorage.clear()
    w.unmount()
    sessionStorage.setItem('leads-view-mode', 'quadrant')
    const quadrantMode = await mountView()
    await vi.waitFor(() => expect(quadrantMode.find('svg.chart').exists()).toBe(true), CHUNK)
    expect(quadrantMode.find('.banner').exists()).toBe(false)
  })

  it('switches to the quadrant, reloads it with the view, and goes back to a list filtered by the chosen region', async () => {
    const w = await mountView()
    await w.findAll('[aria-label="线索视图切换"] button')[1]!.trigger('click')
    expect(sessionStorage.getItem('leads-view-mode')).toBe('quadrant')
    await vi.waitFor(
      () => expect(w.find('svg.chart[role="group"]').attributes('aria-label')).toContain('已背调 1 家'),
      CHUNK,
    )
    const loads = () =>
      fake.callsOf('get_data_service_raw').filter((a) => a.path === '/api/v1/workspace/leads/quadrant')
    await w.find('button[aria-label="刷新"]').trigger('click')
    await vi.waitFor(() => expect(loads()).toHaveLength(2))
    // The chart is drawn anew once the reload answers.
    await vi.waitFor(() => expect(w.find('rect.region-priority').exists()).toBe(true))
    await w.find('rect.region-priority').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(sessionStorage.getItem('leads-view-mode')).toBe('list')
    expect(listQueries().at(-1)).toBe('quadrant=priority&offset=0&limit=20&sort=score&order=desc')
    expect(w.find('.active-chip').text()).toContain('优先开发')
  })

  it.each([
    ['without filter', '', '暂无线索'],
    ['with a filter', 'status=sent', '没有匹配的线索'],
  ])('says so when there are no leads %s', async (_what, filterQuery, text) => {
    leadsAnswer = () => envelope('leads_list', { leads: [], total: 0 })
    const { useLayoutNav } = await import('../../../src/frame/drawer/drilldowns')
    if (filterQuery) useLayoutNav().openTaskLeads('task_9', false)
    const w = await mountView()
    expect(w.text()).toContain(text)
    if (filterQuery) {
      await w
        .findAll('button')
        .find((b) => b.text() === '重置筛选')!
        .trigger('click')
      await flushPromises()
      expect(listQueries().at(-1)).toBe('offset=0&limit=20&sort=score&order=desc')
    } else {
      await w.find('[aria-label="视图导航"] button').trigger('click')
      expect(w.emitted('goto-chat')).toHaveLength(1)
    }
  })

  it('shows the error panel when the list cannot load', async () => {
    leadsAnswer = () => rejectWith(dsError('unauthorized', 'token invalid'))
    const w = await mountView()
    const panel = w.find('[role="alert"]')
    expect(panel.text()).toContain('数据服务认证失败')
    expect(panel.text()).toContain('无法加载线索')
  })
})
