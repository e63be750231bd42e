import { describe, expect, it } from 'vitest'
import {
  abortReasonText,
  bodyPreview,
  memberStatusLabel,
  stepStateLabel,
} from '../../../src/mail/sequences/memberDisplay'
import { MemberMessage } from '../../../src/mail/mailRecords'

describe('member texts', () => {
  it.each([
    ['active', '跟进中'],
    ['paused', '已暂停'],
    ['completed', '已完成'],
    ['aborted', '已中止'],
    ['bounced', 'bounced'],
  ])('status %s reads "%s"', (status, label) => {
    expect(memberStatusLabel(status)).toBe(label)
  })

  it.each([
    ['insufficient_credits', '邮件额度不足；充值后下一次自动跟进会继续。'],
    ['language_adaptation_required', '英文开发信版本未就绪；请到“设置 → 业务画像”生成并确认英文版本后，再恢复该计划。'],
    ['operator_stop', 'operator_stop'],
  ])('abort reason %s reads "%s"', (reason, text) => {
    expect(abortReasonText(reason)).toBe(text)
  })

  it('folds the body to one line and cuts it after 180 characters', () => {
    expect(bodyPreview('  Hello\n\n  world\t! ')).toBe('Hello world !')
    const long = 'é'.repeat(500)
    expect(bodyPreview(long)).toBe(`${'é'.repeat(180)}…`)
    expect(bodyPreview('x'.repeat(180))).toBe('x'.repeat(180))
  })
})

describe('step state label', () => {
  const step = (fields: Record<string, unknown> = {}) =>
    MemberMessage.parse({ id: 1, step: 2, subject: 's', body: 'body', editable: true, ...fields })
  const idle = { editingId: null, editText: '', savingId: null, savedId: null }

  it.each([
    ['a sent step', step({ sent_at: '2026-12-01T10:00:00+08:00', sending: true }), idle, '已发送'],
    ['a step going out', step({ sending: true, legacy: true }), idle, '发送中'],
    ['a legacy step', step({ legacy: true }), { ...idle, savingId: 1 }, '旧消息只读'],
    ['a step being saved', step(), { ...idle, savingId: 1, editingId: 1, editText: 'x' }, '保存中'],
    ['an edited step', step(), { ...idle, editingId: 1, editText: 'changed' }, '已修改未保存'],
    ['an edit back to the body', step(), { ...idle, editingId: 1, editText: 'body', savedId: 1 }, '已保存'],
    ['the last saved step', step(), { ...idle, savedId: 1 }, '已保存'],
    ['an untouched step', step(), idle, '未发送'],
  ])('%s reads its state', (_name, message, state, label) => {
    expect(stepStateLabel(message, state)).toBe(label)
  })
})
