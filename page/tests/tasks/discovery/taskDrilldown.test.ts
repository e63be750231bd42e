import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TaskDrilldown from '../../../src/tasks/discovery/TaskDrilldown.vue'
import { DEFAULT_TASK_LEADS_QUERY } from '../../../src/cards/taskLeadsQuery'
import { DataViewError } from '../../../src/platform/dataViewError'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { spacedText } from '../../spacedText'

let bridge: FakeBridge
let posts: Record<string, string>

beforeEach(() => {
  posts = {}
  bridge = installFakeBridge({
    load_config: () => ({
      gatewayUrl: '',
      deviceName: '',
      displayName: '',
      hasAuthToken: false,
      dataServiceUrl: 'http://ds',
    }),
    fetch_data_view: () => ({
      type: 'leads_list',
      generated_at: 'g',
      data: { leads: [], total: 4 },
      stale: false,
      stale_since: null,
    }),
    post_data_service: (args) => posts[String(args.path)] ?? '',
  })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
const mounted: { unmount(): void }[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  removeFakeBridge()
})

const task = {
  task_id: 'task_9',
  product: '数控车床',
  market: '越南',
  status: 'queued',
  task_type: 'discover',
  created_at: '2026-12-16T08:00:00+08:00',
  lead_count: 0,
  search_context: {
    product: 'CNC lathe',
    markets: [
      { name: 'Vietnam', iso2: 'VN' },
      { name: 'Laos', iso2: '' },
    ],
    customer_types: ['distributor'],
  },
}

const answer = (fields: Record<string, unknown> = {}) => ({
  type: 'task_leads',
  generated_at: '2026-12-16T09:00:00Z',
  data: {
    leads: [],
    total: 0,
    total_leads: 10,
    produced_count: 10,
    tier_distribution: { A: 1, B: 2, C: 3, D: 4 },
    status: 'completed',
    created_at: '2026-12-16T08:00:00+08:00',
    completed_at: '2026-12-16T09:02:05+08:00',
    error_step: null,
    error_message: null,
    failure_kind: null,
    market_intel: null,
    ...fields,
  },
})

function open(props: Record<string, unknown> = {}) {
  const w = mount(TaskDrilldown, {
    props: { task, payload: null, loading: false, error: null, query: { ...DEFAULT_TASK_LEADS_QUERY }, ...props },
    attachTo: document.body,
  })
  mounted.push(w)
  return w
}
const text = (w: ReturnType<typeof open>) => spacedText(w.element)

describe('TaskDrilldown', () => {
  it('shows what was actually searched, and says when nothing was recorded', () => {
    expect(text(open())).toContain(
      '原始输入 数控车床 / 越南 实际产品 CNC lathe 实际市场 Vietnam (VN)、Laos 客户类型 distributor',
    )
    expect(text(open({ task: { ...task, search_context: null } }))).toContain('实际检索条件未记录')
  })

  it('counts the review backlog of the task', async () => {
    const w = open({ payload: answer() })
    await flushPromises()
    expect(bridge.callsOf('fetch_data_view')[0]).toMatchObject({
      viewType: 'leads_list',
      query: 'status=needs_review&task_id=task_9&offset=0&limit=1&sort=score&order=desc',
    })
    expect(text(w)).toContain('待复核 4')
    await w.findAll('.entry')[1]!.trigger('click')
    expect(w.emitted('goto-task-leads')).toEqual([[{ task_id: 'task_9', reviewOnly: false }]])
  })

  it('cancels a queued task after its confirmation, then reloads and hides the button', async () => {
    posts['/api/v1/leads/tasks/task_9/cancel'] = JSON.stringify({ outcome: 'cancelled' })
    const w = open({ payload: answer({ status: 'queued' }) })
    await w.get('.danger-button').trigger('click')
    await flushPromises()
    const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '确认取消')!
    confirm.click()
    await flushPromises()
    expect(bridge.callsOf('post_data_service').map((c) => c.path)).toEqual(['/api/v1/leads/tasks/task_9/cancel'])
    expect(w.emitted('retry')).toHaveLength(1)
    expect(w.find('.danger-button').exists()).toBe(false)
  })

  it('offers no rerun for a failure of the configuration', () => {
    const w = open({
      payload: answer({ status: 'failed', failure_kind: 'config', error_message: '缺少产品线', error_step: 'plan' }),
    })
    expect(text(w)).toContain('该失败无法通过重新发起恢复，请先按上方信息处理。')
    expect(w.findAll('button').some((b) => b.text() === '重试')).toBe(false)
  })

  it('reruns a failed task once confirmed, accepting an empty answer, and then points to the board', async () => {
    const w = open({ payload: answer({ status: 'failed', error_message: '检索超时', error_step: 'search' }) })
    expect(text(w)).toContain('失败步骤 search')
    await w
      .findAll('button')
      .find((b) => b.text() === '重试')!
      .trigger('click')
    await flushPromises()
    const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '重新发起')!
    confirm.click()
    await flushPromises()
    expect(bridge.callsOf('post_data_service').map((c) => [c.path, c.payload])).toEqual([
      ['/api/v1/leads/tasks/task_9/rerun', {}],
    ])
    expect(text(w)).toContain('已重新发起，正在任务板运行')
    expect(text(w)).not.toContain('检索超时')
  })

  it.each([
    [{ produced_count: -3, total_leads: 0 }, null],
    [{ produced_count: 12, total_leads: 10 }, '本任务累计产出 12'],
  ])('notes the produced count %o', (fields, note) => {
    const shown = text(open({ payload: answer(fields) }))
    if (note) expect(shown).toContain(note)
    else expect(shown).not.toContain('本任务累计产出')
  })

  it('summarises the run: duration, tiers and market intelligence', () => {
    const w = open({
      payload: answer({
        market_intel: {
          market_data: { market_size: '约 18.6 亿美元', cagr: '8.4%' },
          competitor_data: { top_competitors: [] },
          confidence: 0.87,
        },
      }),
    })
    const shown = text(w)
    expect(shown).toContain('耗时 1h 02m')
    expect(shown).toContain('1 A 级 2 B 级 3 C 级 4 D 级')
    expect(shown).toContain('市场规模 约 18.6 亿美元 增长 8.4% 主要竞争者 无 采集置信度 87% 采集时间')
    expect(text(open({ payload: answer() }))).toContain('本次任务无市场情报')
  })

  it.each([
    [new DataViewError('upstream', false, 'task_leads 数据结构不匹配: x'), '无法加载数据'],
    [new DataViewError('unreachable', true, 'refused'), '无法加载线索明细'],
    [new DataViewError('auth', false, 'HTTP 401 Unauthorized'), '无法加载线索明细'],
  ])('shows a load failure in place of the body, keeping the header, and offers 重试', async (error, title) => {
    const w = open({ error })
    const shown = text(w)
    expect(shown).toContain(title)
    expect(shown).toContain('执行搜索条件')
    await w
      .findAll('button')
      .find((b) => b.text() === '重试')!
      .trigger('click')
    expect(w.emitted('retry')).toHaveLength(1)
  })

  it('treats a payload of another type as no answer', () => {
    const w = open({ payload: { type: 'leads_list', generated_at: 'g', data: {} } })
    expect(text(w)).not.toContain('执行摘要')
  })
})
