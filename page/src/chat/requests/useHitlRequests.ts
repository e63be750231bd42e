// What the chat shows of the agent's requests: the approvals waiting in line, the current question,
// sudo and secret request, and the tool progress. They belong to the chat session, not to the chat
// view: the store keeps them while the view is away, so an open request shows again when the user
// comes back and is still answered on its own id.
import { computed, ref, shallowRef, type Ref } from 'vue'
import type { GatewayConnection } from '../connection/gatewayConnection'
import type { ApprovalChoice, InteractiveRequests } from './interactiveRequests'
import type {
  ApprovalRequest,
  ClarifyAnswer,
  ClarifyRequest,
  SecretRequest,
  SudoRequest,
  ToolProgress,
} from './requestRecords'

export interface ClarifySubmission {
  answer: ClarifyAnswer
  questionId?: string
}

export interface ClarifySubmitting {
  requestId: string
  questionId: string | null
}

type ShownRequest = ApprovalRequest | ClarifyRequest | SudoRequest | SecretRequest

export function createHitlRequests(core: GatewayConnection, requests: InteractiveRequests) {
  const pendingApprovals = shallowRef<readonly ApprovalRequest[]>([])
  const toolProgress = shallowRef<ToolProgress | null>(null)
  const pendingClarify = shallowRef<ClarifyRequest | null>(null)
  const pendingSudo = shallowRef<SudoRequest | null>(null)
  const pendingSecret = shallowRef<SecretRequest | null>(null)
  // Cards the gateway no longer takes an answer for: raised on a socket that has dropped since, or
  // answered as gone. They stay, saying so, until the user closes them: never a silent success.
  const expired = shallowRef<ReadonlySet<ShownRequest>>(new Set())
  // One clarify submission per request at a time; the marks belong to the request shown.
  const clarifySubmitting = ref<ClarifySubmitting | null>(null)
  const clarifyFailed = ref<string | null>(null)

  const currentApproval = computed(() => pendingApprovals.value[0] ?? null)
  const pendingCount = computed(() => pendingApprovals.value.length)
  const approvalDisconnected = computed(() => pendingApprovals.value.length > 0 && core.state.value !== 'open')

  function isExpired(request: ShownRequest | null): boolean {
    return request !== null && expired.value.has(request)
  }

  function setExpired(list: readonly ShownRequest[], on: boolean): void {
    const next = new Set(expired.value)
    for (const request of list) {
      if (on) next.add(request)
      else next.delete(request)
    }
    expired.value = next
  }

  function showClarify(next: ClarifyRequest | null): void {
    if (next?.request_id !== pendingClarify.value?.request_id) {
      clarifySubmitting.value = null
      clarifyFailed.value = null
    }
    pendingClarify.value = next
  }

  function clearAll(): void {
    pendingApprovals.value = []
    toolProgress.value = null
    showClarify(null)
    pendingSudo.value = null
    pendingSecret.value = null
    expired.value = new Set()
  }

  requests.onApproval((approval) => {
    const id = approval.request_id
    const same = id === '' ? undefined : pendingApprovals.value.find((a) => a.request_id === id)
    if (same === undefined) {
      pendingApprovals.value = [...pendingApprovals.value, approval]
    } else if (isExpired(same)) {
      // The gateway still asks (a resumed session lists it again): the card takes answers again.
      pendingApprovals.value = pendingApprovals.value.map((a) => (a === same ? approval : a))
      setExpired([same], false)
    }
  })
  requests.onToolProgress((progress) => {
    toolProgress.value = progress
  })
  requests.onClarify(showClarify)
  requests.onSudo((request) => {
    pendingSudo.value = request
  })
  requests.onSecret((request) => {
    pendingSecret.value = request
  })
  requests.onServerRequestCancelled((id) => {
    pendingApprovals.value = pendingApprovals.value.filter((a) => a.request_id !== id)
    if (pendingClarify.value?.request_id === id) showClarify(null)
    if (pendingSudo.value?.request_id === id) pendingSudo.value = null
    if (pendingSecret.value?.request_id === id) pendingSecret.value = null
  })
  requests.onRequestsReset(clearAll)
  // A new socket: what the old one asked can no longer be answered there. A resumed session raises
  // again what the gateway still asks, and those cards take answers again.
  core.hooks.sessionStarted.add(() => {
    const shown = [...pendingApprovals.value, pendingClarify.value, pendingSudo.value, pendingSecret.value]
    setExpired(
      shown.filter((r): r is ShownRequest => r !== null),
      true,
    )
  })

  /** Approvals answered together: the same id, or (without an id) just that card. */
  function answeredWith(answered: ApprovalRequest): (a: ApprovalRequest) => boolean {
    return (a) => (answered.request_id === '' ? a === answered : a.request_id === answered.request_id)
  }

  async function respond(choice: ApprovalChoice): Promise<void> {
    const current = currentApproval.value
    if (!current || isExpired(current)) return
    const outcome = await requests.sendApprovalRespond(choice, current.request_id)
    const answered = answeredWith(current)
    if (outcome?.resolved === 0) {
      console.warn('approval.respond resolved=0（已被超时/interrupt deny），卡片标为已失效:', current.request_id)
      setExpired(pendingApprovals.value.filter(answered), true)
      return
    }
    pendingApprovals.value = pendingApprovals.value.filter((a) => !answered(a))
    if (choice === 'deny') toolProgress.value = null
  }

  async function approveAll(): Promise<void> {
    if (pendingApprovals.value.length === 0) return
    // Approvals asked by events are settled through the gateway, those asked as server requests on
    // their own ids: a list holding both needs both, or the event ones wait on with no card left.
    const asEvents = pendingApprovals.value.some((a) => !isExpired(a) && !requests.isOpenServerApproval(a.request_id))
    await requests.sendApprovalRespond('once', undefined, true, asEvents)
    clearPendingApprovals()
  }

  function clearPendingApprovals(): void {
    setExpired(pendingApprovals.value, false)
    pendingApprovals.value = []
  }

  /** Closes a card the gateway no longer takes answers for. */
  function dismiss(request: ShownRequest | null): void {
    if (request === null || !isExpired(request)) return
    setExpired([request], false)
    pendingApprovals.value = pendingApprovals.value.filter((a) => a !== request)
    if (pendingClarify.value === request) showClarify(null)
    if (pendingSudo.value === request) pendingSudo.value = null
    if (pendingSecret.value === request) pendingSecret.value = null
  }

  async function respondClarify({ answer, questionId }: ClarifySubmission): Promise<void> {
    const current = pendingClarify.value
    if (!current || isExpired(current)) return
    const outcome = await requests.sendClarifyRespond(current.request_id, answer, questionId)
    if (pendingClarify.value?.request_id !== current.request_id) return
    const shown = pendingClarify.value
    if (outcome?.status === 'expired') {
      setExpired([shown], true)
      return
    }
    if (questionId !== undefined && shown.questions.length > 0) {
      const answers = { ...shown.answers, [questionId]: answer }
      const allAnswered = shown.questions.every((q) => q.qid in answers)
      showClarify(allAnswered || outcome?.remaining?.length === 0 ? null : { ...shown, answers })
      return
    }
    showClarify(null)
  }

  /** The chat view's clarify submission: one at a time per request, its failure marked on the card. */
  async function submitClarify(submission: ClarifySubmission): Promise<void> {
    const requestId = pendingClarify.value?.request_id
    if (requestId === undefined || clarifySubmitting.value?.requestId === requestId) return
    clarifySubmitting.value = { requestId, questionId: submission.questionId ?? null }
    clarifyFailed.value = null
    try {
      await respondClarify(submission)
    } catch (error) {
      if (pendingClarify.value?.request_id === requestId) {
        console.error('clarify.respond failed:', error)
        clarifyFailed.value = requestId
      }
    } finally {
      if (clarifySubmitting.value?.requestId === requestId) clarifySubmitting.value = null
    }
  }

  async function respondValue<T extends SudoRequest>(
    slot: Ref<T | null>,
    send: (requestId: string, value: string) => Promise<{ status: string } | null>,
    method: 'sudo' | 'secret',
    value: string,
  ): Promise<void> {
    const current = slot.value
    if (!current || isExpired(current)) return
    const outcome = await send(current.request_id, value)
    if (slot.value !== current) return
    if (outcome?.status === 'expired') {
      console.warn(`${method}.respond expired（服务端已超时），卡片标为已失效:`, current.request_id)
      setExpired([current], true)
      return
    }
    slot.value = null
  }

  return {
    pendingApprovals: pendingApprovals as Readonly<Ref<readonly ApprovalRequest[]>>,
    currentApproval,
    pendingCount,
    toolProgress: toolProgress as Readonly<Ref<ToolProgress | null>>,
    approvalDisconnected,
    respond,
    approveAll,
    clearPendingApprovals,
    pendingClarify: pendingClarify as Readonly<Ref<ClarifyRequest | null>>,
    pendingSudo: pendingSudo as Readonly<Ref<SudoRequest | null>>,
    pendingSecret: pendingSecret as Readonly<Ref<SecretRequest | null>>,
    clarifySubmitting: clarifySubmitting as Readonly<Ref<ClarifySubmitting | null>>,
    clarifyFailed: clarifyFailed as Readonly<Ref<string | null>>,
    isExpired,
    dismiss,
    respondClarify,
    submitClarify,
    respondSudo: (password: string) => respondValue(pendingSudo, requests.sendSudoRespond, 'sudo', password),
    respondSecret: (value: string) => respondValue(pendingSecret, requests.sendSecretRespond, 'secret', value),
  }
}

export type HitlRequests = ReturnType<typeof createHitlRequests>

/** The chat's request cards, kept by the chat store for as long as the page lives. */
export function useHitlRequests(chat: { hitl: HitlRequests }): HitlRequests {
  return chat.hitl
}
