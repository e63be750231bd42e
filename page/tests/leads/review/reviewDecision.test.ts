import { describe, expect, it } from 'vitest'
import {
  confidenceNote,
  decisionPreview,
  matchState,
  reviewReasonText,
  type DecisionKind,
  type MatchState,
} from '../../../src/leads/review/reviewDecision'
import type { ReviewReason } from '../../../src/leads/leadRecords'

describe('match state of a customer type against the task targets', () => {
  it.each([
    ['importer', ['distributor', 'importer'], 'match'],
    ['  Importer ', ['IMPORTER'], 'match'],
    ['retailer', ['distributor'], 'mismatch'],
    ['', ['distributor'], 'type_unknown'],
    ['unknown', ['distributor'], 'type_unknown'],
    [null, ['distributor'], 'type_unknown'],
    ['importer', ['distributor', 'Unknown'], 'unavailable'],
    ['importer', ['distributor', ' '], 'unavailable'],
    ['importer', [], 'unavailable'],
    ['importer', null, 'unavailable'],
    ['importer', ['distributor', 3], 'unavailable'],
  ] as const)('%j against %j is %s', (type, targets, state) => {
    expect(matchState(type, targets)).toBe(state)
  })
})

describe('decision preview', () => {
  it.each<[DecisionKind, MatchState, number, string, string, string, boolean]>([
    ['outreach_pass', 'unavailable', 0, 'blocked', '不扣费', '暂无法确认', true],
    ['business_confirm', 'type_unknown', 0, 'blocked', '不扣费', '暂无法确认', true],
    ['outreach_pass', 'match', 2, 'charge', '10 credits', '确认并通过（10 credits）', false],
    ['business_confirm', 'match', 1, 'defer', '不扣费', '完成业态复核（暂不扣费）', false],
    ['business_relabel', 'match', 0, 'charge', '10 credits', '保存并通过（10 credits）', false],
    ['business_relabel', 'mismatch', 0, 'exclude', '不扣费', '保存并排除（不扣费）', false],
    ['outreach_pass', 'mismatch', 0, 'exclude', '不扣费', '确认并排除（不扣费）', false],
  ])('%s with %s and %i other reasons: %s, %s, "%s"', (kind, match, others, result, fee, button, blocked) => {
    expect(decisionPreview(kind, match, others)).toMatchObject({ result, fee, button, blocked })
  })

  it('says what a charged pass costs', () => {
    expect(decisionPreview('outreach_pass', 'match', 0).resultText).toBe('复核通过——线索将进入交付，扣除 10 credits')
  })
})

describe('review reason texts', () => {
  const reason = (fields: Partial<ReviewReason>): ReviewReason => ({
    kind: 'rule_failure',
    event_type: null,
    confidence: null,
    threshold: null,
    summary_zh: null,
    rule: '',
    ...fields,
  })

  it.each([
    [reason({ kind: 'low_confidence', summary_zh: '主营匹配度偏低', rule: 'COUNTRY_MISMATCH' }), '主营匹配度偏低'],
    [reason({ kind: 'low_confidence', summary_zh: '', rule: 'COUNTRY_MISMATCH' }), '国家与目标市场不符'],
    [reason({ rule: 'MISSING_URL' }), '这条线索没有公司网址，无法识别类型，保守起见转人工确认'],
    [reason({ rule: 'jev_support_low' }), '业态第二判断把握不足，转人工复核'],
    [reason({ rule: 'NEW_RULE' }), '需人工确认具体原因'],
  ])('%j reads "%s"', (input, text) => {
    expect(reviewReasonText(input)).toBe(text)
  })

  it('notes the confidence of a low-confidence reason only', () => {
    expect(confidenceNote(reason({ kind: 'low_confidence', confidence: 0.526 }))).toBe('AI 对这条采购信号只有 53% 把握')
    expect(confidenceNote(reason({ kind: 'low_confidence' }))).toBeNull()
    expect(confidenceNote(reason({ kind: 'exemption', confidence: 0.5 }))).toBeNull()
  })
})
