// What the sequences tab shows of a member and of its steps.
import type { MemberMessage } from '../mailRecords'

const MEMBER_STATUS_LABELS: Readonly<Record<string, string>> = {
  active: '跟进中',
  paused: '已暂停',
  completed: '已完成',
  aborted: '已中止',
}

export function memberStatusLabel(status: string): string {
  return MEMBER_STATUS_LABELS[status] ?? status
}

const ABORT_REASONS: Readonly<Record<string, string>> = {
  membership_expired: '会员已到期；续费后下一次自动跟进会继续。',
  insufficient_credits: '邮件额度不足；充值后下一次自动跟进会继续。',
  language_adaptation_required: '英文开发信版本未就绪；请到“设置 → 业务画像”生成并确认英文版本后，再恢复该计划。',
  profile_unavailable: '业务画像暂时不可用；请到“设置 → 业务画像”修正后，再恢复该计划。',
  legacy_language_violation: '旧冻结消息含不支持的语言字符，已停止发送；请移出该线索或重新生成安全快照。',
  language_violation: '冻结消息未通过英文语言校验，已停止发送；请检查消息或模板后重新生成。',
}

export function abortReasonText(reason: string): string {
  return ABORT_REASONS[reason] ?? reason
}

export const BODY_PREVIEW_CHARS = 180

/** The body on one line: runs of white space become one blank, cut after 180 characters. */
export function bodyPreview(body: string): string {
  const flat = body.replace(/\s+/g, ' ').trim()
  const chars = [...flat]
  return chars.length > BODY_PREVIEW_CHARS ? `${chars.slice(0, BODY_PREVIEW_CHARS).join('')}…` : flat
}

export interface StepEditState {
  editingId: number | null
  editText: string
  savingId: number | null
  savedId: number | null
}

export function stepStateLabel(message: MemberMessage, state: StepEditState): string {
  if (message.sent_at !== null) return '已发送'
  if (message.sending) return '发送中'
  if (message.legacy) return '旧消息只读'
  if (state.savingId === message.id) return '保存中'
  if (state.editingId === message.id && state.editText !== message.body) return '已修改未保存'
  if (state.savedId === message.id) return '已保存'
  return '未发送'
}
