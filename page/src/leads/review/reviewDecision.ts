// What a review decision will do before it is taken: whether the lead matches the task's target
// customer types, what the decision costs, and the words the queue shows for each review reason.
import type { ReviewReason } from '../leadRecords'

export const BUSINESS_TYPE_RULE = 'jev_support_low'
export const PASS_FEE = '10 credits'
export const NO_FEE = '不扣费'

export type MatchState = 'match' | 'mismatch' | 'type_unknown' | 'unavailable'
export type DecisionKind = 'outreach_pass' | 'business_confirm' | 'business_relabel'
export type DecisionResultKind = 'blocked' | 'defer' | 'charge' | 'exclude'

export const MATCH_LABELS: Readonly<Record<MatchState, string>> = {
  match: '匹配任务目标',
  mismatch: '不匹配任务目标',
  type_unknown: '业态未分类',
  unavailable: '任务目标未记录',
}

export const DECISION_TITLES: Readonly<Record<DecisionKind, string>> = {
  outreach_pass: '通过复核',
  business_confirm: '确认业态复核',
  business_relabel: '确认改业态',
}

export const UNAVAILABLE_SENTENCE = '暂无法获取该任务的目标客户类型，为避免误扣费，本条暂只能跳过（不扣费）'
export const TYPE_UNKNOWN_BUSINESS_SENTENCE =
  '该线索业态尚未分类，暂无法判定是否匹配任务目标——可改业态指定后再判定；确认前本条只能跳过（不扣费）'
export const TYPE_UNKNOWN_EVIDENCE_SENTENCE =
  '该线索业态尚未分类，暂无法判定是否匹配任务目标——本条暂只能跳过或拒绝（均不扣费）'

const normal = (value: string) => value.trim().toLowerCase()
const isKnown = (value: string) => normal(value) !== '' && normal(value) !== 'unknown'

/** Targets are usable only when every entry names a real type; one "Unknown" makes them unusable. */
export function usableTargets(targets: readonly unknown[] | null | undefined): targets is readonly string[] {
  return (
    Array.isArray(targets) &&
    targets.length > 0 &&
    targets.every((t) => typeof t === 'string' && t.trim() !== '' && isKnown(t))
  )
}

export function matchState(
  customerType: string | null | undefined,
  targets: readonly unknown[] | null | undefined,
): MatchState {
  if (!usableTargets(targets)) return 'unavailable'
  if (!customerType || !isKnown(customerType)) return 'type_unknown'
  return targets.map(normal).includes(normal(customerType)) ? 'match' : 'mismatch'
}

export interface DecisionPreview {
  result: DecisionResultKind
  fee: string
  resultText: string
  button: string
  blocked: boolean
}

export function decisionPreview(kind: DecisionKind, match: MatchState, otherReasons: number): DecisionPreview {
  const verb = kind === 'business_relabel' ? '保存' : '确认'
  switch (match) {
    case 'unavailable':
      return {
        result: 'blocked',
        fee: NO_FEE,
        resultText: '任务目标未记录，暂无法判定是否匹配——本条暂只能跳过',
        button: '暂无法确认',
        blocked: true,
      }
    case 'type_unknown':
      return {
        result: 'blocked',
        fee: NO_FEE,
        resultText: '业态尚未分类，暂无法判定是否匹配——可改业态指定后再判定',
        button: '暂无法确认',
        blocked: true,
      }
    case 'mismatch':
      return {
        result: 'exclude',
        fee: NO_FEE,
        resultText: '不匹配任务目标——该线索将被排除，不扣费',
        button: `${verb}并排除（不扣费）`,
        blocked: false,
      }
    case 'match':
      if (kind !== 'outreach_pass' && otherReasons > 0) {
        return {
          result: 'defer',
          fee: NO_FEE,
          resultText: '本次完成业态复核——线索暂不交付，其余复核原因处理完毕后交付',
          button: '完成业态复核（暂不扣费）',
          blocked: false,
        }
      }
      return {
        result: 'charge',
        fee: PASS_FEE,
        resultText: `复核通过——线索将进入交付，扣除 ${PASS_FEE}`,
        button: `${verb}并通过（${PASS_FEE}）`,
        blocked: false,
      }
  }
}

const RULE_TEXTS: Readonly<Record<string, string>> = {
  COUNTRY_MISMATCH: '国家与目标市场不符',
  EXCLUSION_SERVICE_FAILED: '信息检查服务出错，保守起见转人工确认',
  LLM_CLASSIFY_FAILED: 'AI 识别网站信息时出错，保守起见转人工确认',
  MISSING_URL: '这条线索没有公司网址，无法识别类型，保守起见转人工确认',
  LLM_CLASSIFY_FAILED_EXEMPT: 'AI 识别网站信息时出错，该线索未被拦截，保守起见转人工确认',
  [BUSINESS_TYPE_RULE]: '业态第二判断把握不足，转人工复核',
}

export function reviewReasonText(reason: ReviewReason): string {
  if (reason.kind === 'low_confidence' && reason.summary_zh) return reason.summary_zh
  return RULE_TEXTS[reason.rule] ?? '需人工确认具体原因'
}

export function confidenceNote(reason: ReviewReason): string | null {
  if (reason.kind !== 'low_confidence' || reason.confidence === null) return null
  return `AI 对这条采购信号只有 ${Math.round(reason.confidence * 100)}% 把握`
}

export function isBusinessTypeReason(reason: ReviewReason): boolean {
  return reason.rule === BUSINESS_TYPE_RULE
}

export function joinTargets(
  targets: readonly unknown[] | null | undefined,
  empty: string,
  label: (value: string) => string = (value) => value,
): string {
  if (!Array.isArray(targets) || targets.length === 0) return empty
  return targets.map((t) => (typeof t === 'string' ? label(t) : t)).join('、')
}
