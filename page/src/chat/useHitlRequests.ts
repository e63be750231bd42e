// What the chat view shows of the agent's requests: the approvals waiting in line, the current
// question, sudo and secret request, and the tool progress. Lives as long as its owner.
import { computed, onScopeDispose, ref, shallowRef } from 'vue'
import type { ApprovalChoice } from './interactiveRequests'
import type {
  ApprovalRequest,
  ClarifyAnswer,
  ClarifyRequest,
  SecretRequest,
  SudoRequest,
  ToolProgress,
} from './requestRecords'
import type { GatewayChat } from './useGatewayChat'

export interface ClarifySubmission {
  answer: ClarifyAnswer
  questionId?: string
}

export function useHitlRequests(chat: GatewayChat) {
  const pendingApprovals = shallowRef<readonly ApprovalRequest[]>([])
  const toolProgress = ref<ToolProgress | null>(null)
  const pendingClarify = shallowRef<ClarifyRequest | null>(null)
  const pendingSudo = shallowRef<SudoRequest | null>(null)
  const pendingSecret = shallowRef<SecretRequest | null>(null)

  const currentApproval = computed(() => pendingApprovals.value[0] ?? null)
  const pendingCount = computed(() => pendingApprovals.value.length)
  const approvalDisconnected = computed(() => pendingApprovals.value.length > 0 && chat.state.value !== 'open')

  function clearAll(): void {
    pendingApprovals.value = []
    toolProgress.value = null
    pendingClarify.value = null
    pendingSudo.value = null
    pendingSecret.value = null
  }

  const unsubscribe = [
    chat.onApproval((approval) => {
      const id = approval.request_id
      if (id !== '' && pendingApprovals.value.some((a) => a.request_id === id)) return
      pendingApprovals.value = [...pendingApprovals.value, approval]
    }),
    chat.onToolProgress((progress) => {
      toolProgress.value = progress
    }),
    chat.onClarify((request) => {
      pendingClarify.value = request
    }),
    chat.onSudo((request) => {
      pendingSudo.value = request
    }),
    chat.onSecret((request) => {
      pendingSecret.value = request
    }),
    chat.onServerRequestCancelled((id) => {
      pendingApprovals.value = pendingApprovals.value.filter((a) => a.request_id !== id)
      if (pendingClarify.value?.request_id === id) pendingClarify.value = null
      if (pendingSudo.value?.request_id === id) pendingSudo.value = null
      if (pendingSecret.value?.request_id === id) pendingSecret.value = null
    }),
    chat.onRequestsReset(clearAll),
  ]
  onScopeDispose(() => unsubscribe.forEach((off) => off()))

  /** Approvals answered together: the same id, or (without an id) just that card. */
  function withoutAnswered(answered: ApprovalRequest): readonly ApprovalRequest[] {
    return pendingApprovals.value.filter((a) =>
      answered.request_id === '' ? a !== answered : a.request_id !== answered.request_id,
    )
  }

  async function respond(choice: ApprovalChoice): Promise<void> {
    const current = currentApproval.value
    if (!current) return
    const outcome = await chat.sendApprovalRespond(choice, current.request_id)
    if (outcome?.resolved === 0) {
      console.warn('approval.respond resolved=0（已被超时/interrupt deny），本地移除卡:', current.request_id)
    }
    pendingApprovals.value = withoutAnswered(current)
    if (choice === 'deny') toolProgress.value = null
  }

  async function approveAll(): Promise<void> {
    if (pendingApprovals.value.length === 0) return
    await chat.sendApprovalRespond('once', undefined, true)
    pendingApprovals.value = []
  }

  function clearPendingApprovals(): void {
    pendingApprovals.value = []
  }

  async function respondClarify({ answer, questionId }: ClarifySubmission): Promise<void> {
    const current = pendingClarify.value
    if (!current) return
    const outcome = await chat.sendClarifyRespond(current.request_id, answer, questionId)
    if (pendingClarify.value?.request_id !== current.request_id) return
    const shown = pendingClarify.value
    if (outcome?.status !== 'expired' && questionId !== undefined && shown.questions.length > 0) {
      const answers = { ...shown.answers, [questionId]: answer }
      const allAnswered = shown.questions.every((q) => q.qid in answers)
      pendingClarify.value = allAnswered || outcome?.remaining?.length === 0 ? null : { ...shown, answers }
      return
    }
    pendingClarify.value = null
  }

  async function respondSudo(password: string): Promise<void> {
    const current = pendingSudo.value
    if (!current) return
    const outcome = await chat.sendSudoRespond(current.request_id, password)
    if (outcome?.status === 'expired') console.warn('sudo.respond expired（服务端已超时），移除卡:', current.request_id)
    if (pendingSudo.value?.request_id === current.request_id) pendingSudo.value = null
  }

  async function respondSecret(value: string): Promise<void> {
    const current = pendingSecret.value
    if (!current) return
    const outcome = await chat.sendSecretRespond(current.request_id, value)
    if (outcome?.status === 'expired')
      console.warn('secret.respond expired（服务端已超时），移除卡:', current.request_id)
    if (pendingSecret.value?.request_id === current.request_id) pendingSecret.value = null
  }

  return {
    pendingApprovals,
    currentApproval,
    pendingCount,
    toolProgress,
    approvalDisconnected,
    respond,
    approveAll,
    clearPendingApprovals,
    pendingClarify,
    pendingSudo,
    pendingSecret,
    respondClarify,
    respondSudo,
    respondSecret,
  }
}

export type HitlRequests = ReturnType<typeof useHitlRequests>
