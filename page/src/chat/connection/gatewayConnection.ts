// The chat store's connection: one gateway socket with its live session, automatic reconnects and the
// skill catalogue. The chat features that react to the connection register on `hooks`.
import { readonly, ref, shallowRef, type Ref } from 'vue'
import { nativeCommands } from '../../platform/nativeCommands'
import { singleFlight } from '../../shared/async/singleFlight'
import {
  buildSocketUrl,
  GatewayRpcClient,
  type ConnectionState,
  type EventHandler,
  type GatewayEvent,
} from './rpcClient'
import { parseSkillCatalog, type SkillEntry } from './skillCatalog'

export type AccessMode = 'loopback' | 'gated'

export interface ConnectOptions {
  mode?: AccessMode
  profile?: string
}

export interface ApiAuth {
  gatewayUrl: string
  token: string
  mode: AccessMode
  profile: string | null
}

export interface SessionStart {
  sessionId: string
  storedSessionId: string | null
  /** An automatic reconnect that resumes the stored session on screen right after, keeping the screen. */
  resuming: boolean
}

export interface ResumeOptions {
  /** Keep the messages on screen (an automatic reconnect): only the live session and its requests change. */
  keepScreen?: boolean
}

/** The session something the gateway asked belongs to: its live session and the stored one behind it. */
export interface SessionOwner {
  live: string | null
  stored: string | null
}

/** The same conversation: one live session, or two live sessions of one stored session. */
export function sameSession(a: SessionOwner, b: SessionOwner): boolean {
  return a.live === b.live || (a.stored !== null && a.stored === b.stored)
}

/** What `session.resume` answers; the keys beyond `session_id` are read by the chat features. */
export interface ResumeAnswer {
  session_id: string
  [key: string]: unknown
}

export interface ChatConnectionHooks {
  /** Runs on every change to `closed` or `error`: clean-ups of what the dropped connection carried. */
  connectionLost: Set<() => void>
  /**
   * Runs once the chat's session on a new socket is settled: after connect, after the resume that
   * follows an automatic reconnect (or its failure). Prompts written meanwhile are sent then.
   */
  ready: Set<() => void | Promise<void>>
  /** Runs when connect has a fresh live session. */
  sessionStarted: Set<(session: SessionStart) => void>
  /** Runs on disconnect(): log-out, so nothing of this account's chat may stay. */
  disconnected: Set<() => void>
  /** Replaces the plain resume (session switch only) with one that also loads the stored history. */
  resumer: ((storedSessionId: string, options?: ResumeOptions) => Promise<void>) | null
}

export const SOCKET_PATH = '/api/ws'
export const RETRY_DELAYS_MS = [1000, 2000, 5000, 10000, 30000] as const
// A connection counts as working again, and the retry delays start over, only once it has stayed open
// this long: a gateway that drops every socket right after it opened is not retried at the first delay.
export const STABLE_CONNECTION_MS = 10_000
export const NOT_CONNECTED_TEXT = '尚未连接到 korvel serve'

export function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null
}

export function createGatewayConnection(client: GatewayRpcClient = new GatewayRpcClient()) {
  const state = ref<ConnectionState>(client.connectionState)
  const sessionId = ref<string | null>(null)
  const storedSessionId = ref<string | null>(null)
  const activeProfile = ref<string | null>(null)
  const mode = ref<AccessMode>('loopback')
  const skills = shallowRef<readonly SkillEntry[]>([])
  const skillsLoading = ref(false)

  const hooks: ChatConnectionHooks = {
    connectionLost: new Set(),
    ready: new Set(),
    sessionStarted: new Set(),
    disconnected: new Set(),
    resumer: null,
  }

  let remembered: ApiAuth | null = null
  let manualStop = false
  let retryTimer: ReturnType<typeof setTimeout> | null = null
  let retryAttempt = 0
  let stableTimer: ReturnType<typeof setTimeout> | null = null
  // A connect of this store under way: its own failure decides about retries, not its socket's events.
  let connectsRunning = 0
  // Raised by disconnect(), so a connect still minting its ticket does not open a socket afterwards.
  let epoch = 0
  // The live session on the current socket is the one the chat shows: prompts may go to it. False from
  // a drop until the reconnect's session (and its resume) is in place, so no prompt goes to a session
  // of the closed socket, which the gateway may have ended with it.
  const ready = ref(false)
  // The live session a resume was answered with, before the chat adopts it: its events already count.
  let incoming: string | null = null
  let incomingStored: string | null = null
  // The turn the user stopped still sends events for a while; they are dropped until the next prompt.
  let turnStopped = false

  client.onState((next) => {
    state.value = next
    if (next !== 'open') ready.value = false
    if (next === 'closed' || next === 'error') {
      cancelStableTimer()
      turnStopped = false
      runHooks(hooks.connectionLost, 'connection clean-up failed:')
      if (!manualStop && remembered && connectsRunning === 0 && retryTimer === null) scheduleRetry()
    }
  })

  /** The chat's session on this socket is in place: prompts written meanwhile go out now. */
  function markReady(): void {
    if (client.connectionState !== 'open' || ready.value) return
    ready.value = true
    for (const hook of [...hooks.ready]) {
      Promise.resolve()
        .then(hook)
        .catch((error: unknown) => console.warn('offline queue flush failed:', error))
    }
  }

  /** An event for the chat's live session (or one without a session); an older session's are not. */
  function ofCurrentSession(event: GatewayEvent): boolean {
    const id = event.session_id
    if (typeof id !== 'string' || id === '' || sessionId.value === null) return true
    return id === sessionId.value || id === incoming
  }

  /**
   * Registers for the events of the chat's live session. Events of a turn the user stopped are
   * dropped too, except those that end or withdraw something (`afterStop`); `anySession` takes the
   * events of every session (a withdrawal of what an earlier session asked).
   */
  function onSessionEvent(
    type: string,
    handler: EventHandler,
    { afterStop = false, anySession = false } = {},
  ): () => void {
    return client.on(type, (event) => {
      if ((!anySession && !ofCurrentSession(event)) || (turnStopped && !afterStop)) return
      handler(event)
    })
  }

  /** The session of an event's (or the chat's) live session id. */
  function sessionOwner(liveId?: unknown): SessionOwner {
    const live = nonEmptyText(liveId) ?? sessionId.value
    if (live !== null && live === incoming) return { live, stored: incomingStored }
    if (live === sessionId.value) return { live, stored: storedSessionId.value }
    return { live, stored: null }
  }

  /** Whether the chat shows that session now. */
  function showsSession(owner: SessionOwner): boolean {
    return sameSession(owner, { live: sessionId.value, stored: storedSessionId.value })
  }

  function runHooks(set: Set<() => void>, failureText: string): void {
    for (const hook of [...set]) {
      try {
        hook()
      } catch (error) {
        console.error(failureText, error)
      }
    }
  }

  async function mintTicket(gatewayUrl: string, accessToken: string): Promise<string> {
    const minted = await nativeCommands.mintWsTicket(gatewayUrl, accessToken)
    if (minted.status === 'error') throw new Error(`ws-ticket mint 失败（gated 登录态失效？）: ${minted.error}`)
    return minted.data.ticket
  }

  async function connect(gatewayUrl: string, token: string, options: ConnectOptions = {}): Promise<void> {
    await openSession(gatewayUrl, token, options, false)
    retryAttempt = 0
    markReady()
  }

  /** Opens the socket and starts a live session; `resuming` when a reconnect resumes the stored session next. */
  async function openSession(gatewayUrl: string, token: string, options: ConnectOptions, resuming: boolean) {
    const accessMode: AccessMode = options.mode ?? 'loopback'
    const profile = nonEmptyText(options.profile)
    const startedIn = epoch
    const cancelled = () => epoch !== startedIn
    connectsRunning += 1
    try {
      const base = new URL(gatewayUrl)
      // A ticket opens one socket only, so every attempt mints its own.
      const auth: Record<string, string> =
        accessMode === 'gated' ? { ticket: await mintTicket(gatewayUrl, token) } : { token }
      if (cancelled()) throw new Error('WebSocket closed')
      await client.connect(buildSocketUrl({ protocol: base.protocol, host: base.host, path: SOCKET_PATH, query: auth }))
      if (cancelled()) throw new Error('WebSocket closed')
      const answer = await client.request<unknown>('session.create', profile ? { profile } : {})
      const created = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {}
      const liveId = nonEmptyText(created.session_id)
      if (liveId === null) throw new Error('session.create 未返回 session_id')
      adoptSession(liveId, nonEmptyText(created.stored_session_id))
      runSessionStarted({ sessionId: liveId, storedSessionId: storedSessionId.value, resuming })
      remembered = { gatewayUrl, token, mode: accessMode, profile }
      mode.value = accessMode
      activeProfile.value = profile
      manualStop = false
      cancelRetry()
      startStableTimer()
    } finally {
      connectsRunning -= 1
    }
    void loadSkills()
  }

  function runSessionStarted(session: SessionStart): void {
    for (const hook of [...hooks.sessionStarted]) {
      try {
        hook(session)
      } catch (error) {
        console.error('session start clean-up failed:', error)
      }
    }
  }

  function adoptSession(liveId: string | null, storedId: string | null): void {
    sessionId.value = liveId
    storedSessionId.value = storedId
    incoming = null
    incomingStored = null
  }

  function startStableTimer(): void {
    cancelStableTimer()
    stableTimer = setTimeout(() => {
      stableTimer = null
      if (client.connectionState === 'open') retryAttempt = 0
    }, STABLE_CONNECTION_MS)
  }

  function cancelStableTimer(): void {
    if (stableTimer !== null) clearTimeout(stableTimer)
    stableTimer = null
  }

  function cancelRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer)
    retryTimer = null
  }

  function scheduleRetry(): void {
    if (manualStop || !remembered) return
    const delay = RETRY_DELAYS_MS[Math.min(retryAttempt, RETRY_DELAYS_MS.length - 1)]
    retryAttempt += 1
    cancelRetry()
    retryTimer = setTimeout(() => {
      retryTimer = null
      void reconnect()
    }, delay)
  }

  async function reconnect(): Promise<void> {
    const params = remembered
    if (!params || connectsRunning > 0) return
    const current = client.connectionState
    if (current === 'open' || current === 'connecting') return
    const noted = storedSessionId.value
    try {
      const options = { mode: params.mode, ...(params.profile !== null ? { profile: params.profile } : {}) }
      await openSession(params.gatewayUrl, params.token, options, noted !== null)
    } catch (error) {
      console.warn('reconnect attempt failed:', error)
      scheduleRetry()
      return
    }
    if (noted !== null) {
      try {
        await resumeSession(noted, { keepScreen: true })
      } catch (error) {
        console.warn('reconnect resume failed, staying on fresh session:', error)
      }
    }
    markReady()
  }

  function disconnect(): void {
    manualStop = true
    epoch += 1
    cancelRetry()
    cancelStableTimer()
    retryAttempt = 0
    client.close()
    // The next account connects afresh: no token, session or skill of this one is kept.
    remembered = null
    adoptSession(null, null)
    activeProfile.value = null
    mode.value = 'loopback'
    skills.value = []
    runHooks(hooks.disconnected, 'chat reset failed:')
  }

  function getApiAuth(): ApiAuth | null {
    return remembered ? { ...remembered } : null
  }

  /** Asks the gateway to reopen a stored session; the answer must name the new live session. */
  async function requestResume(storedId: string): Promise<ResumeAnswer> {
    const params = remembered
    if (!params) throw new Error(NOT_CONNECTED_TEXT)
    const answer = await client.request<unknown>('session.resume', {
      session_id: storedId,
      omit_messages: true,
      ...(params.profile !== null ? { profile: params.profile } : {}),
    })
    const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {}
    const liveId = nonEmptyText(record.session_id)
    if (liveId === null) throw new Error('session.resume 未返回 session_id')
    incoming = liveId
    incomingStored = storedId
    return { ...record, session_id: liveId }
  }

  async function resumeSession(storedId: string, options: ResumeOptions = {}): Promise<void> {
    if (!remembered) throw new Error(NOT_CONNECTED_TEXT)
    if (hooks.resumer) return hooks.resumer(storedId, options)
    const answer = await requestResume(storedId)
    adoptSession(answer.session_id, storedId)
  }

  const loadSkills = singleFlight(async (): Promise<void> => {
    skillsLoading.value = true
    try {
      const parsed = parseSkillCatalog(await client.request<unknown>('commands.catalog', {}))
      if (parsed === null) throw new Error('commands.catalog answer is not an object')
      skills.value = parsed
    } catch (error) {
      console.warn('commands.catalog 拉取失败（保留旧 skills 快照）:', error)
    } finally {
      skillsLoading.value = false
    }
  })

  return {
    client,
    state: readonly(state) as Readonly<Ref<ConnectionState>>,
    sessionId: readonly(sessionId) as Readonly<Ref<string | null>>,
    storedSessionId: readonly(storedSessionId) as Readonly<Ref<string | null>>,
    activeProfile: readonly(activeProfile) as Readonly<Ref<string | null>>,
    /** The live session is the one of the current socket and the chat shows it: prompts may go out. */
    ready: readonly(ready) as Readonly<Ref<boolean>>,
    mode: readonly(mode) as Readonly<Ref<AccessMode>>,
    skills: readonly(skills) as Readonly<Ref<readonly SkillEntry[]>>,
    skillsLoading: readonly(skillsLoading) as Readonly<Ref<boolean>>,
    hooks,
    onSessionEvent,
    sessionOwner,
    showsSession,
    /** From a stop until the next prompt (or completion, new conversation, drop), turn events are dropped. */
    setTurnStopped(stopped: boolean): void {
      turnStopped = stopped
    },
    isTurnStopped: (): boolean => turnStopped,
    connect,
    reconnect,
    disconnect,
    getApiAuth,
    loadSkills: (): Promise<void> => loadSkills(),
    requestResume,
    adoptSession,
    resumeSession,
  }
}

export type GatewayConnection = ReturnType<typeof createGatewayConnection>
