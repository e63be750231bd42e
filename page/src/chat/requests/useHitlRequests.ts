// What the chat shows of the agent's requests: the approvals waiting in line, the current question,
// sudo and secret request, and the tool progress. They belong to the chat session, not to the chat
// view: the store keeps them while the view is away, so an open request shows again when the user
// comes back and is still answered on its own id. Each belongs to the session that asked: it shows
// only while the chat shows that session, and is answered there.
import { computed, ref, shallowRef, watch, type Ref, type ShallowRef } from 'vue'
import { sameSession, type GatewayConnection, type SessionOwner } from '../connection/gatewayConnection'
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

/** A request with the session it belongs to. */
interface Held<T> {
  request: T
  owner: SessionOwner
}

type HeldList<T> = ShallowRef<readonly Held<T>[]>

export function createHitlRequests(core: GatewayConnection, requests: InteractiveRequests) {
  const approvals: HeldList<ApprovalRequest> = shallowRef([])
  const clarifies: HeldList<ClarifyRequest> = shallowRef([])
  const sudos: HeldList<SudoRequest> = shallowRef([])
  const secrets: HeldList<SecretRequest> = shallowRef([])
  const toolProgress = shallowRef<ToolProgress | null>(null)
  // Cards the gateway no longer takes an answer for: raised on a socket that has dropped since, or
  // answered as gone. They stay, saying so, until the user closes them: never a silent success.
  const expired = shallowRef<ReadonlySet<ShownRequest>>(new Set())
  // One clarify submission per request at a time; the marks belong to the request shown.
  const clarifySubmitting = ref<ClarifySubmitting | null>(null)
  const clarifyFailed = ref<string | null>(null)

  const shownHere = <T>(held: Held<T>) => core.showsSession(held.owner)
  const pendingApprovals = computed(() => approvals.value.filter(shownHere).map((h) => h.request))
  const pendingClarify = computed(() => clarifies.value.find(shownHere)?.request ?? null)
  const pendingSudo = computed(() => sudos.value.find(shownHere)?.request ?? null)
  const pendingSecret = computed(() => secrets.value.find(shownHere)?.request ?? null)
  const currentApproval = computed(() => pendingApprovals.value[0] ?? null)
  const pendingCount = computed(() => pendingApprovals.value.length)
  const approvalDisconnected = computed(() => pendingApprovals.value.length > 0 && core.state.value !== 'open')

  watch(
    () => pendingClarify.value?.request_id,
    () => {
      clarifySubmitting.value = null
      clarifyFailed.value = null
    },
    { flush: 'sync' },
  )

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

  function heldOf<T>(list: HeldList<T>, request: T): Held<T> | undefined {
    return list.value.find((h) => h.request === request)
  }

  function remove<T>(list: HeldList<T>, keep: (held: Held<T>) => boolean): void {
    const next = list.value.filter(keep)
    if (next.length !== list.value.length) list.value = next
  }

  /** A newer request of its kind replaces the one its session showed. */
  function showOne<T>(list: HeldList<T>, request: T, owner: SessionOwner): void {
    list.value = [...list.value.filter((h) => !sameSession(h.owner, owner)), { request, owner }]
  }

  function allHeld(): ShownRequest[] {
    return [approvals, clarifies, sudos, secrets].flatMap((list) =>
      (list.value as readonly Held<ShownRequest>[]).map((h) => h.request),
    )
  }

  function clearAll(): void {
    approvals.value = []
    clarifies.value = []
    sudos.value = []
    secrets.value = []
    toolProgress.value = null
    expired.value = new Set()
  }

  requests.onApproval((approval, owner) => {
    const id = approval.request_id
    const same =
      id === '' ? undefined : approvals.value.find((h) => h.request.request_id === id && sameSession(h.owner, owner))
    if (same === undefined) {
      approvals.value = [...approvals.value, { request: approval, owner }]
      return
    }
    // Asked again (a resumed session lists it anew): it is answered on the newest live session,
    // and an expired card takes answers again.
    approvals.value = approvals.value.map((h) => (h === same ? { request: approval, owner } : h))
    setExpired([same.request], false)
  })
  requests.onToolProgress((progress) => {
    toolProgress.value = progress
  })
  requests.onClarify((request, owner) => showOne(clarifies, request, owner))
  requests.onSudo((request, owner) => showOne(sudos, request, owner))
  requests.onSecret((request, owner) => showOne(secrets, request, owner))
  requests.onServerRequestCancelled((id) => {
    remove(approvals, (h) => h.request.request_id !== id)
    remove(clarifies, (h) => h.request.request_id !== id)
    remove(sudos, (h) => h.request.request_id !== id)
    remove(secrets, (h) => h.request.request_id !== id)
  })
  requests.onRequestsReset(clearAll)
  // A new socket: what the old one asked can no longer be answered there. A resumed session raises
  // again what the gateway still asks, and those cards take answers again.
  core.hooks.sessionStarted.add(() => setExpired(allHeld(), true))

  /** Approvals answered together: the same id, or (without an id) just that card. */
  function answeredWith(answered: ApprovalRequest): (a: ApprovalRequest) => boolean {
    return (a) => (answered.request_id === '' ? a === answered : a.request_id === answered.request_id)
  }

  /** A choice the gateway took for no request: nothing runs, so the status no longer says a tool waits. */
  function noneResolved(): void {
    if (pendingApprovals.value.every((a) => isExpired(a))) toolProgress.value = null
  }

  async function respond(choice: ApprovalChoice): Promise<void> {
    const current = currentApproval.value
    const held = current ? heldOf(approvals, current) : undefined
    if (!current || !held || isExpired(current)) return
    const outcome = await requests.sendApprovalRespond(choice, current.request_id, false, {
      session: held.owner.live,
    })
    const answered = answeredWith(current)
    const ofSession = (h: Held<ApprovalRequest>) => sameSession(h.owner, held.owner) && answered(h.request)
    if (outcome?.resolved === 0) {
      console.warn('approval.respond resolved=0（已被超时/interrupt deny），卡片标为已失效:', current.request_id)
      setExpired(
        approvals.value.filter(ofSession).map((h) => h.request),
        true,
      )
      noneResolved()
      return
    }
    remove(approvals, (h) => !ofSession(h))
    if (choice === 'deny') toolProgress.value = null
  }

  /**
   * Approves every card of the session shown: those asked as server requests on their own ids,
   * those asked by events through the gateway (per live session that asked). Cards the gateway
   * settled none of say so.
   */
  async function approveAll(): Promise<void> {
    const shown = approvals.value.filter((h) => shownHere(h) && !isExpired(h.request))
    if (shown.length === 0) return
    let approved = false
    for (const session of new Set(shown.map((h) => h.owner.live))) {
      const asked = shown.filter((h) => h.owner.live === session)
      const asServer = asked.filter((h) => requests.isOpenServerApproval(h.request.request_id))
      const asEvents = asked.filter((h) => !asServer.includes(h))
      if (asServer.length > 0) {
        await requests.sendApprovalRespond('once', undefined, true, { session })
        remove(approvals, (h) => !asServer.includes(h))
        approved = true
      }
      if (asEvents.length === 0) continue
      const outcome = await requests.sendApprovalRespond('once', undefined, true, { session })
      if (outcome?.resolved === 0) {
        console.warn('approval.respond all resolved=0（已被超时/interrupt deny），卡片标为已失效:', session)
        setExpired(
          asEvents.map((h) => h.request),
          true,
        )
        continue
      }
      remove(approvals, (h) => !asEvents.includes(h))
      approved = true
    }
    if (!approved) noneResolved()
  }

  /** Drops the approvals of the session shown without answering them (the user stopped the turn). */
  function clearPendingApprovals(): void {
    const dropped = approvals.value.filter(shownHere)
    setExpired(
      dropped.map((h) => h.request),
      false,
    )
    remove(approvals, (h) => !dropped.includes(h))
  }

  /** Closes a card the gateway no longer takes answers for. */
  function dismiss(request: ShownRequest | null): void {
    if (request === null || !isExpired(request)) return
    setExpired([request], false)
    remove(approvals, (h) => h.request !== request)
    remove(clarifies, (h) => h.request !== request)
    remove(sudos, (h) => h.request !== request)
    remove(secrets, (h) => h.request !== request)
  }

  async function respondClarify({ answer, questionId }: ClarifySubmission): Promise<void> {
    const current = pendingClarify.value
    if (!current || isExpired(current)) return
    const outcome = await requests.sendClarifyRespond(current.request_id, answer, questionId)
    // Withdrawn or replaced meanwhile: nothing of it is held any more.
    const held = clarifies.value.find((h) => h.request.request_id === current.request_id)
    if (!held) return
    const shown = held.request
    if (outcome?.status === 'expired') {
      setExpired([shown], true)
      return
    }
    if (questionId !== undefined && shown.questions.length > 0) {
      const answers = { ...shown.answers, [questionId]: answer }
      const allAnswered = shown.questions.every((q) => q.qid in answers)
      if (!allAnswered && outcome?.remaining?.length !== 0) {
        clarifies.value = clarifies.value.map((h) => (h === held ? { ...h, request: { ...shown, answers } } : h))
        return
      }
    }
    remove(clarifies, (h) => h !== held)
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
    list: HeldList<T>,
    shown: Readonly<Ref<T | null>>,
    send: (requestId: string, value: string) => Promise<{ status: string } | null>,
    method: 'sudo' | 'secret',
    value: string,
  ): Promise<void> {
    const current = shown.value
    if (!current || isExpired(current)) return
    const outcome = await send(current.request_id, value)
    if (!heldOf(list, current)) return
    if (outcome?.status === 'expired') {
      console.warn(`${method}.respond expired（服务端已超时），卡片标为已失效:`, current.request_id)
      setExpired([current], true)
      return
    }
    remove(list, (h) => h.request !== current)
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
    respondSudo: (password: string) => respondValue(sudos, pendingSudo, requests.sendSudoRespond, 'sudo', password),
    respondSecret: (value: string) => respondValue(secrets, pendingSecret, requests.sendSecretRespond, 'secret', value),
  }
}

export type HitlRequests = ReturnType<typeof createHitlRequests>

/** The chat's request cards, kept by the chat store for as long as the page lives. */
export function useHitlRequests(chat: { hitl: HitlRequests }): HitlRequests {
  return chat.hitl
}
