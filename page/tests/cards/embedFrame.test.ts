import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import EmbedFrame from '../../src/cards/EmbedFrame.vue'
import { createTaskDrilldown } from '../../src/tasks/discovery/taskLeadsLoader'
import { DataViewError } from '../../src/platform/dataViewError'
import { taskDrilldownTarget } from '../../src/frame/drawer/drilldowns'

const taskLeads = {
  leads: [{ company_id: 'c1', company_name: 'Minh Phát', tier: 'A', composite_score: 86, country_city: '越南' }],
  total: 1,
  total_leads: 1,
  produced_count: 1,
  tier_distribution: { A: 1, B: 0, C: 0, D: 0 },
  status: 'completed',
  created_at: null,
  completed_at: null,
  error_step: null,
  error_message: null,
  market_intel: null,
}
const embed = (type: string, data: object) => ({ type, generated_at: '2026-12-16T08:00:00Z', data })

describe('EmbedFrame', () => {
  it.each([
    ['an unknown type', embed('pie_chart', {}), '未知数据类型（pie_chart）·请升级客户端'],
    ['data that breaks the record', embed('score_grid', { total: 'many' }), '数据格式异常·已记录'],
    ['a known type without a card', embed('leads_list', { leads: [], total: 0 }), 'leads_list（渲染待接）'],
  ])('shows %s as a line of text', (_name, payload, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(mount(EmbedFrame, { props: { embed: payload } }).text()).toBe(text)
  })

  it('draws the card of a known type', () => {
    const frame = mount(EmbedFrame, {
      props: {
        embed: embed('task_board', {
          tasks: [
            {
              task_id: 't1',
              product: '数控车床',
              market: '越南',
              status: 'paused',
              lead_count: 3,
              created_at: null,
              completed_at: null,
              search_context: { product: 'x', extra: 1 },
            },
          ],
          total: 1,
        }),
      },
    })
    expect(frame.text()).toContain('拓客任务')
    expect(frame.text()).toContain('数控车床（实际检索条件未记录）')
    expect(frame.text()).toContain('已暂停')
  })

  it.each(['task_board', 'leads_history'])(
    'opens a %s row with the company a contact-mining run is about; a run without one opens nothing',
    async (type) => {
      const row = (task_id: string, task_type: string, company_id: string | null) => ({
        task_id,
        product: '数控车床',
        market: '越南',
        status: 'completed',
        lead_count: 1,
        created_at: '2026-12-16T08:00:00Z',
        completed_at: null,
        task_type,
        company_id,
      })
      const frame = mount(EmbedFrame, {
        props: {
          embed: embed(type, {
            tasks: [row('t-mine', 'enrich', 'c-9'), row('t-lost', 'enrich', null), row('t-find', 'discover', null)],
            total: 3,
          }),
        },
      })
      const rows = frame.findAll('tbody tr')
      for (const tr of rows) await tr.trigger('click')
      await rows[1]!.trigger('keydown', { key: 'Enter' })
      expect(frame.emitted('open-task')?.map(([task]) => [task.task_id, task.company_id ?? null])).toEqual([
        ['t-mine', 'c-9'],
        ['t-find', null],
      ])
      expect(rows.map((tr) => tr.attributes('tabindex') ?? null)).toEqual(['0', null, '0'])
    },
  )

  it('turns the task-leads card’s events into query changes, with the default query when none is given', async () => {
    const frame = mount(EmbedFrame, { props: { embed: embed('task_leads', taskLeads) } })
    const buttons = frame.get('[aria-label="tier 筛选与评分排序"]').findAll('button')
    expect(buttons[0]!.attributes('aria-pressed')).toBe('true')
    await buttons[2]!.trigger('click')
    await buttons[5]!.trigger('click')
    await frame.get('li').trigger('click')
    expect(frame.emitted('query-change')).toEqual([[{ tier: 'B' }], [{ sort: 'composite_score', order: 'desc' }]])
    expect(frame.emitted('goto-lead')?.[0]?.[0]).toMatchObject({ company_id: 'c1', ignore_reason: null })
  })
})

describe('useTaskDrilldown', () => {
  const envelope = (data: unknown = taskLeads, generated_at: string | null = '2026-12-16T08:00:00Z') => ({
    type: 'task_leads',
    generated_at,
    data,
    stale: false,
    stale_since: null,
  })

  function loader(answers: (() => Promise<unknown>)[] = []) {
    const fetchView = vi.fn((..._args: unknown[]) => (answers.shift() ?? (async () => envelope()))())
    const d = createTaskDrilldown({ fetchView } as never)
    return { d, fetchView, queries: () => fetchView.mock.calls.map((c) => (c[1] as { query: string }).query) }
  }
  const task = taskDrilldownTarget({ task_id: 'task_1', task_type: 'discover' })

  it('fetches page 1 of the chosen tier, and nothing when the tier is chosen again', async () => {
    const { d, queries } = loader()
    d.select(task)
    d.setQuery({ page: 3 })
    d.setQuery({ tier: 'B' })
    d.setQuery({ tier: 'B' })
    await vi.waitFor(() => expect(d.loading.value).toBe(false))
    expect(queries()).toEqual([
      'offset=0&limit=20&sort=created_at&order=desc',
      'offset=40&limit=20&sort=created_at&order=desc',
      'offset=0&limit=20&tier=B&sort=created_at&order=desc',
    ])
    expect(d.query.value).toEqual({ page: 1, tier: 'B', sort: 'created_at', order: 'desc' })
    expect(d.embedPayload.value?.data.total).toBe(1)
  })

  it('refuses a sort outside the list', () => {
    const { d } = loader()
    expect(() => d.setQuery({ sort: 'price' as never })).toThrow(
      'useTaskDrilldown: 非法查询参数 {"sort":"price"}（sort 白名单 composite_score|created_at|company_name）',
    )
  })

  it('keeps only the newest answer', async () => {
    let release!: (value: unknown) => void
    const { d } = loader([() => new Promise((r) => (release = r)), async () => envelope({ ...taskLeads, total: 7 })])
    d.select(task)
    d.setQuery({ tier: 'A' })
    await vi.waitFor(() => expect(d.embedPayload.value?.data.total).toBe(7))
    release(envelope({ ...taskLeads, total: 99 }))
    await new Promise((r) => setTimeout(r, 0))
    expect(d.embedPayload.value?.data.total).toBe(7)
  })

  it.each([
    [
      'a service failure',
      async () => Promise.reject(new DataViewError('auth', false, 'token expired')),
      'auth',
      'token expired',
    ],
    ['data of the wrong shape', async () => envelope({ leads: 1 }), 'upstream', 'task_leads 数据结构不匹配: '],
    [
      'an envelope without its time',
      async () => envelope(taskLeads, null),
      'upstream',
      'task_leads envelope 缺 generated_at（数据服务契约漂移）',
    ],
  ])('keeps %s as the error', async (_name, answer, kind, detail) => {
    const { d } = loader([answer])
    d.select(task)
    await vi.waitFor(() => expect(d.error.value).not.toBeNull())
    expect(d.error.value?.kind).toBe(kind)
    expect(d.error.value?.detail).toContain(detail)
    expect(d.embedPayload.value).toBeNull()
  })

  it('closes to nothing and forgets the query', () => {
    const { d } = loader()
    d.select(task)
    d.setQuery({ tier: 'C' })
    d.close()
    expect([d.open.value, d.loading.value, d.error.value, d.embedPayload.value]).toEqual([false, false, null, null])
    expect(d.query.value.tier).toBeNull()
  })
})
