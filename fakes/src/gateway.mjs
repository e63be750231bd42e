// Fake agent gateway: status, password log-in with its session cookie, WebSocket tickets, stored
// sessions with their messages, search and scheduled jobs, and the JSON-RPC chat socket at /api/ws
// that plays scripted turns: streamed replies, tool progress, data cards and every kind of request
// the agent makes of the user, as events or as server requests.
import { randomBytes } from 'node:crypto'
import { WebSocketServer } from 'ws'
import { b, check, checkQuery, judge, optional, q, required } from './contract.mjs'
import { createControlledServer, matchPath, sendJson } from './controlledServer.mjs'
import {
  WORLD_CATALOG,
  WORLD_DEFAULT_TURN,
  expandSkill,
  worldCronJobs,
  worldSessions,
  worldTurns,
} from './gatewayWorld.mjs'
import { createWorkspace } from './workspace/model.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)))
const nowSeconds = () => Math.floor(Date.now() / 1000)

const NOT_FOUND = -32004
const REQUEST_EVENTS = new Set(['approval.request', 'clarify.request', 'sudo.request', 'secret.request'])
const BUSY = -32010

function rpcError(code, message) {
  return { __error: { code, message } }
}

const PROFILE = q.nonEmpty

/** The gateway's HTTP endpoints and what the page sends them. */
export const HTTP_ENDPOINTS = [
  { method: 'GET', path: '/api/status' },
  { method: 'GET', path: '/api/auth/providers' },
  {
    method: 'POST',
    path: '/auth/password-login',
    body: b.object({ next: b.exactly(''), password: b.text, provider: b.text, username: b.text }),
  },
  { method: 'POST', path: '/api/auth/ws-ticket' },
  {
    method: 'GET',
    path: '/api/sessions',
    query: {
      limit: required(q.exactly('100')),
      order: required(q.exactly('recent')),
      archived: required(q.exactly('exclude')),
      profile: PROFILE,
    },
  },
  {
    method: 'GET',
    path: '/api/sessions/search',
    query: { q: required(q.text), limit: required(q.exactly('50')), profile: PROFILE },
  },
  {
    method: 'GET',
    path: '/api/sessions/:id/messages',
    query: {
      limit: required(q.int()),
      offset: required(q.int()),
      order: required(q.exactly('latest')),
      profile: PROFILE,
    },
  },
  { method: 'GET', path: '/api/cron/jobs' },
]

/** The socket's query: the serve token or a ticket, never both; `client` tags the benchmark's own sockets. */
const SOCKET_QUERY = { token: q.nonEmpty, ticket: q.nonEmpty, client: q.nonEmpty }

const SESSION = b.object({ session_id: b.nonEmpty })
const ANSWER = {
  says: 'a text or a list of texts',
  test: (v) => typeof v === 'string' || (Array.isArray(v) && v.every((e) => typeof e === 'string')),
}

/** The params of every method the page sends on the socket. */
export const RPC_METHODS = {
  'client.capabilities': b.object({ server_requests: b.exactly(true) }),
  'session.create': b.object({ profile: optional(b.nonEmpty) }),
  'session.resume': b.object({ session_id: b.nonEmpty, omit_messages: b.exactly(true), profile: optional(b.nonEmpty) }),
  'session.close': SESSION,
  'session.delete': b.object({ session_id: b.nonEmpty, profile: optional(b.nonEmpty) }),
  'session.interrupt': SESSION,
  'prompt.submit': b.object({ session_id: b.nonEmpty, text: b.text }),
  'commands.catalog': b.object({}),
  'command.dispatch': b.object({ name: b.nonEmpty, arg: b.text }),
  'approval.pending': SESSION,
  'approval.respond': b.object({
    session_id: b.nonEmpty,
    request_id: optional(b.nonEmpty),
    choice: b.oneOf(['once', 'session', 'deny']),
    all: b.bool,
  }),
  'clarify.respond': b.object({ request_id: b.nonEmpty, answer: ANSWER, question_id: optional(b.nonEmpty) }),
  'clarify.lock': b.object({ request_id: b.nonEmpty, question_id: b.nonEmpty, answer: ANSWER }),
  'sudo.respond': b.object({ request_id: b.nonEmpty, password: b.text }),
  'secret.respond': b.object({ request_id: b.nonEmpty, value: b.text }),
}

/** The results the page answers the gateway's own requests with (clarify: see `clarifyAnswerProblems`). */
const SERVER_REQUEST_RESULTS = {
  approval: b.object({ choice: b.oneOf(['once', 'session', 'deny']) }),
  sudo: b.object({ value: b.text }),
  secret: b.object({ value: b.text }),
}

/**
 * A clarify request is answered {answers: {question id: answer}} with ids it asked, or {} when it
 * asked no question id; nothing else goes with either.
 */
function clarifyAnswerProblems(params, result) {
  const qids = (Array.isArray(params?.questions) ? params.questions : [])
    .map((q) => q?.qid)
    .filter((qid) => typeof qid === 'string')
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
  const shape = JSON.stringify(result)
  if (qids.length === 0) {
    return isObject(result) && Object.keys(result).length === 0
      ? []
      : [`result ${shape} is not {}: the request asked no question id`]
  }
  const answers = isObject(result) && Object.keys(result).every((k) => k === 'answers') ? result.answers : undefined
  if (!isObject(answers) || Object.keys(answers).length === 0 || check(b.map(ANSWER), answers).length > 0)
    return [`result ${shape} is not {answers: {question id: answer}}`]
  const unknown = Object.keys(answers).filter((qid) => !qids.includes(qid))
  return unknown.length > 0 ? [`answers name question ids the request did not ask: ${unknown.join(', ')}`] : []
}

/** What is wrong with a frame the page sent as a request. */
export function checkRpcFrame(frame) {
  const problems = []
  if (frame.jsonrpc !== '2.0') problems.push(`jsonrpc is ${JSON.stringify(frame.jsonrpc)}, expected "2.0"`)
  if (typeof frame.id !== 'string' || frame.id === '') problems.push('id is not a non-empty text')
  const params = RPC_METHODS[frame.method]
  if (!params) return [...problems, `method ${frame.method} is not part of the contract`]
  return [...problems, ...check(params, frame.params, 'params')]
}

/** What is wrong with the page's answer to a server request of this method (asked with these params). */
export function checkServerAnswer(method, frame, params = {}) {
  const problems = []
  if (frame.jsonrpc !== '2.0') problems.push(`jsonrpc is ${JSON.stringify(frame.jsonrpc)}, expected "2.0"`)
  if (typeof frame.id !== 'string') problems.push(`id ${JSON.stringify(frame.id)} is not a text`)
  if ('error' in frame) {
    const { error } = frame
    if (!error || !Number.isInteger(error.code) || typeof error.message !== 'string')
      problems.push('error is not {code, message}')
    return problems
  }
  if (method === 'clarify') return [...problems, ...clarifyAnswerProblems(params, frame.result)]
  const spec = SERVER_REQUEST_RESULTS[method]
  if (spec) problems.push(...check(spec, frame.result, 'result'))
  return problems
}

/** The scenario's sessions and messages, or the default world's. */
function buildStore(gw, now) {
  let nextId = 1
  const normalise = (list, start) =>
    (list ?? []).map((m, i) => ({
      id: m.id ?? nextId++,
      role: m.role,
      content: m.content ?? null,
      timestamp: m.timestamp ?? (start ?? now - 86_400) + i * 30,
    }))
  const stored = new Map()
  if (gw.sessions !== undefined || gw.messages !== undefined) {
    for (const s of gw.sessions ?? []) {
      stored.set(s.id, {
        id: s.id,
        title: s.title ?? '',
        started_at: s.started_at ?? null,
        status: s.status ?? 'idle',
        pendingApproval: s.pending_approval ?? null,
        pendingClarify: s.pending_clarify ?? null,
        openRequests: s.open_requests ?? [],
        messages: normalise(gw.messages?.[s.id], s.started_at),
      })
    }
  } else {
    for (const s of worldSessions(now)) {
      stored.set(s.id, {
        id: s.id,
        title: s.title,
        started_at: s.started,
        status: s.status ?? 'idle',
        pendingApproval: s.pendingApproval ?? null,
        pendingClarify: s.pendingClarify ?? null,
        openRequests: s.openRequests ?? [],
        messages: normalise(s.messages, s.started),
      })
    }
  }
  return { stored, nextMessageId: () => nextId++ }
}

/** A stored session started now, without messages and waiting for nothing. */
function emptySession(id) {
  return {
    id,
    title: '',
    started_at: nowSeconds(),
    status: 'idle',
    pendingApproval: null,
    pendingClarify: null,
    openRequests: [],
    messages: [],
  }
}

function listed(session) {
  const firstUser = session.messages.find((m) => m.role === 'user')
  return {
    id: session.id,
    title: session.title,
    started_at: session.started_at,
    message_count: session.messages.length,
    preview: firstUser?.content ? String(firstUser.content).slice(0, 60) : null,
  }
}

/** About forty characters around the first match, as a search engine shows it. */
function snippetOf(session, needle) {
  for (const m of session.messages) {
    const text = String(m.content ?? '')
    const at = text.toLowerCase().indexOf(needle)
    if (at >= 0) {
      const from = Math.max(0, at - 16)
      return `${from > 0 ? '…' : ''}${text.slice(from, at + needle.length + 24)}`
    }
  }
  return session.title
}

export async function startFakeGateway({ port = 0, scenario = {} } = {}) {
  const tickets = new Set()
  const sockets = new Set()
  const frames = []
  let state = fromScenario(scenario)
  let liveCounter = 0
  let storedCounter = 0
  // live session id → { id, storedId, socket, closed, chain, turn }
  const lives = new Map()
  // JSON-RPC id of a server request → { resolve, method, params, live, locked }
  const pendingServerRequests = new Map()
  // request_id of a request raised by an event → { kind, live, resolve, request }: open from the event
  // on, so approval.pending lists it and an answer settles it before the turn reaches its waiting step
  const waits = new Map()
  // request_id → the answer a turn's waiting step takes
  const answers = new Map()
  // request_id → the payload of the event that raised it
  const raised = new Map()
  let serverRequestCounter = 0

  function fromScenario(s) {
    const gw = clone(s.gateway ?? s) ?? {}
    const now = nowSeconds()
    const store = buildStore(gw, now)
    // The same seed gives the same workspace the data service serves, so the cards name its tasks.
    const workspaceOptions = s.dataService?.workspace
    const ws = workspaceOptions ? createWorkspace({ ...workspaceOptions, clock: 'manual', spawnEveryMs: 0 }) : null
    return {
      serveToken: gw.serveToken ?? 'serve-token',
      authRequired: gw.authRequired === true,
      status: gw.status ?? {},
      providers: gw.providers ?? [{ name: 'password', supports_password: true }],
      users: gw.users ?? [],
      cookieName: gw.cookieName ?? '__Host-korvel_session_at',
      store,
      cronJobs: gw.cronJobs ?? worldCronJobs(now),
      catalog: gw.catalog ?? WORLD_CATALOG,
      turns: gw.turns ?? worldTurns(now, ws),
      defaultTurn: gw.defaultTurn ?? WORLD_DEFAULT_TURN,
      rpcResults: gw.rpcResults ?? {},
      acceptSockets: gw.acceptSockets !== false,
      dropMidReply: gw.dropMidReply ?? 0,
      // Switches of the world (see the README).
      numericServerRequestIds: gw.numericServerRequestIds === true,
      eventsAfterInterrupt: gw.eventsAfterInterrupt ?? [],
      silentMethods: gw.silentMethods ?? [],
      slowMethods: gw.slowMethods ?? {},
      promptsFollowSocket: gw.promptsFollowSocket !== false,
      dropAfterOpen: gw.dropAfterOpen ?? 0,
      dropAfterOpenMs: gw.dropAfterOpenMs ?? 0,
      noCompletion: gw.noCompletion === true,
      lateDelta: gw.lateDelta ?? null,
    }
  }

  const accessTokens = () => new Set(state.users.map((u) => u.accessToken))

  /** loopback: the serve token in X-Korvel-Session-Token; gated: an access token as bearer. */
  function authorized(req) {
    const header = req.headers['x-korvel-session-token']
    if (typeof header === 'string' && header === state.serveToken) return true
    const auth = req.headers.authorization
    return typeof auth === 'string' && auth.startsWith('Bearer ') && accessTokens().has(auth.slice(7))
  }

  function sessionList() {
    return [...state.store.stored.values()]
      .filter((s) => s.messages.length > 0)
      .sort((a, b) => (b.started_at ?? -Infinity) - (a.started_at ?? -Infinity))
  }

  async function handle(req, res, ctx) {
    const { path, json, query } = ctx
    if (req.method === 'GET' && path === '/api/status') {
      return sendJson(res, 200, { ok: true, auth_required: state.authRequired, ...state.status })
    }
    if (req.method === 'GET' && path === '/api/auth/providers')
      return sendJson(res, 200, { providers: state.providers })
    if (req.method === 'POST' && path === '/auth/password-login') {
      const provider = state.providers.find((p) => p.name === json?.provider)
      if (!provider) return sendJson(res, 404, { detail: 'unknown provider' })
      const user = state.users.find((u) => u.username === json?.username && u.password === json?.password)
      if (!user) return sendJson(res, 401, { detail: 'invalid credentials' })
      return sendJson(
        res,
        200,
        { ok: true },
        {
          'set-cookie': [
            `korvel_csrf=${randomBytes(8).toString('hex')}; Path=/; SameSite=Strict`,
            `${state.cookieName}=${user.accessToken}; Path=/; Secure; HttpOnly; SameSite=Lax`,
          ],
        },
      )
    }
    if (req.method === 'POST' && path === '/api/auth/ws-ticket') {
      const auth = req.headers.authorization
      if (typeof auth !== 'string' || !accessTokens().has(auth.replace(/^Bearer /, ''))) {
        return sendJson(res, 401, { detail: 'invalid access token' })
      }
      const ticket = `tk_${randomBytes(12).toString('hex')}`
      tickets.add(ticket)
      return sendJson(res, 200, { ticket, expires_in: 30 })
    }
    if (path.startsWith('/api/') && !authorized(req)) return sendJson(res, 401, { detail: 'unauthorized' })
    if (req.method === 'GET' && path === '/api/sessions') {
      const limit = Number(query.get('limit') ?? 100)
      const list = sessionList()
      return sendJson(res, 200, { sessions: list.slice(0, limit).map(listed), total: list.length })
    }
    if (req.method === 'GET' && path === '/api/sessions/search') {
      const needle = (query.get('q') ?? '').trim().toLowerCase()
      const limit = Number(query.get('limit') ?? 50)
      const results = needle
        ? sessionList()
            .filter(
              (s) =>
                s.title.toLowerCase().includes(needle) ||
                s.messages.some((m) =>
                  String(m.content ?? '')
                    .toLowerCase()
                    .includes(needle),
                ),
            )
            .slice(0, limit)
            .map((s) => ({ ...listed(s), session_id: s.id, snippet: snippetOf(s, needle), id: undefined }))
        : []
      return sendJson(res, 200, { results })
    }
    const messages = /^\/api\/sessions\/([^/]+)\/messages$/.exec(path)
    if (req.method === 'GET' && messages) {
      const id = decodeURIComponent(messages[1])
      const session = state.store.stored.get(id)
      if (!session) return sendJson(res, 404, { detail: 'session not found' })
      // order=latest: offset counts back from the newest message; each page is oldest first.
      const limit = Number(query.get('limit') ?? 500)
      const offset = Number(query.get('offset') ?? 0)
      const end = Math.max(0, session.messages.length - offset)
      const start = Math.max(0, end - limit)
      return sendJson(res, 200, { session_id: id, messages: session.messages.slice(start, end) })
    }
    if (req.method === 'GET' && path === '/api/cron/jobs') return sendJson(res, 200, state.cronJobs)
    return sendJson(res, 404, { detail: 'Not Found' })
  }

  function send(socket, frame) {
    frames.push({ direction: 'out', frame, at: Date.now() })
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(frame))
  }

  function event(live, type, payload = {}) {
    if (REQUEST_EVENTS.has(type) && typeof payload.request_id === 'string') {
      raised.set(payload.request_id, payload)
      // A turn played again raises its request anew: what an earlier run left is void.
      waits.delete(payload.request_id)
      answers.delete(payload.request_id)
      openWait(live, type.replace('.request', ''), payload.request_id, payload)
    }
    send(live.socket, { jsonrpc: '2.0', method: 'event', params: { type, session_id: live.id, payload } })
  }

  /** A request raised by an event waits for its answer from then on; `onAnswer` sees the answer first. */
  function openWait(live, kind, requestId, request, onAnswer = () => {}) {
    // Still open, or answered and not yet taken by the turn.
    if (waits.has(requestId) || answers.has(requestId)) return
    const answer = new Promise((resolve) =>
      waits.set(requestId, {
        kind,
        live,
        request,
        resolve: (value) => {
          onAnswer(value)
          resolve(value)
        },
      }),
    )
    answers.set(requestId, answer)
  }

  function storeMessage(storedId, role, content) {
    const session = state.store.stored.get(storedId)
    if (!session) return
    session.messages.push({ id: state.store.nextMessageId(), role, content, timestamp: nowSeconds() })
    if (role === 'user' && !session.title) {
      const skill = /^\[IMPORTANT: The user has invoked the "\/?([^"]+)"/.exec(content)
      session.title = (skill ? `/${skill[1]}` : content).slice(0, 24)
    }
  }

  // ---- Turns ----

  function serverRequest(live, method, params) {
    serverRequestCounter += 1
    const id = state.numericServerRequestIds ? serverRequestCounter : `srv-${serverRequestCounter}`
    return new Promise((resolve) => {
      pendingServerRequests.set(String(id), { resolve, method, params, live, locked: {} })
      send(live.socket, { jsonrpc: '2.0', id, method, params })
    })
  }

  /** A turn waits for the answer to a request it raised with an event (approval.pending lists it meanwhile). */
  function waitFor(live, kind, requestId) {
    openWait(live, kind, requestId, raised.get(requestId) ?? null)
    const answer = answers.get(requestId)
    answers.delete(requestId)
    return answer
  }

  function splitText(text, count) {
    const chars = Array.from(text)
    const size = Math.max(1, Math.ceil(chars.length / Math.max(1, count)))
    const parts = []
    for (let i = 0; i < chars.length; i += size) parts.push(chars.slice(i, i + size).join(''))
    return parts
  }

  function dropSocket(socket) {
    socket.terminate()
  }

  async function runSteps(turn, steps) {
    for (const step of steps) {
      if (turn.aborted) return false
      if (step.delayMs) await sleep(step.delayMs)
      if (step.sleepMs) await sleep(step.sleepMs)
      if (turn.aborted) return false
      const live = turn.live
      if (step.drop) {
        turn.aborted = true
        dropSocket(live.socket)
        return false
      }
      if (step.stream) {
        const parts = splitText(step.stream.text, step.stream.deltas ?? 20)
        for (const part of parts) {
          if (turn.aborted) return false
          turn.reply += part
          turn.deltas += 1
          event(live, 'message.delta', { text: part })
          if (state.dropMidReply > 0 && turn.deltas >= state.dropMidReply) {
            state.dropMidReply = 0
            turn.aborted = true
            dropSocket(live.socket)
            return false
          }
          if (step.stream.delayMs) await sleep(step.stream.delayMs)
        }
        continue
      }
      if (step.serverRequest) {
        const answer = await serverRequest(live, step.serverRequest.method, step.serverRequest.params ?? {})
        if (turn.aborted) return false
        const denied = answer?.error !== undefined || answer?.result?.choice === 'deny'
        if (denied && step.serverRequest.method === 'approval') {
          if (step.onDeny) await runSteps(turn, step.onDeny)
          return false
        }
        continue
      }
      if (step.waitFor) {
        const answer = await waitFor(live, step.waitFor, step.request_id)
        if (turn.aborted) return false
        if (step.waitFor === 'approval' && answer === 'deny') {
          if (step.onDeny) await runSteps(turn, step.onDeny)
          return false
        }
        continue
      }
      if (step.type) {
        if (step.type === 'message.delta') {
          turn.reply += String(step.payload?.text ?? '')
          turn.deltas += 1
        }
        if (step.type === 'message.complete') {
          // A reply that never completes keeps its text for the end of the turn.
          if (state.noCompletion) continue
          complete(live)
          if (turn.reply) storeMessage(live.storedId, 'assistant', turn.reply)
          turn.reply = ''
          continue
        }
        event(live, step.type, step.payload ?? {})
        if (step.type === 'tool.complete')
          storeMessage(live.storedId, 'tool', JSON.stringify(step.payload?.result ?? ''))
      }
    }
    return true
  }

  /** The completion of a reply, and the one delta a switch sends after it. */
  function complete(live) {
    event(live, 'message.complete', {})
    if (state.lateDelta !== null) {
      event(live, 'message.delta', { text: state.lateDelta })
      state.lateDelta = null
    }
  }

  /** What a resumed session still waits for follows it to its new live session. */
  function reopenWaits(live, session) {
    const settled = () => {
      if (!session.pendingApproval && !session.pendingClarify && session.openRequests.length === 0)
        session.status = 'idle'
    }
    for (const request of session.openRequests) {
      pendingServerRequests.set(String(request.id), {
        method: request.method,
        params: request.params ?? {},
        live,
        locked: {},
        resolve: () => {
          session.openRequests = session.openRequests.filter((r) => r !== request)
          settled()
        },
      })
    }
    const clarify = session.pendingClarify
    if (typeof clarify?.request_id === 'string') {
      // An earlier resume's live session no longer takes the answer: this one does.
      waits.delete(clarify.request_id)
      answers.delete(clarify.request_id)
      openWait(live, 'clarify', clarify.request_id, clarify, () => {
        session.pendingClarify = null
        settled()
      })
    }
  }

  function runTurn(live, text) {
    const script = state.turns.find((t) => text.includes(t.match)) ?? { steps: state.defaultTurn }
    const turn = { live, aborted: false, reply: '', deltas: 0 }
    live.turn = turn
    const run = async () => {
      await runSteps(turn, script.steps)
      // What was streamed before a stop or a drop stays in the session, as the real gateway keeps it.
      if (turn.reply) storeMessage(live.storedId, 'assistant', turn.reply)
      if (live.turn === turn) live.turn = null
    }
    live.chain = live.chain.then(run, run)
  }

  /** The turn stops; whatever it still asks of the user is withdrawn. */
  function interrupt(live) {
    if (live.turn) live.turn.aborted = true
    for (const [id, pending] of pendingServerRequests) {
      if (pending.live !== live) continue
      pendingServerRequests.delete(id)
      event(live, 'request.cancel', { id })
      pending.resolve({ cancelled: true })
    }
    for (const [requestId, wait] of waits) {
      if (wait.live !== live) continue
      waits.delete(requestId)
      event(live, 'request.cancel', { id: requestId })
      wait.resolve('cancelled')
    }
  }

  function settleWait(requestId, kind, answer) {
    const wait = waits.get(requestId)
    if (!wait || wait.kind !== kind) return false
    waits.delete(requestId)
    wait.resolve(answer)
    return true
  }

  // ---- JSON-RPC ----

  function newLive(socket, storedId) {
    liveCounter += 1
    const live = { id: `live-${liveCounter}`, storedId, socket, closed: false, chain: Promise.resolve(), turn: null }
    lives.set(live.id, live)
    socket.current = live
    return live
  }

  function resolveStoredApproval(live, choice) {
    const session = state.store.stored.get(live.storedId)
    if (!session?.pendingApproval) return 0
    session.pendingApproval = null
    session.status = 'idle'
    storeMessage(live.storedId, 'assistant', choice === 'deny' ? '已取消导入。' : '已导入 132 家公司，正在评分。')
    return 1
  }

  function rpcResult(socket, method, params) {
    if (method in state.rpcResults) return state.rpcResults[method]
    switch (method) {
      case 'client.capabilities':
        socket.capabilities = params
        return { server_requests: true }
      case 'session.create': {
        storedCounter += 1
        const storedId = `sess_${2000 + storedCounter}`
        state.store.stored.set(storedId, emptySession(storedId))
        const live = newLive(socket, storedId)
        return { session_id: live.id, stored_session_id: storedId }
      }
      case 'session.resume': {
        const session = state.store.stored.get(params.session_id)
        if (!session) return rpcError(NOT_FOUND, `session not found: ${params.session_id}`)
        const live = newLive(socket, session.id)
        reopenWaits(live, session)
        return {
          session_id: live.id,
          pending_approval: session.pendingApproval ?? null,
          pending_clarify: session.pendingClarify ?? null,
          open_requests: session.openRequests,
          status: session.status ?? 'idle',
        }
      }
      case 'session.close': {
        const live = lives.get(params.session_id)
        if (live) live.closed = true
        return {}
      }
      case 'session.delete': {
        const active = [...lives.values()].some(
          (l) => l.storedId === params.session_id && !l.closed && sockets.has(l.socket) && l.socket.current === l,
        )
        if (active) return rpcError(BUSY, 'cannot delete an active session')
        if (!state.store.stored.delete(params.session_id)) return rpcError(NOT_FOUND, 'session not found')
        return {}
      }
      case 'session.interrupt': {
        const live = lives.get(params.session_id)
        if (live) interrupt(live)
        // A switch lets events of the stopped turn still arrive after the answer. They follow it
        // at once: a timer could let the next prompt, sent on the answer, be taken before them.
        if (live && state.eventsAfterInterrupt.length > 0) {
          const late = state.eventsAfterInterrupt
          queueMicrotask(() => late.forEach((e) => event(live, e.type, e.payload ?? {})))
        }
        return {}
      }
      case 'prompt.submit': {
        const live = lives.get(params.session_id)
        if (!live) return rpcError(NOT_FOUND, `unknown session: ${params.session_id}`)
        // A prompt sent on a new socket for a session of the old one follows the user to the new
        // socket, unless a switch makes the gateway end sessions with their socket.
        if (live.socket !== socket && !sockets.has(live.socket) && !state.promptsFollowSocket)
          return rpcError(NOT_FOUND, `session ${params.session_id} ended with its socket`)
        live.socket = socket
        const text = String(params.text ?? '')
        storeMessage(live.storedId, 'user', text)
        setTimeout(() => runTurn(live, text), 0)
        return {}
      }
      case 'commands.catalog':
        return state.catalog
      case 'command.dispatch': {
        const name = String(params.name ?? '')
        const key = Object.keys(state.catalog.skills ?? {}).find((k) => k.replace(/^\//, '') === name)
        if (!key) return { type: 'command', message: '', display: '', name }
        const arg = String(params.arg ?? '')
        return { type: 'skill', message: expandSkill(name, arg), display: `/${name} ${arg}`.trim(), name }
      }
      case 'approval.pending': {
        const live = lives.get(params.session_id)
        const approvals = [...waits.entries()]
          .filter(([, w]) => w.kind === 'approval' && w.live === live)
          .map(([, w]) => w.request)
          .filter(Boolean)
        const session = live ? state.store.stored.get(live.storedId) : null
        if (session?.pendingApproval) approvals.push(session.pendingApproval)
        return { approvals }
      }
      case 'approval.respond': {
        const live = lives.get(params.session_id)
        let resolved = 0
        for (const [requestId, wait] of [...waits]) {
          if (wait.kind !== 'approval' || wait.live !== live) continue
          if (params.all !== true && params.request_id !== undefined && params.request_id !== requestId) continue
          if (settleWait(requestId, 'approval', params.choice)) resolved += 1
        }
        const session = live ? state.store.stored.get(live.storedId) : null
        if (
          session?.pendingApproval &&
          (params.all === true || params.request_id === session.pendingApproval.request_id)
        ) {
          resolved += resolveStoredApproval(live, params.choice)
        }
        return { resolved }
      }
      case 'clarify.respond':
        return settleWait(params.request_id, 'clarify', params.answer)
          ? { status: 'ok', remaining: [] }
          : { status: 'expired', remaining: [] }
      case 'clarify.lock': {
        const pending = pendingServerRequests.get(params.request_id)
        if (!pending || pending.method !== 'clarify') return { status: 'expired', remaining: [] }
        pending.locked[params.question_id] = params.answer
        const remaining = (pending.params.questions ?? []).map((q) => q.qid).filter((qid) => !(qid in pending.locked))
        if (remaining.length === 0) {
          pendingServerRequests.delete(params.request_id)
          pending.resolve({ result: { answers: pending.locked } })
        }
        return { status: 'ok', remaining }
      }
      case 'sudo.respond':
        return { status: settleWait(params.request_id, 'sudo', params.password) ? 'ok' : 'expired' }
      case 'secret.respond':
        return { status: settleWait(params.request_id, 'secret', params.value) ? 'ok' : 'expired' }
      default:
        return undefined
    }
  }

  function onMessage(socket, data) {
    let frame
    try {
      frame = JSON.parse(String(data))
    } catch {
      frames.push({ direction: 'in', raw: String(data), at: Date.now() })
      fake.refuse('WS', '/api/ws', '', 'frame', ['a frame that is not JSON'])
      return
    }
    frames.push({ direction: 'in', frame, at: Date.now() })
    if (frame.method === undefined && frame.id !== undefined && pendingServerRequests.has(String(frame.id))) {
      const pending = pendingServerRequests.get(String(frame.id))
      const problems = checkServerAnswer(pending.method, frame, pending.params)
      // A refused answer settles nothing: the request stays open, as the gateway keeps waiting.
      if (problems.length) {
        fake.refuse('WS', `answer to ${pending.method}`, String(frame.id), 'answer', problems)
        return
      }
      pendingServerRequests.delete(String(frame.id))
      pending.resolve(frame)
      return
    }
    // An answer to a request the gateway withdrew meanwhile (the user answered as it expired) is dropped.
    if (frame.method === undefined && frame.id !== undefined && ('result' in frame || 'error' in frame)) return
    const problems = checkRpcFrame(frame)
    if (problems.length) {
      const known = frame.method in RPC_METHODS
      fake.refuse('RPC', String(frame.method), '', known ? -32602 : -32601, problems)
      if (frame.id === undefined || frame.id === null) return
      send(socket, {
        jsonrpc: '2.0',
        id: frame.id,
        error: { code: known ? -32602 : -32601, message: `request refused: ${problems.join('; ')}` },
      })
      return
    }
    // A switch makes the gateway leave some requests unanswered (the page's own time-out ends them).
    if (state.silentMethods.includes(frame.method)) return
    // Another makes it answer some later, as a busy gateway does.
    const slow = state.slowMethods[frame.method]
    if (slow > 0) setTimeout(() => answerRequest(socket, frame), slow)
    else answerRequest(socket, frame)
  }

  function answerRequest(socket, frame) {
    const result = rpcResult(socket, frame.method, frame.params)
    if (result === undefined) {
      send(socket, {
        jsonrpc: '2.0',
        id: frame.id,
        error: { code: -32601, message: `method not found: ${frame.method}` },
      })
    } else if (result && typeof result === 'object' && result.__error) {
      send(socket, { jsonrpc: '2.0', id: frame.id, error: result.__error })
    } else {
      send(socket, { jsonrpc: '2.0', id: frame.id, result })
    }
  }

  /**
   * Sends one reply to the chosen sockets: the texts of `parts` (or `count` copies of `text`) as
   * deltas, `perTick` of them at a time, `everyMs` apart (0: as fast as the socket takes them), then
   * its completion. For the streaming benchmark.
   */
  async function streamReply({ count = 2000, text = 'x', parts = null, only = null, everyMs = 0, perTick = 1 }) {
    const pieces = Array.isArray(parts) ? parts.map(String) : Array.from({ length: count }, () => text)
    const targets = [...sockets].filter((s) => only === null || s.clientTag === only)
    const lives = targets.map((socket) => ({ ...(socket.current ?? { id: 'bench' }), socket }))
    for (let sent = 0; sent < pieces.length;) {
      for (let i = 0; i < perTick && sent < pieces.length; i += 1, sent += 1) {
        for (const live of lives) event(live, 'message.delta', { text: pieces[sent] })
      }
      await (everyMs > 0 ? sleep(everyMs) : new Promise((r) => setImmediate(r)))
    }
    if (!state.noCompletion) for (const live of lives) complete(live)
    return { sockets: targets.length, deltas: pieces.length }
  }

  const wss = new WebSocketServer({ noServer: true })
  wss.on('connection', (socket, req) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    socket.clientTag = url.searchParams.get('client') ?? 'chat'
    socket.current = null
    sockets.add(socket)
    socket.on('message', (data) => onMessage(socket, data))
    socket.on('close', () => sockets.delete(socket))
    // A switch drops sockets right after they open (n of them, or every one with -1).
    if (state.dropAfterOpen !== 0) {
      if (state.dropAfterOpen > 0) state.dropAfterOpen -= 1
      setTimeout(() => socket.terminate(), state.dropAfterOpenMs)
    }
  })

  function onUpgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1')
    fake.log.push({
      method: 'GET',
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      rawQuery: url.search.slice(1),
      headers: { ...req.headers },
      body: '',
      at: Date.now(),
      upgrade: true,
    })
    const problems = checkQuery(SOCKET_QUERY, url.searchParams)
    if (url.searchParams.has('token') === url.searchParams.has('ticket'))
      problems.push('the socket takes exactly one of token and ticket')
    if (url.pathname !== '/api/ws') problems.push(`${url.pathname} is not the socket path /api/ws`)
    if (problems.length) {
      fake.refuse('GET', url.pathname, url.search.slice(1), 400, problems)
      socket.write('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      socket.destroy()
      return
    }
    if (!state.acceptSockets) {
      socket.write('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      socket.destroy()
      return
    }
    const token = url.searchParams.get('token')
    const ticket = url.searchParams.get('ticket')
    const ok =
      url.pathname === '/api/ws' &&
      ((token !== null && !state.authRequired && token === state.serveToken) ||
        (ticket !== null && tickets.delete(ticket)))
    if (!ok) {
      socket.write('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      socket.destroy()
      return
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req))
  }

  async function control(method, action, json, res) {
    if (method === 'GET' && action === 'ws/frames') {
      sendJson(res, 200, frames)
      return true
    }
    if (method === 'DELETE' && action === 'ws/frames') {
      frames.length = 0
      sendJson(res, 200, { cleared: true })
      return true
    }
    if (method === 'POST' && action === 'ws/send') {
      for (const s of sockets) send(s, json)
      sendJson(res, 200, { sockets: sockets.size })
      return true
    }
    if (method === 'POST' && action === 'ws/raw') {
      // Text as is, for frames a JSON body cannot express (half a frame, plain words).
      const text = String(json?.text ?? '')
      for (const s of sockets) {
        frames.push({ direction: 'out', raw: text, at: Date.now() })
        s.send(text)
      }
      sendJson(res, 200, { sockets: sockets.size })
      return true
    }
    if (method === 'POST' && action === 'ws/close') {
      for (const s of sockets) s.close(json?.code ?? 1001, json?.reason ?? 'closed by control')
      sendJson(res, 200, { closed: true })
      return true
    }
    if (method === 'POST' && action === 'ws/stream') {
      sendJson(res, 200, await streamReply(json ?? {}))
      return true
    }
    if (method === 'POST' && action === 'ws/event') {
      // An event for the socket's session, or (session "previous") for the live session before it.
      const order = [...lives.keys()]
      let sent = 0
      for (const socket of sockets) {
        const live = socket.current
        if (!live) continue
        const sessionId =
          json?.session === 'previous' ? (order[order.indexOf(live.id) - 1] ?? 'live-0') : (json?.session ?? live.id)
        send(socket, {
          jsonrpc: '2.0',
          method: 'event',
          params: { type: json?.type, session_id: sessionId, payload: json?.payload ?? {} },
        })
        sent += 1
      }
      sendJson(res, 200, { sockets: sent })
      return true
    }
    if (method === 'POST' && action === 'session') {
      // Changes one stored session (made when unknown): title, started_at, status, pending_approval,
      // pending_clarify, open_requests.
      const id = String(json?.id ?? '')
      const session = state.store.stored.get(id) ?? emptySession(id)
      for (const [key, field] of [
        ['title', 'title'],
        ['started_at', 'started_at'],
        ['status', 'status'],
        ['pending_approval', 'pendingApproval'],
        ['pending_clarify', 'pendingClarify'],
        ['open_requests', 'openRequests'],
      ])
        if (json?.[key] !== undefined) session[field] = clone(json[key])
      for (const m of json?.messages ?? [])
        session.messages.push({ id: state.store.nextMessageId(), timestamp: nowSeconds(), content: null, ...m })
      state.store.stored.set(id, session)
      sendJson(res, 200, listed(session))
      return true
    }
    if (method === 'GET' && action === 'sessions') {
      sendJson(res, 200, [...state.store.stored.values()])
      return true
    }
    if (method === 'POST' && action === 'scenario') {
      state = fromScenario(json)
      fake.setRoutes(json.gateway?.routes ?? json.routes ?? [])
      sendJson(res, 200, { loaded: true })
      return true
    }
    if (method === 'POST' && action === 'state') {
      const patch = clone(json) ?? {}
      if (patch.sessions !== undefined || patch.messages !== undefined) {
        state.store = buildStore({ sessions: patch.sessions, messages: patch.messages }, nowSeconds())
      }
      delete patch.sessions
      delete patch.messages
      Object.assign(state, patch)
      sendJson(res, 200, { ok: true })
      return true
    }
    return false
  }

  const fake = createControlledServer({
    name: 'fake-gateway',
    handle,
    control,
    onUpgrade,
    contract: (method, url, ctx, { scripted }) =>
      judge(HTTP_ENDPOINTS, method, url.pathname, ctx, { service: 'gateway', matchPath, exempt: scripted }),
  })
  fake.setRoutes(scenario.gateway?.routes ?? [])
  const boundPort = await fake.listen(port)
  return {
    url: `http://127.0.0.1:${boundPort}`,
    port: boundPort,
    log: fake.log,
    frames,
    /** Requests and frames the contract refused, oldest first. */
    refusals: () => [...fake.refusals],
    /** Forgets the refusals; answers those it forgot. */
    clearRefusals: () => fake.refusals.splice(0),
    async close() {
      for (const s of sockets) s.terminate()
      wss.close()
      await fake.close()
    },
  }
}
