import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { type Component } from 'vue'
import AttentionListCard from '../../src/cards/AttentionListCard.vue'
import DomainHealthCard from '../../src/cards/DomainHealthCard.vue'
import EmailStatusCard from '../../src/cards/EmailStatusCard.vue'
import ReportPreviewCard from '../../src/cards/ReportPreviewCard.vue'
import ScoreGridCard from '../../src/cards/ScoreGridCard.vue'
import TaskLeadsCard from '../../src/cards/TaskLeadsCard.vue'
import WeeklyOverviewCard from '../../src/cards/WeeklyOverviewCard.vue'
import { TaskLeadsSchema, WeeklyOverviewSchema } from '../../src/cards/cardRecords'
import { sortToggle, taskLeadsQueryText } from '../../src/cards/taskLeadsQuery'
import { spacedText } from '../spacedText'

const period = { start: '2026-12-10', end: '2026-12-16' }
const text = (card: Component, data: unknown) => spacedText(mount(card, { props: { data } }).element)

const weekly = {
  period,
  leads: { grade_a: 2, grade_b: 3, grade_c: 1, total_new: 6 },
  email: { sent: 10, replied: 1, reply_rate: 0.1234, bounced: 0, bounce_rate: 0 },
  domain_health: { healthy: 1, warning: 0, critical: 0 },
}

const taskLeads = {
  leads: [
    { company_id: 'co_1', company_name: 'Minh Phát', tier: 'A', composite_score: 86, country_city: '越南 · 胡志明市' },
    { company_id: '', company_name: 'Nameless', tier: 'C', composite_score: null, country_city: '' },
  ],
  total: 2,
  total_leads: 30,
  produced_count: 30,
  tier_distribution: { A: 1, B: 0, C: 1, D: 0 },
  status: 'completed',
  created_at: null,
  completed_at: null,
  error_step: null,
  error_message: null,
  market_intel: null,
}

describe('card contents', () => {
  it.each<[string, Component, unknown, string[]]>([
    [
      'weekly overview: D defaults to 0, rates with one decimal',
      WeeklyOverviewCard,
      weekly,
      ['本周概览', '2026-12-10 ~ 2026-12-16', '新增 Leads · 6', 'D 0', '回复 1（12.3%）', '退信 0（0.0%）'],
    ],
    [
      'weekly overview without leads and mail is empty',
      WeeklyOverviewCard,
      { ...weekly, leads: { ...weekly.leads, total_new: 0 }, email: { ...weekly.email, sent: 0 } },
      ['本周暂无拓客与发信数据'],
    ],
    [
      'score grid: a missing cell is 0',
      ScoreGridCard,
      { period, grades: ['A', 'B'], intents: ['high', 'low'], cells: { A_high: 3, B_low: 1 }, total: 4 },
      ['评分 \\ 意向', 'A 3 0', 'B 0 1', '合计 · 4'],
    ],
    [
      'score grid without scores',
      ScoreGridCard,
      { period, grades: [], intents: [], cells: {}, total: 0 },
      ['本周暂无评分数据'],
    ],
    [
      'e-mail status: domains and the sequences by their titles',
      EmailStatusCard,
      {
        period,
        domains: [{ domain: 'a.cn', sent: 5, delivery_rate: 1, bounce_rate: 0, suppressed: 0 }],
        sequences: [{ id: 'aggressive-7step', name: 'x', enrolled: 1, sent: 3, pending: 4 }],
      },
      ['a.cn 5 100.0% 0.0% 0', '序列进度', '深度跟进 已发 3 / 待发 4'],
    ],
    ['e-mail status without data', EmailStatusCard, { period, domains: [], sequences: [] }, ['本周暂无发信数据']],
    [
      'domain health marks a paused domain',
      DomainHealthCard,
      {
        domains: [
          {
            domain: 'b.cn',
            is_paused: true,
            warmup_status: 'warming',
            spf: true,
            dkim: false,
            dmarc: true,
            delivery_rate: 0.5,
            sent: 2,
          },
        ],
      },
      ['b.cn 已暂停', 'warming 50.0%'],
    ],
    ['domain health without domains', DomainHealthCard, { domains: [] }, ['暂无域名数据']],
    [
      'attention list',
      AttentionListCard,
      { items: [{ kind: 'quota_warning', severity: 'warning', title: '余额低', detail: '5 天', action: '充值' }] },
      ['需要注意的事项', '余额低', '→ 充值'],
    ],
    ['attention list without items', AttentionListCard, { items: [] }, ['暂无需要注意的事项']],
    [
      'report preview with its badge',
      ReportPreviewCard,
      { format: 'csv', columns: ['公司'], rows: [['Minh Phát']], count: 1 },
      ['CSV · 1 行', 'Minh Phát'],
    ],
    [
      'report preview without rows',
      ReportPreviewCard,
      { format: 'html', columns: [], rows: [], count: 0 },
      ['报告无数据'],
    ],
  ])('%s', (_name, card, data, expected) => {
    const shown = text(card, data)
    for (const part of expected) expect(shown).toContain(part)
  })
})

describe('TaskLeadsCard', () => {
  const mountCard = (data: unknown, query = { tier: null, sort: 'created_at', order: 'desc', page: 1 }) =>
    mount(TaskLeadsCard, { props: { data: TaskLeadsSchema.parse(data), ...query } as never })

  it('opens a lead with a company id by click or Enter, with its fields', async () => {
    const card = mountCard(taskLeads)
    const rows = card.findAll('li')
    await rows[0]!.trigger('click')
    await rows[0]!.trigger('keydown', { key: 'Enter' })
    await rows[1]!.trigger('click')
    expect(card.emitted('goto-lead')).toEqual([
      [{ ...taskLeads.leads[0], ignore_reason: null }],
      [{ ...taskLeads.leads[0], ignore_reason: null }],
    ])
    expect(rows[1]!.text()).toContain('评分 —')
    expect(rows[1]!.text()).toContain('—')
  })

  it('says when the tier has no leads, and when the task has none at all', () => {
    expect(mountCard({ ...taskLeads, leads: [], total: 0 }).text()).toContain(
      '该 tier 暂无线索（切换「全部」查看所有）',
    )
    expect(mountCard({ ...taskLeads, leads: [], total: 0, total_leads: 0 }).text()).toContain('该任务暂无线索明细')
  })

  it('asks for the tier and the next sort', async () => {
    const card = mountCard(taskLeads, { tier: 'B', sort: 'composite_score', order: 'desc', page: 2 } as never)
    const buttons = card.get('[aria-label="tier 筛选与评分排序"]').findAll('button')
    expect(buttons.map((b) => b.attributes('aria-pressed'))).toEqual([
      'false',
      'false',
      'true',
      'false',
      'false',
      'true',
    ])
    await buttons[0]!.trigger('click')
    await buttons[5]!.trigger('click')
    expect(card.emitted('tier-change')).toEqual([[null]])
    expect(card.emitted('sort-change')).toEqual([[{ sort: 'composite_score', order: 'asc' }]])
  })
})

describe('task-leads query', () => {
  it.each([
    [{ sort: 'composite_score', order: 'desc' }, '评分 ↓', true, { sort: 'composite_score', order: 'asc' }],
    [{ sort: 'composite_score', order: 'asc' }, '评分 ↑', true, { sort: 'created_at', order: 'desc' }],
    [{ sort: 'company_name', order: 'asc' }, '按评分排序', false, { sort: 'composite_score', order: 'desc' }],
  ] as const)('sort toggle from %o', (query, label, pressed, next) => {
    expect(sortToggle(query)).toEqual({ label, pressed, next })
  })

  it('pages of 20, the tier only when set', () => {
    expect(taskLeadsQueryText({ page: 3, tier: 'B', sort: 'composite_score', order: 'asc' })).toBe(
      'offset=40&limit=20&tier=B&sort=composite_score&order=asc',
    )
    expect(taskLeadsQueryText({ page: 1, tier: null, sort: 'created_at', order: 'desc' })).toBe(
      'offset=0&limit=20&sort=created_at&order=desc',
    )
  })
})

describe('records', () => {
  it.each([
    ['weekly overview without grade_d', WeeklyOverviewSchema, weekly, true],
    ['task leads without error_step', TaskLeadsSchema, { ...taskLeads, error_step: undefined }, false],
    ['task leads without failure_kind', TaskLeadsSchema, taskLeads, true],
    ['task leads with an unknown failure kind', TaskLeadsSchema, { ...taskLeads, failure_kind: 'fatal' }, false],
    ['task leads with market intelligence as a list', TaskLeadsSchema, { ...taskLeads, market_intel: [] }, false],
  ])('%s', (_name, schema, data, valid) => {
    expect(schema.safeParse(data).success).toBe(valid)
  })
})
