// Fake agent gateway: status, password log-in with its session cookie, WebSocket tickets, session
// reads and the JSON-RPC chat socket at /api/ws with scripted turns.
import { randomBytes } from 'node:crypto'
import { WebSocketServer } from 'ws'
import { createControlledServer, sendJson } from './controlledServer.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)))

export async function startFakeGateway({ port = 0, scenario = {} } = {}) {
  let state = fromScenario(scenario)
  const tickets = new Set()
  const sockets = new Set()
  const frames = []
  let sessionCounter = 0

  function fromScenario(s) {
    const gw = clone(s.gateway ?? s) ?? {}
    return {
      serveToken: gw.serveToken ?? 'serve-token',
      authRequired: gw.authRequired === true,
      status: gw.status ?? {},
      providers: gw.providers ?? [{ name: 'password', supports_password: true }],
      users: gw.users ?? [],
      cookieName: gw.cookieName ?? '__Host-korvel_session_at',
      sessions: gw.sessions ?? [],
      messages: gw.messages ?? {},
      cronJobs: gw.cronJobs ?? [],
      catalog: gw.catalog ?? { pairs: [], skills: {} },
      turns: gw.turns ?? [],
      defaultTurn: gw.defaultTurn ?? [
        { type: 'message.delta', payload: { text: '收到。' } },
        { type: 'message.complete', payload: {} },
      ],
      rpcResults: gw.rpcResults ?? {},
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
      return sendJson(res, 200, { sessions: state.sessions, total: state.sessions.length })
    }
    if (req.method === 'GET' && path === '/api/sessions/search') {
      const q = query.get('q') ?? ''
      const results = state.sessions
        .filter(
          (s) =>
            (s.title ?? '').includes(q) ||
            (state.messages[s.id] ?? []).some((m) => String(m.content ?? '').includes(q)),
        )
        .map((s) => ({ session_id: s.id, title: s.title, snippet: q }))
      return sendJson(res, 200, { results })
    }
    const messages = /^\/api\/sessions\/([^/]+)\/messages$/.exec(path)
    if (req.method === 'GET' && messages) {
      const id = decodeURIComponent(messages[1])
      if (!(id in state.messages)) return sendJson(res, 404, { detail: 'session not found' })
      return sendJson(res, 200, { session_id: id, messages: state.messages[id] })
    }
    if (req.method === 'GET' && path === '/api/cron/jobs') return sendJson(res, 200, state.cronJobs)
    return sendJson(res, 404, { detail: 'Not Found' })
  }

  function send(socket, frame) {
    frames.push({ direction: 'out', frame, at: Date.now() })
    socket.send(JSON.stringify(frame))
  }

  const pendingServerRequests = new Map()
  let serverRequestCounter = 0

  function serverRequest(socket, method, params) {
    serverRequestCounter += 1
    const id = `srv-${serverRequestCounter}`
    return new Promise((resolve) => {
      pendingServerRequests.set(id, resolve)
      send(socket, { jsonrpc: '2.0', id, method, params })
    })
  }

  async function runTurn(socket, sessionId, text) {
    const turn = state.turns.find((t) => text.includes(t.match)) ?? { steps: state.defaultTurn }
    for (const step of turn.steps) {
      if (step.delayMs) await sleep(step.delayMs)
      if (step.serverRequest) {
        await serverRequest(socket, step.serverRequest.method, step.serverRequest.params ?? {})
      } else if (step.type) {
        send(socket, {
          jsonrpc: '2.0',
          method: 'event',
          params: { type: step.type, session_id: sessionId, payload: step.payload ?? {} },
        })
      }
    }
  }

  function rpcResult(socket, method, params) {
    if (method in state.rpcResults) return state.rpcResults[method]
    switch (method) {
      case 'client.capabilities':
        return { server_requests: true }
      case 'session.create': {
        sessionCounter += 1
        return {
          session_id: `live-${sessionCounter}`,
          stored_session_id: `sess_${String(sessionCounter).padStart(4, '0')}`,
        }
      }
      case 'session.resume':
        return {
          session_id: params.session_id,
          pending_approval: null,
          pending_clarify: null,
          open_requests: [],
          status: 'idle',
        }
      case 'session.close':
      case 'session.delete':
      case 'session.interrupt':
        return {}
      case 'prompt.submit':
        setTimeout(() => void runTurn(socket, params.session_id, String(params.text ?? '')), 0)
        return {}
      case 'commands.catalog':
        return state.catalog
      case 'command.dispatch':
        return { type: 'skill', message: params.arg ?? '', display: params.name, name: params.name }
      case 'approval.pending':
        return { approvals: [] }
      case 'approval.respond':
        return { resolved: 1 }
      case 'clarify.respond':
      case 'clarify.lock':
        return { status: 'ok', remaining: [] }
      case 'sudo.respond':
      case 'secret.respond':
        return { status: 'ok' }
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
      return
    }
    frames.push({ direction: 'in', frame, at: Date.now() })
    if (frame.method === undefined && frame.id !== undefined && pendingServerRequests.has(String(frame.id))) {
      const resolve = pendingServerRequests.get(String(frame.id))
      pendingServerRequests.delete(String(frame.id))
      resolve(frame)
      return
    }
    if (typeof frame.method !== 'string' || frame.id === undefined) return
    const result = rpcResult(socket, frame.method, frame.params ?? {})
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

  const wss = new WebSocketServer({ noServer: true })
  wss.on('connection', (socket) => {
    sockets.add(socket)
    socket.on('message', (data) => onMessage(socket, data))
    socket.on('close', () => sockets.delete(socket))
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
    if (method === 'POST' && action === 'scenario') {
      state = fromScenario(json)
      fake.setRoutes(json.gateway?.routes ?? json.routes ?? [])
      sendJson(res, 200, { loaded: true })
      return true
    }
    if (method === 'POST' && action === 'state') {
      Object.assign(state, clone(json))
      sendJson(res, 200, { ok: true })
      return true
    }
    return false
  }

  const fake = createControlledServer({ name: 'fake-gateway', handle, control, onUpgrade })
  fake.setRoutes(scenario.gateway?.routes ?? [])
  const boundPort = await fake.listen(port)
  return {
    url: `http://127.0.0.1:${boundPort}`,
    port: boundPort,
    log: fake.log,
    frames,
    async close() {
      for (const s of sockets) s.terminate()
      wss.close()
      await fake.close()
    },
  }
}
