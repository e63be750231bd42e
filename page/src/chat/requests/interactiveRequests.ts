// The agent's approvals, questions, sudo and secret requests, whether they come as events (answered
// with a request of the page's own) or as server requests (answered on their JSON-RPC id), and the
// progress of the tool the agent runs, with its stall detection.
import { readonly, ref, type Ref } from 'vue'
import type { GatewayConnection, SessionOwner } from '../connection/gatewayConnection'
import type { GatewayEvent, ServerRequest } from '../connection/rpcClient'
import { redactSecrets } from './redaction'
import {
  isPlainObject,
  normalizeApproval,
  normalizeClarify,
  normalizeSecret,
  normalizeSudo,
  type ApprovalRequest,
  type ClarifyAnswer,
  type ClarifyRequest,
  type SecretRequest,
  type SudoRequest,
  type ToolProgress,
} from './requestRecords'

export const INVALID_PARAMS = -32602
export const STALL_AFTER_MS = 15_000
const TICK_MS = 1000

export type ApprovalChoice = 'once' | 'session' | 'deny'
type OpenMethod = 'approval' | 'clarify' | 'sudo' | 'secret'

interface OpenServerRequest {
  method: OpenMethod
  requestId: string
  qids: string[]
  /** The live session that was the chat's when the gateway asked. */
  live: string | null
}

export interface ClarifyOutcome {
  status: string
  remaining?: string[]
}

function listenerSet<A extends unknown[]>() {
  const listeners = new Set<(...args: A) => void>()
  return {
    add(listener: (...args: A) => void): () => void {
      const entry = (...args: A) => listener(...args)
      listeners.add(entry)
      return () => void listeners.delete(entry)
    },
    emit(...args: A): void {
      for (const listener of [...listeners]) {
        try {
          listener(...args)
        } catch (error) {
          console.error('chat request listener failed:', error)
        }
      }
    },
  }
}

function payloadOf(event: GatewayEvent): Record<string, unknown> {
  return isPlainObject(event.payload) ? event.payload : {}
}

function statusText(answer: unknown): string | null {
  return isPlainObject(answer) && typeof answer.status === 'string' ? answer.status : null
}

/** A command shown for approval never carries a credential, whichever way it arrived. */
function redacted(approval: ApprovalRequest): ApprovalRequest {
  const command = redactSecrets(approval.command)
  return command === approval.command ? approval : { ...approval, command }
}

export function createInteractiveRequests(core: GatewayConnection, now: () => number = Date.now) {
  const { client } = core
  // Each request is told with the session it belongs to, so it is shown and answered there.
  const approvals = listenerSet<[ApprovalRequest, SessionOwner]>()
  const progressListeners = listenerSet<[ToolProgress | null]>()
  const clarifies = listenerSet<[ClarifyRequest, SessionOwner]>()
  const sudos = listenerSet<[SudoRequest, SessionOwner]>()
  const secrets = listenerSet<[SecretRequest, SessionOwner]>()
  const cancels = listenerSet<[string]>()
  const resets = listenerSet<[]>()

  const openRequests = new Map<string, OpenServerRequest>()
  const stallElapsedSec = ref(0)
  const sessionWaitingInput = ref(false)

  let progress: ToolProgress | null = null
  let toolName: string | null = null
  let startedAt: number | null = null
  let lastActivityAt: number | null = null
  let ticker: ReturnType<typeof setInterval> | null = null

  function setProgress(next: ToolProgress | null): void {
    progress = next
    progressListeners.emit(next)
  }

  function startTicker(): void {
    if (ticker !== null) return
    ticker = setInterval(tick, TICK_MS)
  }

  function stopTicker(): void {
    if (ticker !== null) clearInterval(ticker)
    ticker = null
  }

  function tick(): void {
    if (!progress || startedAt === null || lastActivityAt === null) {
      stopTicker()
      return
    }
    const at = now()
    stallElapsedSec.value = Math.floor((at - startedAt) / 1000)
    if (progress.phase === 'running' && at - lastActivityAt > STALL_AFTER_MS) {
      setProgress({ ...progress, phase: 'stalled' })
    }
  }

  function clearToolProgress(): void {
    stopTicker()
    const told = progress !== null || toolName !== null
    progress = null
    startedAt = null
    lastActivityAt = null
    stallElapsedSec.value = 0
    if (told) {
      toolName = null
      progressListeners.emit(null)
    }
  }

  /** Activity of the tool (a heartbeat, or an approval that let it go on): a stalled tool runs again. */
  function markActivity(): void {
    lastActivityAt = now()
    if (startedAt === null) startedAt = lastActivityAt
    if (progress && progress.phase !== 'running') setProgress({ ...progress, phase: 'running' })
    if (progress) startTicker()
  }

  function raiseApproval(approval: ApprovalRequest, owner: SessionOwner): void {
    approvals.emit(redacted(approval), owner)
    lastActivityAt = now()
    setProgress({
      name: progress?.name ?? 'terminal',
      command: progress?.command ?? approval.command,
      phase: 'awaiting-approval',
    })
  }

  function invalid(request: ServerRequest, what: string): void {
    client.respondError(request.id, INVALID_PARAMS, `invalid ${what} payload`)
  }

  // ---- Server requests ----

  client.onServerRequest('approval', (request) => {
    const approval = normalizeApproval(request.params)
    if (!approval) return invalid(request, 'approval')
    // Without an id of its own the approval is answered on its JSON-RPC id, so the answer cannot go astray.
    const withId = approval.request_id === '' ? { ...approval, request_id: request.id } : approval
    const owner = core.sessionOwner()
    openRequests.set(request.id, { method: 'approval', requestId: withId.request_id, qids: [], live: owner.live })
    raiseApproval(withId, owner)
  })

  client.onServerRequest('clarify', (request) => {
    const clarify = normalizeClarify({ ...request.params, request_id: request.id })
    if (!clarify) return invalid(request, 'clarify')
    const owner = core.sessionOwner()
    openRequests.set(request.id, {
      method: 'clarify',
      requestId: request.id,
      qids: clarify.questions.map((q) => q.qid),
      live: owner.live,
    })
    clarifies.emit(clarify, owner)
  })

  client.onServerRequest('sudo', (request) => {
    const sudo = normalizeSudo({ request_id: request.id })
    if (!sudo) return invalid(request, 'sudo')
    const owner = core.sessionOwner()
    openRequests.set(request.id, { method: 'sudo', requestId: request.id, qids: [], live: owner.live })
    sudos.emit(sudo, owner)
  })

  client.onServerRequest('secret', (request) => {
    const secret = normalizeSecret({ ...request.params, request_id: request.id })
    if (!secret) return invalid(request, 'secret')
    const owner = core.sessionOwner()
    openRequests.set(request.id, { method: 'secret', requestId: request.id, qids: [], live: owner.live })
    secrets.emit(secret, owner)
  })

  // ---- Events ----

  core.onSessionEvent('approval.request', (event) => {
    const approval = normalizeApproval(payloadOf(event))
    if (approval) raiseApproval(approval, core.sessionOwner(event.session_id))
  })
  core.onSessionEvent('clarify.request', (event) => {
    const clarify = normalizeClarify(payloadOf(event))
    if (clarify) clarifies.emit(clarify, core.sessionOwner(event.session_id))
  })
  core.onSessionEvent('sudo.request', (event) => {
    const sudo = normalizeSudo(payloadOf(event))
    if (sudo) sudos.emit(sudo, core.sessionOwner(event.session_id))
  })
  core.onSessionEvent('secret.request', (event) => {
    const secret = normalizeSecret(payloadOf(event))
    if (secret) secrets.emit(secret, core.sessionOwner(event.session_id))
  })
  // A withdrawal counts also after a stop (the stopped turn's requests go with it), and for a
  // session the chat no longer shows (its cards wait for the user to come back to it).
  core.onSessionEvent(
    'request.cancel',
    (event) => {
      const id = payloadOf(event).id
      if (typeof id !== 'string' || id === '') return
      const open = openRequests.get(id)
      openRequests.delete(id)
      cancels.emit(open?.requestId ?? id)
    },
    { afterStop: true, anySession: true },
  )

  core.onSessionEvent('tool.start', (event) => {
    const payload = payloadOf(event)
    const args = isPlainObject(payload.args) ? payload.args : {}
    toolName = typeof payload.name === 'string' ? payload.name : ''
    startedAt = now()
    lastActivityAt = startedAt
    setProgress({
      name: toolName,
      ...(typeof args.command === 'string' ? { command: args.command } : {}),
      phase: 'running',
    })
    startTicker()
  })
  core.onSessionEvent('tool.progress', () => markActivity())
  core.onSessionEvent('tool.complete', () => clearToolProgress())

  core.hooks.connectionLost.add(() => {
    clearToolProgress()
    openRequests.clear()
  })
  core.hooks.sessionStarted.add(() => {
    clearToolProgress()
    sessionWaitingInput.value = false
  })
  core.hooks.disconnected.add(() => {
    clearToolProgress()
    openRequests.clear()
    sessionWaitingInput.value = false
    resets.emit()
  })

  // ---- Answers ----

  function applyChoice(choice: ApprovalChoice): void {
    if (choice === 'deny') return
    markActivity()
  }

  function answerOpen(id: string, result: unknown): void {
    openRequests.delete(id)
    client.respond(id, result)
  }

  function openOf(method: OpenMethod, requestId: string): [string, OpenServerRequest] | null {
    for (const entry of openRequests) {
      if (entry[1].method === method && entry[1].requestId === requestId) return entry
    }
    return null
  }

  /**
   * `session`: the live session the approval belongs to (default the chat's): `approval.respond`
   * goes to it, and `all` answers only the server requests asked while it was the chat's. A choice
   * the gateway took for no request (`resolved` 0) lets nothing run.
   */
  async function sendApprovalRespond(
    choice: ApprovalChoice,
    requestId?: string,
    all?: boolean,
    { session = core.sessionId.value }: { session?: string | null } = {},
  ): Promise<{ resolved: number } | null> {
    const openApprovals = [...openRequests].filter(([, open]) => open.method === 'approval' && open.live === session)
    if (all === true && openApprovals.length > 0) {
      for (const [id] of openApprovals) answerOpen(id, { choice })
      applyChoice(choice)
      return { resolved: openApprovals.length }
    }
    const open = requestId ? openOf('approval', requestId) : null
    if (open) {
      answerOpen(open[0], { choice })
      applyChoice(choice)
      return { resolved: 1 }
    }
    if (session === null) return null
    const answer = await client.request<unknown>('approval.respond', {
      session_id: session,
      ...(requestId ? { request_id: requestId } : {}),
      choice,
      all: all ?? false,
    })
    const resolved = isPlainObject(answer) && typeof answer.resolved === 'number' ? answer.resolved : null
    if (resolved !== 0) applyChoice(choice)
    return resolved === null ? null : { resolved }
  }

  function readClarifyOutcome(answer: unknown): ClarifyOutcome | null {
    const status = statusText(answer)
    if (status === null) return null
    const remaining = isPlainObject(answer) && Array.isArray(answer.remaining) ? answer.remaining : null
    return remaining === null
      ? { status }
      : { status, remaining: remaining.filter((r): r is string => typeof r === 'string') }
  }

  async function sendClarifyRespond(
    requestId: string,
    answer: ClarifyAnswer,
    questionId?: string,
  ): Promise<ClarifyOutcome | null> {
    if (requestId === '') return null
    const open = openOf('clarify', requestId)
    if (open) {
      const [id, entry] = open
      if (questionId !== undefined) {
        const outcome = readClarifyOutcome(
          await client.request<unknown>('clarify.lock', { request_id: requestId, question_id: questionId, answer }),
        )
        if (outcome === null) return null
        if (outcome.status === 'expired' || outcome.remaining?.length === 0) openRequests.delete(id)
        return outcome
      }
      // Without question ids the contract's answer is {}: the answer has no place in it.
      const first = entry.qids[0]
      answerOpen(id, first !== undefined ? { answers: { [first]: answer } } : {})
      return { status: 'ok' }
    }
    return readClarifyOutcome(
      await client.request<unknown>('clarify.respond', {
        request_id: requestId,
        answer,
        ...(questionId !== undefined ? { question_id: questionId } : {}),
      }),
    )
  }

  async function sendValueRespond(
    method: 'sudo' | 'secret',
    requestId: string,
    params: Record<string, unknown>,
    value: string,
  ): Promise<{ status: string } | null> {
    if (requestId === '') return null
    const open = openOf(method, requestId)
    if (open) {
      answerOpen(open[0], { value })
      return { status: 'ok' }
    }
    const status = statusText(await client.request<unknown>(`${method}.respond`, { request_id: requestId, ...params }))
    return status === null ? null : { status }
  }

  const sendSudoRespond = (requestId: string, password: string) =>
    sendValueRespond('sudo', requestId, { password }, password)
  const sendSecretRespond = (requestId: string, value: string) =>
    sendValueRespond('secret', requestId, { value }, value)

  /** What a resumed session still asks: shown as cards; the tool progress starts afresh with the session. */
  function showSnapshot(snapshot: { approvals?: ApprovalRequest[]; clarify?: ClarifyRequest | null }): void {
    const owner = core.sessionOwner()
    for (const approval of snapshot.approvals ?? []) approvals.emit(redacted(approval), owner)
    if (snapshot.clarify) clarifies.emit(snapshot.clarify, owner)
  }

  return {
    stallElapsedSec: readonly(stallElapsedSec) as Readonly<Ref<number>>,
    sessionWaitingInput: readonly(sessionWaitingInput) as Readonly<Ref<boolean>>,
    setSessionWaitingInput(waiting: boolean): void {
      sessionWaitingInput.value = waiting
    },
    onApproval: approvals.add,
    onToolProgress: progressListeners.add,
    onClarify: clarifies.add,
    onSudo: sudos.add,
    onSecret: secrets.add,
    onServerRequestCancelled: cancels.add,
    /** Told when log-out drops every request, so the cards go too. */
    onRequestsReset: resets.add,
    sendApprovalRespond,
    sendClarifyRespond,
    sendSudoRespond,
    sendSecretRespond,
    clearToolProgress,
    showSnapshot,
    openMethods: (): OpenMethod[] => [...openRequests.values()].map((open) => open.method),
    /** Whether the approval with this id came as a server request still open (answered on its own id). */
    isOpenServerApproval: (requestId: string): boolean => openOf('approval', requestId) !== null,
  }
}

export type InteractiveRequests = ReturnType<typeof createInteractiveRequests>
