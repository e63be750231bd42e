import { describe, expect, it } from 'vitest'
import {
  degradedCount,
  eligibleLeads,
  exclusionRows,
  isSenderAddressWarning,
  previewGroups,
  problemNames,
  step1DisabledReason,
  type Step1State,
} from '../../../src/mail/enrol/enrollDerived'
import { PreviewResult } from '../../../src/mail/mailRecords'

const message = (lead: string, step: number, fields: Record<string, unknown> = {}) => ({
  lead_id: lead,
  company_id: lead,
  company_name: `Co ${lead}`,
  step,
  subject: 's',
  body: 'b',
  target_language: 'en',
  ai_snippet: 'x',
  ...fields,
})

const preview = (fields: Record<string, unknown>) =>
  PreviewResult.parse({ preview_token: 't', status: 'completed', sequence_id: 'standard-4step', ...fields })

describe('what the preview sends', () => {
  const result = preview({
    llm_configured: true,
    messages: [
      message('b', 2),
      message('a', 1, { company_name: '', ai_snippet: '' }),
      message('b', 1),
      message('a', 2),
    ],
  })

  it('has one eligible lead per first message, named by company or id', () => {
    expect(eligibleLeads(result).map((l) => [l.lead_id, l.company_name])).toEqual([
      ['a', 'a'],
      ['b', 'Co b'],
    ])
  })

  it('groups messages by recipient in order of first appearance, steps in order', () => {
    expect(previewGroups(result).map((g) => [g.lead_id, g.messages.map((m) => m.step)])).toEqual([
      ['b', [1, 2]],
      ['a', [1, 2]],
    ])
  })

  it('counts degraded leads only when the model is configured', () => {
    expect(degradedCount(result)).toBe(1)
    expect(degradedCount(preview({ llm_configured: false, messages: result.messages }))).toBe(0)
  })
})

describe('exclusion rows', () => {
  const buckets = (counts: Record<string, number>, leads: Record<string, string[]> = {}) =>
    preview({
      excluded: {
        needs_review: 0,
        no_email: 0,
        contacted: 0,
        recontactable: 0,
        suppressed: 0,
        rejected: 0,
        bounced: 0,
        other: 0,
        unknown: 0,
        ...counts,
      },
      excluded_leads: {
        needs_review: [],
        no_email: [],
        contacted: [],
        recontactable: [],
        suppressed: [],
        rejected: [],
        bounced: [],
        other: [],
        unknown: [],
        ...leads,
      },
    })

  it('shows the buckets with leads, in the fixed order, with names and hints', () => {
    const rows = exclusionRows(
      buckets({ other: 1, needs_review: 2, contacted: 3, recontactable: 1 }, { needs_review: ['x', 'y'] }),
      (id) => (id === 'x' ? 'Xylo' : id),
    )
    expect(rows.map((r) => [r.label, r.count, r.kind, r.recontactable])).toEqual([
      ['待复核', 2, 'review', 0],
      ['已联系过', 3, 'contacted', 1],
      ['通用邮箱（非决策人）', 1, 'neutral', 0],
    ])
    expect(rows[0]!.names).toEqual(['Xylo', 'y'])
    expect(rows[1]!.hint).toMatch(/^有冷却期满可再触达的线索/)
  })

  it('gives the contacted row no hint when nobody may be written to again, and takes an absent ignored as 0', () => {
    const rows = exclusionRows(buckets({ contacted: 2 }), (id) => id)
    expect(rows).toHaveLength(1)
    expect(rows[0]!.hint).toBeNull()
  })
})

describe('the first step', () => {
  const ready: Step1State = {
    presetsLoading: false,
    presetsError: null,
    presetCount: 2,
    sequenceId: 'standard-4step',
    productLoading: false,
    productError: null,
    plan: { product_lines: [{ product_line_id: 'p', name: 'P' }], groups: [], unknown_lead_count: 0, ready: true },
  }

  it.each<[string, Partial<Step1State>, string | null]>([
    ['ready', {}, null],
    ['loading presets', { presetsLoading: true, productLoading: true }, '正在加载跟进计划…'],
    ['a presets error', { presetsError: 'x' }, '请先重新加载跟进计划。'],
    ['no presets', { presetCount: 0, sequenceId: null }, '请先初始化可用的跟进计划。'],
    ['no sequence', { sequenceId: null }, '请选择跟进计划。'],
    ['the profile loading', { productLoading: true }, '正在读取业务画像…'],
    ['a profile error', { productError: '业务画像缺少：目标客户类型' }, '请先修复业务画像。'],
    ['no product lines', { plan: { ...ready.plan!, product_lines: [] } }, '请先补全业务画像并添加产品线。'],
    ['no plan yet', { plan: null }, '正在生成产品线匹配方案…'],
    ['an unresolved source', { plan: { ...ready.plan!, ready: false } }, '请先补齐未映射来源任务的产品线。'],
  ])('with %s: %s', (_name, change, reason) => {
    expect(step1DisabledReason({ ...ready, ...change })).toBe(reason)
  })
})

describe('sender-address warnings', () => {
  it.each([
    ['missing_sender_address: footer has no address', true],
    ['MISSING_SENDER_ADDRESS', true],
    ['公司邮寄地址未填写，页脚不含地址', true],
    ['未配置物理地址', true],
    ['物理地址缺少', true],
    ['缺少公司邮寄地址', false],
    ['域名未配置 DMARC', false],
  ])('"%s" is about the sender address: %s', (text, about) => {
    expect(isSenderAddressWarning(text)).toBe(about)
  })
})

describe('the message a problem names', () => {
  const m = { lead_id: 'l1', company_id: 'c1', step: 2 }
  it.each([
    [{ error_code: 'x', error_source: 'message', lead_id: 'l1', step: 2 }, true],
    [{ error_code: 'x', error_source: 'message', lead_id: 'c1' }, true],
    [{ error_code: 'x', error_source: 'message', lead_id: 'l1', step: 1 }, false],
    [{ error_code: 'x', error_source: 'message' }, false],
    [null, false],
  ])('%j names it: %s', (problem, named) => {
    expect(problemNames(problem, m)).toBe(named)
  })
})
