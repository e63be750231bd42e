import { describe, expect, it } from 'vitest'
import { TaskBoardSchema, TaskRowSchema, type TaskRow } from '../../src/tasks/taskRecords'
import {
  formatDuration,
  formatStartTime,
  marketDisplay,
  marketTooltip,
  productDisplay,
  productTooltip,
} from '../../src/tasks/taskDisplay'
import { taskStatusLook } from '../../src/tasks/taskVocabulary'

const base = {
  task_id: 't1',
  product: '数控车床',
  market: '越南',
  status: 'completed',
  lead_count: 3,
  created_at: '2026-12-16T09:00:00+08:00',
  completed_at: null,
}
const context = (fields: Record<string, unknown> = {}) => ({
  product: 'CNC lathe',
  markets: [{ name: '越南', iso2: 'VN' }],
  customer_types: ['distributor'],
  ...fields,
})
const row = (fields: Record<string, unknown> = {}): TaskRow => TaskRowSchema.parse({ ...base, ...fields })

describe('task rows', () => {
  it('reads a row without a type as a discovery and fills the defaults', () => {
    expect(row()).toMatchObject({
      task_type: 'discover',
      product_line_id: '',
      company_id: null,
      rerun_of: null,
      credits: null,
      sync_error: null,
      search_context: null,
    })
  })

  it('fails the whole page for a task type outside the three', () => {
    const page = TaskBoardSchema.safeParse({ tasks: [base, { ...base, task_id: 't2', task_type: 'mail' }], total: 2 })
    expect(page.success).toBe(false)
  })

  it.each([
    ['a valid context', context(), true],
    ['an extra key', context({ engine: 'v1' }), false],
    ['a blank product', context({ product: '  ' }), false],
    ['no market', context({ markets: [] }), false],
    ['a market code of three letters', context({ markets: [{ name: '越南', iso2: 'VNM' }] }), false],
    ['an empty market code', context({ markets: [{ name: '越南', iso2: '' }] }), true],
    ['customer type "unknown"', context({ customer_types: ['unknown'] }), false],
    ['a customer type with capitals', context({ customer_types: ['Distributor'] }), false],
    ['a duplicate customer type', context({ customer_types: ['oem', 'oem'] }), false],
    ['a customer type of 65 characters', context({ customer_types: [`a${'b'.repeat(64)}`] }), false],
  ])('keeps %s only when it follows the rules (never failing the row)', (_what, searchContext, kept) => {
    const parsed = row({ search_context: searchContext })
    expect(parsed.search_context !== null).toBe(kept)
  })
})

describe('task display', () => {
  it.each([
    ['without a context', {}, '数控车床', false, '越南', false],
    [
      'with the typed product searched',
      { search_context: context({ product: '数控车床' }) },
      '数控车床',
      false,
      '越南 (VN)',
      false,
    ],
    ['with another product searched', { search_context: context() }, 'CNC lathe', true, '越南 (VN)', false],
    [
      'with two markets',
      {
        search_context: context({
          markets: [
            { name: '越南', iso2: 'VN' },
            { name: '泰国', iso2: 'TH' },
          ],
        }),
      },
      'CNC lathe',
      true,
      '越南 (VN) 等 2 国',
      true,
    ],
    [
      'with another single market',
      { search_context: context({ markets: [{ name: '柬埔寨', iso2: '' }] }) },
      'CNC lathe',
      true,
      '柬埔寨',
      true,
    ],
  ])('%s', (_what, fields, product, productChanged, market, marketChanged) => {
    const task = row(fields)
    expect(productDisplay(task)).toEqual({ text: product, changed: productChanged })
    expect(marketDisplay(task)).toEqual({ text: market, changed: marketChanged })
  })

  it.each([
    ['a discovery without context', {}, '数控车床 · 拓客任务 · 实际检索条件未记录', '越南 · 实际检索条件未记录'],
    [
      'a background check without context',
      { task_type: 'profiling', product: 'Siam Co.' },
      'Siam Co. · 背调任务',
      '越南',
    ],
    [
      'a discovery that searched something else',
      {
        search_context: context({
          markets: [
            { name: '越南', iso2: 'VN' },
            { name: '老挝', iso2: 'LA' },
          ],
        }),
      },
      '原文：数控车床 · 实际搜索：CNC lathe · 拓客任务',
      '原文：越南 · 实际搜索：越南 (VN)、老挝 (LA)',
    ],
  ])('tooltips of %s', (_what, fields, product, market) => {
    const task = row(fields)
    expect([productTooltip(task), marketTooltip(task)]).toEqual([product, market])
  })

  it.each([
    ['2026-12-16T10:00:00+08:00', '2026-12-16T10:00:45+08:00', '45s'],
    ['2026-12-16T10:00:00+08:00', '2026-12-16T10:01:05+08:00', '1m 05s'],
    ['2026-12-16T10:00:00+08:00', '2026-12-16T11:02:05+08:00', '1h 02m'],
    ['2026-12-16T10:00:00+08:00', '2026-12-16T09:59:59+08:00', '—'],
    ['2026-12-16T10:00:00+08:00', null, '—'],
    ['soon', '2026-12-16T10:00:00+08:00', '—'],
  ])('duration from %s to %s reads %s', (start, end, text) => {
    expect(formatDuration(start, end)).toBe(text)
  })

  it('writes start times locally, keeps an unreadable one as sent, and a missing one as "—"', () => {
    const local = new Date('2026-12-16T01:02:03Z')
    const two = (n: number) => String(n).padStart(2, '0')
    expect(formatStartTime('2026-12-16T01:02:03Z')).toBe(
      `${local.getFullYear()}-${two(local.getMonth() + 1)}-${two(local.getDate())} ${two(local.getHours())}:02:03`,
    )
    expect([formatStartTime('yesterday'), formatStartTime(null)]).toEqual(['yesterday', '—'])
  })

  it('shows an unknown status as its raw word without icon', () => {
    expect(taskStatusLook('paused')).toEqual({ label: 'paused', icon: null, known: false })
    expect(taskStatusLook('running')).toMatchObject({ label: '进行中', icon: 'loader' })
  })
})
