import { describe, expect, it } from 'vitest'
import {
  blockReason,
  decisionView,
  effectiveStatus,
  isPendingReview,
  type DecisionAction,
} from '../../src/leads/leadDetail'
import { ignoreReasonLong, ignoreReasonShort } from '../../src/leads/ignoreReasons'

const reasonLabels = (reason: string) => ({ short: ignoreReasonShort(reason), long: ignoreReasonLong(reason) })

function view(
  status: string | null,
  extra: { reviewState?: string; needsReview?: boolean; clearedHere?: boolean; ignoreReason?: string | null } = {},
) {
  return decisionView({
    status,
    reviewState: extra.reviewState ?? 'auto',
    needsReview: extra.needsReview ?? false,
    clearedHere: extra.clearedHere ?? false,
    ignoreReason: extra.ignoreReason ?? null,
    reasonLabels,
  })
}

describe('decision bar model', () => {
  it.each([
    ['needs_review', {}, 'pending', '待复核', ['pass', 'reject', 'ignore'], false],
    ['rejected', {}, 'rejected', '已拒绝', ['restore'], false],
    ['untouched', { reviewState: 'human_cleared' }, 'cleared', '已通过', ['ignore'], false],
    ['untouched', { clearedHere: true }, 'cleared', '已通过', ['ignore'], false],
    ['untouched', {}, 'plain', null, ['ignore'], false],
    ['ignored', {}, 'ignored', '已忽略', ['unignore'], false],
    ['ignored', { ignoreReason: 'non_buyer' }, 'ignored', '已忽略·非买家', ['unignore'], false],
    [null, { reviewState: 'human_rejected', needsReview: true }, 'minimal', '已拒绝', ['restore'], true],
    [null, { reviewState: 'human_cleared' }, 'minimal', '已通过', ['ignore'], true],
    ['paused', { needsReview: true }, 'minimal', '待复核', ['pass', 'reject', 'ignore'], true],
    [null, {}, 'minimal', null, ['ignore'], true],
  ] as const)('status %j with %o shows %s "%s"', (status, extra, kind, label, actions, allDisabled) => {
    expect(view(status, extra)).toMatchObject({ kind, label, actions: [...actions], allDisabled })
  })

  it.each(['bounced', 'suppressed', 'replied', 'sent', 'in_sequence'])('hides the bar for status %s', (status) => {
    expect(view(status, { needsReview: true })).toBeNull()
  })

  it.each([
    ['needs_review', null, '该线索被标记为待复核，等待人工确认是否适合触达'],
    ['rejected', null, '已拒绝：不再进入发信流程，需要时可撤销拒绝'],
    ['ignored', null, '已忽略：不再进入发信流程，若确认需要重新联系，可撤销'],
    ['ignored', 'non_buyer', '已按「非买家（竞争对手/供应商）」忽略：不再进入发信流程，若确认需要重新联系，可撤销'],
    ['ignored', 'legacy_reason', '已按「legacy_reason」忽略：不再进入发信流程，若确认需要重新联系，可撤销'],
  ])('explains status %s (reason %j)', (status, ignoreReason, tooltip) => {
    expect(view(status, { ignoreReason })?.tooltip).toBe(tooltip)
  })

  it.each([
    ['ignore', 'needs_review', {}, 'ignored'],
    ['pass', 'needs_review', {}, 'untouched'],
    ['reject', 'needs_review', {}, 'rejected'],
    ['restore', 'rejected', {}, 'needs_review'],
    ['unignore', 'ignored', { reviewState: 'human_rejected', needsReview: true }, 'rejected'],
    ['unignore', 'ignored', { reviewState: 'auto', needsReview: true }, 'needs_review'],
    ['unignore', 'ignored', { reviewState: 'auto', needsReview: false }, 'untouched'],
    [null, 'sent', {}, 'sent'],
  ] as const)('after %s here, a row in %s counts as %s', (action, row, fields, status) => {
    const review = {
      reviewState: 'reviewState' in fields ? fields.reviewState : null,
      needsReview: 'needsReview' in fields ? fields.needsReview : false,
    }
    expect(effectiveStatus(row, action as DecisionAction | null, review)).toBe(status)
  })
})

describe('downstream guards', () => {
  it.each([
    [
      { reviewState: 'human_rejected', ignoreReason: 'other' },
      '该线索已被人工拒绝复核，无法发起下游动作。请先「恢复复核」后再试。',
    ],
    [{ reviewState: 'auto', ignoreReason: 'other' }, '该线索已被忽略，无法发起下游动作。请先「撤销忽略」后再试。'],
    [
      { reviewState: 'auto', ignoreReason: null, status: 'ignored' },
      '该线索已被忽略，无法发起下游动作。请先「撤销忽略」后再试。',
    ],
    [{ reviewState: 'auto', ignoreReason: '' }, null],
  ])('blocks %o with %j', (fields, reason) => {
    expect(blockReason(fields)).toBe(reason)
  })

  it.each([
    ['human_rejected', true, false],
    ['human_cleared', true, false],
    ['auto', true, true],
    [null, false, false],
  ])('review state %j with flag %s is pending: %s', (state, flag, pending) => {
    expect(isPendingReview(state, flag)).toBe(pending)
  })
})
