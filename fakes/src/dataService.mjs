// Fake data service: log-in, health, data views, the account, the revision counter and its
// server-sent stream; with a `workspace` in the scenario, a generated workspace that changes over time.
import { b, judge, q, required } from './contract.mjs'
import { createControlledServer, matchPath, sendJson } from './controlledServer.mjs'
import { worldCronExecutions } from './gatewayWorld.mjs'
import { AREAS, startWorkspace } from './workspace/index.mjs'

const VIEW_PATHS = [
  ['/api/v1/workspace/task-board', 'task_board'],
  ['/api/v1/workspace/tasks/:id/leads', 'task_leads'],
  ['/api/v1/workspace/leads', 'leads_list'],
  ['/api/v1/workspace/leads/:id', 'lead_detail'],
  ['/api/v1/mail/status', 'mail_status'],
  ['/api/v1/mail/domain-health', 'mail_domain_health'],
  ['/api/v1/mail/dashboard', 'mail_weekly'],
]

const HEARTBEAT_MS = 15_000
const CONSENT_PATH = '/api/v1/settings/citation-consent'
const ACCOUNT_PATH = '/api/v1/account/balance'
const CONSUMPTION_PATH = '/api/v1/account/consumption'

/** The endpoints the data service itself answers, with their contracts; the areas add theirs. */
const OWN_ENDPOINTS = [
  { method: 'GET', path: '/health' },
  { method: 'POST', path: '/api/auth/login', body: b.object({ password: b.text, username: b.text }) },
  // The timing report of a fetched view: its tag and three durations with one decimal.
  {
    method: 'GET',
    path: '/api/v1/__perf',
    query: {
      view: required(q.nonEmpty),
      pre: required(q.decimal1),
      http: required(q.decimal1),
      post: required(q.decimal1),
    },
  },
  { method: 'GET', path: '/api/v1/workspace/revision/stream' },
  { method: 'GET', path: '/api/v1/workspace/revision' },
  {
    method: 'GET',
    path: '/api/data/cron_executions',
    query: { job_id: required(q.nonEmpty), limit: required(q.int()), offset: required(q.int()) },
  },
  { method: 'GET', path: CONSENT_PATH },
  {
    method: 'PUT',
    path: CONSENT_PATH,
    body: b.object({
      consented: b.bool,
      consent_doc_version: b.nonEmpty,
      consented_by: b.nonEmpty,
      channel: b.exactly('desktop_master'),
    }),
  },
  { method: 'GET', path: ACCOUNT_PATH },
  { method: 'GET', path: CONSUMPTION_PATH, query: { limit: required(q.int({ min: 1, max: 200 })) } },
]

/** Every endpoint of the contract: the service's own, the areas' routes and the seven views. */
export const ENDPOINTS = [
  ...OWN_ENDPOINTS,
  ...AREAS.flatMap((area) =>
    (area.routes ?? []).map(({ method, path, query, body }) => ({ method, path, query, body })),
  ),
  ...VIEW_PATHS.map(([path, type]) => ({
    method: 'GET',
    path,
    query: AREAS.find((area) => area.views?.[type])?.views[type].query,
  })),
]

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value))
}

/** A view's envelope as the world's switches shape it: stale, since when, without generated_at. */
function envelopeOf(type, generatedAt, data, switches) {
  const shape = switches.envelope?.[type] ?? {}
  const envelope = {
    type,
    generated_at: generatedAt,
    data: type === 'task_board' ? withTaskTypes(data, switches.taskType) : data,
    stale: shape.stale ?? false,
    stale_since: shape.stale_since ?? null,
  }
  if (shape.generated_at === false) delete envelope.generated_at
  return envelope
}

/** Task rows with the type a switch gives them: a text, or null for a row without the key. */
function withTaskTypes(data, types) {
  if (!types || !Array.isArray(data?.tasks)) return data
  const tasks = data.tasks.map((row) => {
    if (!(row.task_id in types)) return row
    const shaped = { ...row, task_type: types[row.task_id] }
    if (types[row.task_id] === null) delete shaped.task_type
    return shaped
  })
  return { ...data, tasks }
}

/** The answer a write switch gives after the service acted: 204, or 200 with an empty body. */
function writeAnswerOf(method, path, writes = {}) {
  for (const [key, answer] of Object.entries(writes)) {
    const [keyMethod, pattern] = key.split(' ')
    if (keyMethod === method && matchPath(pattern, path) !== null) return answer
  }
  return null
}

export async function startFakeDataService({ port = 0, scenario = {} } = {}) {
  // The world's switches (see the README); one object the workspace's areas read too.
  const switches = {}
  let state = fromScenario(scenario)
  const streams = new Set()
  // The runs of the gateway's scheduled jobs, unless the scenario gives its own.
  const worldRuns = worldCronExecutions(Math.floor(Date.now() / 1000))
  let workspace = null
  loadWorkspace(scenario)

  // Every change of the workspace raises the revision of its domains and streams it, as the service does.
  function loadWorkspace(s) {
    workspace?.close()
    const options = (s.dataService ?? s)?.workspace
    workspace = options
      ? startWorkspace(options, {
          switches,
          onChange: (domains) =>
            domains.forEach((domain) => emitRevision({ domain, revision: (state.revisions[domain] ?? 0) + 1 })),
        })
      : null
  }

  /** Each key replaces the switch of that name; null turns it off. */
  function setSwitches(patch = {}) {
    for (const [key, value] of Object.entries(patch)) {
      if (value === null) delete switches[key]
      else switches[key] = clone(value)
    }
  }

  function fromScenario(s) {
    const ds = clone(s.dataService ?? s) ?? {}
    for (const key of Object.keys(switches)) delete switches[key]
    setSwitches(ds.switches)
    return {
      users: ds.users ?? [],
      tokens: new Set([...(ds.tokens ?? []), ...(ds.users ?? []).map((u) => u.token)]),
      requireToken: ds.requireToken !== false,
      health: ds.health ?? { status: 'ok', version: '1.0.0', service: 'quon-data', min_client_version: '0.5.0' },
      revisions: ds.revisions ?? { tasks: 0, leads: 0 },
      revisionEndpoint: ds.revisionEndpoint !== false,
      streamEndpoint: ds.streamEndpoint !== false,
      views: ds.views ?? {},
      resources: ds.resources ?? {},
      // Without an account the account endpoints answer 404, as an older data service does.
      account: ds.account ?? null,
      consumption: ds.consumption ?? [],
      consent: ds.consent ?? {
        consented: false,
        consent_doc_version: null,
        consented_at: null,
        consented_by: null,
        channel: null,
      },
      generatedAt: ds.generatedAt ?? '2026-12-16T08:00:00+08:00',
    }
  }

  function bearer(req) {
    const header = req.headers.authorization
    if (typeof header !== 'string' || !header.startsWith('Bearer ')) return null
    return header.slice('Bearer '.length)
  }

  function authorized(req) {
    if (!state.requireToken) return true
    const token = bearer(req)
    return token !== null && state.tokens.has(token)
  }

  function broadcast(text) {
    for (const res of streams) res.write(text)
  }

  function emitRevision(frame) {
    if (frame.domain === 'tasks' || frame.domain === 'leads') {
      state.revisions[frame.domain] = Math.max(state.revisions[frame.domain], frame.revision)
    }
    broadcast(`event: revision\ndata: ${JSON.stringify(frame)}\n\n`)
  }

  /**
   * A burst: revision frames of one domain at `perSecond` for `ms`, the revision one higher each
   * time; the frames due are written together every few milliseconds. Resolves with the count sent.
   */
  function revisionBurst({ domain, perSecond, ms }) {
    const total = Math.floor((perSecond * ms) / 1_000)
    const started = performance.now()
    let sent = 0
    let revision = state.revisions[domain] ?? 0
    return new Promise((resolveBurst) => {
      const tick = () => {
        const due = Math.min(total, Math.floor(((performance.now() - started) * perSecond) / 1_000))
        let text = ''
        for (; sent < due; sent += 1) {
          revision += 1
          text += `event: revision\ndata: ${JSON.stringify({ domain, revision })}\n\n`
        }
        if (domain === 'tasks' || domain === 'leads')
          state.revisions[domain] = Math.max(state.revisions[domain], revision)
        if (text) broadcast(text)
        if (sent < total) setTimeout(tick, 2)
        else resolveBurst(sent)
      }
      tick()
    })
  }

  function openStream(req, res) {
    res.writeHead(200, {
      'content-type': 'text/event-stream; charset=utf-8',
      'cache-control': 'no-cache',
      connection: 'keep-alive',
    })
    res.write(': connected\n\n')
    streams.add(res)
    const heartbeat = setInterval(() => res.write(': keep-alive\n\n'), HEARTBEAT_MS)
    const done = () => {
      clearInterval(heartbeat)
      streams.delete(res)
    }
    req.on('close', done)
    res.on('close', done)
  }

  async function handle(req, res, ctx) {
    const { path, json, query } = ctx
    if (req.method === 'GET' && path === '/health') return sendJson(res, 200, state.health)
    if (req.method === 'POST' && path === '/api/auth/login') {
      const user = state.users.find((u) => u.username === json?.username && u.password === json?.password)
      if (!user) return sendJson(res, 401, { detail: 'invalid username or password' })
      return sendJson(res, 200, { token: user.token, expires_at: user.expires_at ?? '2026-12-31T23:59:59+08:00' })
    }
    if (req.method === 'GET' && path === '/api/v1/__perf') {
      res.writeHead(204)
      return res.end()
    }
    const protectedPath = path.startsWith('/api/v1/') || path.startsWith('/api/data/')
    if (protectedPath && !authorized(req)) return sendJson(res, 401, { detail: 'token invalid or expired' })

    if (req.method === 'GET' && path === '/api/v1/workspace/revision/stream') {
      if (!state.streamEndpoint) return sendJson(res, 404, { detail: 'Not Found' })
      return openStream(req, res)
    }
    if (req.method === 'GET' && path === '/api/v1/workspace/revision') {
      if (!state.revisionEndpoint) return sendJson(res, 404, { detail: 'Not Found' })
      return sendJson(res, 200, { revisions: state.revisions })
    }
    const routed = await workspace?.route(req.method, path, ctx)
    if (routed) {
      const written = routed.status < 300 && writeAnswerOf(req.method, path, switches.writes)
      if (written === 204) return sendJson(res, 204)
      if (written === 'empty') return sendJson(res, 200)
      return sendJson(res, routed.status, routed.body)
    }
    if (req.method === 'GET') {
      for (const [pattern, type] of VIEW_PATHS) {
        const params = matchPath(pattern, path)
        if (params === null) continue
        const view = state.views[type]
        // Views the scenario gives explicitly win over the workspace's.
        if (view === undefined && workspace?.hasView(type)) {
          const answer = workspace.view(type, { ...ctx, params })
          if (answer.status !== 200) return sendJson(res, answer.status, answer.body)
          return sendJson(res, 200, envelopeOf(type, workspace.generatedAt(), answer.body, switches))
        }
        const data =
          params.id !== undefined &&
          view &&
          typeof view === 'object' &&
          !Array.isArray(view) &&
          params.id in (view.byId ?? {})
            ? view.byId[params.id]
            : view?.byId
              ? undefined
              : view
        if (data === undefined) return sendJson(res, 404, { detail: `${type} ${params.id ?? ''} not found`.trim() })
        return sendJson(res, 200, envelopeOf(type, state.generatedAt, data, switches))
      }
    }
    if (req.method === 'GET' && path === '/api/data/cron_executions') {
      const runs = state.resources.cronExecutions ?? worldRuns
      const all = runs[query.get('job_id')] ?? []
      const limit = Number(query.get('limit'))
      const offset = Number(query.get('offset'))
      return sendJson(res, 200, { executions: all.slice(offset, offset + limit), total: all.length, limit, offset })
    }
    if (path === CONSENT_PATH && req.method === 'GET') return sendJson(res, 200, state.consent)
    if (path === CONSENT_PATH && req.method === 'PUT') {
      state.consent = {
        consented: json.consented,
        consent_doc_version: json.consent_doc_version,
        consented_at: new Date().toISOString(),
        consented_by: json.consented_by,
        channel: json.channel,
      }
      return sendJson(res, 200, state.consent)
    }
    const key = `${req.method} ${path}`
    if (key in state.resources) return sendJson(res, 200, state.resources[key])
    if (req.method === 'GET' && path === ACCOUNT_PATH && state.account) return sendJson(res, 200, state.account)
    if (req.method === 'GET' && path === CONSUMPTION_PATH && state.account) {
      const limit = Number(query.get('limit'))
      return sendJson(res, 200, { tenant_id: state.account.tenant_id, limit, items: state.consumption.slice(0, limit) })
    }
    if (req.method === 'PUT' && `GET ${path}` in state.resources && json !== undefined) {
      // A PUT replaces the resource it names, so a later GET sees it.
      state.resources[`GET ${path}`] = { ...state.resources[`GET ${path}`], ...json }
      return sendJson(res, 200, state.resources[`GET ${path}`])
    }
    return sendJson(res, 404, { detail: 'Not Found' })
  }

  async function control(method, action, json, res) {
    const fromWorkspace = action.startsWith('workspace') ? workspace?.control(method, action, json) : null
    if (fromWorkspace) {
      sendJson(res, 200, fromWorkspace)
      return true
    }
    if (method === 'POST' && action === 'revision') {
      emitRevision(json)
      sendJson(res, 200, { streams: streams.size, revisions: state.revisions })
      return true
    }
    if (method === 'POST' && action === 'revision/burst') {
      const frames = await revisionBurst(json)
      sendJson(res, 200, { frames, streams: streams.size, revisions: state.revisions })
      return true
    }
    if (method === 'POST' && action === 'sse') {
      broadcast(json.text)
      sendJson(res, 200, { streams: streams.size })
      return true
    }
    if (method === 'GET' && action === 'streams') {
      sendJson(res, 200, { streams: streams.size })
      return true
    }
    if (method === 'POST' && action === 'streams/close') {
      for (const stream of streams) stream.end()
      streams.clear()
      sendJson(res, 200, { streams: 0 })
      return true
    }
    if (method === 'POST' && action === 'scenario') {
      state = fromScenario(json)
      loadWorkspace(json)
      fake.setRoutes(json.dataService?.routes ?? json.routes ?? [])
      sendJson(res, 200, { loaded: true })
      return true
    }
    if (action === 'switches') {
      if (method === 'POST') setSwitches(json)
      if (method === 'DELETE') setSwitches(Object.fromEntries(Object.keys(switches).map((k) => [k, null])))
      sendJson(res, 200, switches)
      return true
    }
    if (method === 'POST' && action === 'state') {
      // Partial changes: revisions, health, tokens, requireToken, views, resources, account, consumption.
      if (json.revisions) state.revisions = { ...state.revisions, ...json.revisions }
      if (json.health) state.health = json.health
      if (json.tokens) json.tokens.forEach((t) => state.tokens.add(t))
      if (json.requireToken !== undefined) state.requireToken = json.requireToken
      if (json.revisionEndpoint !== undefined) state.revisionEndpoint = json.revisionEndpoint
      if (json.streamEndpoint !== undefined) state.streamEndpoint = json.streamEndpoint
      if (json.views) Object.assign(state.views, json.views)
      if (json.resources) Object.assign(state.resources, json.resources)
      // account: fields merged into the account (null removes it); consumption: the whole list.
      if (json.account === null) state.account = null
      else if (json.account) state.account = { ...(state.account ?? {}), ...json.account }
      if (json.consumption) state.consumption = json.consumption
      sendJson(res, 200, { revisions: state.revisions })
      return true
    }
    return false
  }

  const fake = createControlledServer({
    name: 'fake-data-service',
    handle,
    control,
    // Paths a test scripted or the scenario serves as resources are the test's own.
    contract: (method, url, ctx, { scripted }) =>
      judge(ENDPOINTS, method, url.pathname, ctx, {
        service: 'data service',
        matchPath,
        exempt:
          scripted ||
          `${method} ${url.pathname}` in state.resources ||
          (method === 'PUT' && `GET ${url.pathname}` in state.resources),
      }),
  })
  fake.setRoutes(scenario.dataService?.routes ?? [])
  const boundPort = await fake.listen(port)
  return {
    url: `http://127.0.0.1:${boundPort}`,
    port: boundPort,
    log: fake.log,
    /** Requests the contract refused, oldest first ({method, path, query, status, problems, at}). */
    refusals: () => [...fake.refusals],
    /** Forgets the refusals; answers those it forgot. */
    clearRefusals: () => fake.refusals.splice(0),
    /** Goes away (nothing listens) until `back()`, or for `ms`. */
    away: (ms) => fake.away(ms),
    back: () => fake.back(),
    emitRevision,
    /** Changes the world's switches as `POST /__fake/switches` does; answers them. */
    setSwitches(patch) {
      setSwitches(patch)
      return clone(switches)
    },
    streamCount: () => streams.size,
    /** The generated workspace (null without one in the scenario). */
    get workspace() {
      return workspace?.ws ?? null
    },
    async close() {
      workspace?.close()
      for (const stream of streams) stream.destroy()
      streams.clear()
      await fake.close()
    },
  }
}
