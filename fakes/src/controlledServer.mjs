// A loopback HTTP server with a request log, scripted answers and a control endpoint under /__fake/.
import http from 'node:http'

export const CONTROL_PREFIX = '/__fake/'

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

export function parseJson(text) {
  if (text === '') return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

export function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body)
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...headers })
  res.end(text)
}

/** "/api/v1/leads/:id" matches "/api/v1/leads/c-1"; a trailing "*" matches any rest. */
export function matchPath(pattern, path) {
  const p = pattern.split('/')
  const s = path.split('/')
  const params = {}
  for (let i = 0; i < p.length; i += 1) {
    if (p[i] === '*') return params
    if (i >= s.length) return null
    if (p[i].startsWith(':')) params[p[i].slice(1)] = decodeURIComponent(s[i])
    else if (p[i] !== s[i]) return null
  }
  return p.length === s.length ? params : null
}

function queryMatches(expected, actual) {
  if (!expected) return true
  return Object.entries(expected).every(([k, v]) => actual.get(k) === String(v))
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Bodies of the `bodyKind` fault: what a broken proxy or an older service may answer. */
const BODY_KINDS = {
  'not-json': { type: 'text/html; charset=utf-8', text: '<html><body><h1>502 Bad Gateway</h1></body></html>' },
  'wrong-shape': { type: 'application/json; charset=utf-8', text: '{"unexpected":"shape","items":null}' },
  empty: { type: 'application/json; charset=utf-8', text: '' },
}

/** A stand-in response that records what a handler answers, so a fault can change it afterwards. */
function recordingResponse() {
  const recorded = { status: 200, headers: {}, chunks: [] }
  let finish
  const done = new Promise((resolve) => (finish = resolve))
  const response = {
    headersSent: false,
    writeHead(status, headers = {}) {
      recorded.status = status
      Object.assign(recorded.headers, headers)
      response.headersSent = true
      return response
    },
    setHeader(name, value) {
      recorded.headers[name] = value
    },
    write(chunk) {
      recorded.chunks.push(Buffer.from(chunk))
      return true
    },
    end(chunk) {
      if (chunk !== undefined && chunk !== null) recorded.chunks.push(Buffer.from(chunk))
      finish()
      return response
    },
    on: () => response,
    once: () => response,
  }
  return { response, done, recorded }
}

/** Writes the head and half of the body, then cuts the connection: a reset mid-body. */
function resetMidBody(res, status, headers, body) {
  const bytes = Buffer.from(body.length > 1 ? body : '{"cut":"'.padEnd(64, 'x'))
  res.writeHead(status, { ...headers, 'content-length': String(bytes.length) })
  res.write(bytes.subarray(0, Math.max(1, Math.floor(bytes.length / 2))), () => res.socket?.destroy())
}

/**
 * The body `times` times over, with its whole length announced, written as the client reads it: an
 * answer of many MiB from a short route. A client that hangs up ends it.
 */
async function sendRepeated(res, status, headers, text, times) {
  const unit = Buffer.from(text)
  res.writeHead(status, { ...headers, 'content-length': String(unit.length * times) })
  const closed = new Promise((resolve) => res.once('close', resolve))
  for (let i = 0; i < times && !res.destroyed; i += 1) {
    if (!res.write(unit)) await Promise.race([new Promise((resolve) => res.once('drain', resolve)), closed])
  }
  res.end()
}

/**
 * name: for log lines. handle(req, res, ctx) answers requests that no scripted route took; ctx has
 * url, path, query, body (text), json, params. control(action, json, res) answers extra control
 * actions. contract(method, url, ctx, {scripted}) judges a request before anything answers it:
 * null when it may pass, else {status, problems} (the request is refused and remembered).
 */
export function createControlledServer({ name, handle, control = () => false, onUpgrade, contract = null }) {
  const log = []
  const refusals = []
  let routes = []
  let port = null
  let awayTimer = null

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    const body = await readBody(req)
    const json = parseJson(body)
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      const action = url.pathname.slice(CONTROL_PREFIX.length)
      try {
        await handleControl(req.method, action, json, res, url)
      } catch (error) {
        sendJson(res, 500, { detail: String(error?.stack ?? error) })
      }
      return
    }
    log.push({
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      rawQuery: url.search.slice(1),
      headers: { ...req.headers },
      body: json === undefined ? body : json,
      at: Date.now(),
    })
    const ctx = { url, path: url.pathname, query: url.searchParams, body, json }
    const route = findRoute(req.method, url)
    const verdict = contract ? contract(req.method, url, ctx, { scripted: route !== null }) : null
    if (verdict?.problems?.length) {
      refuse(req.method, url.pathname, url.search.slice(1), verdict.status ?? 400, verdict.problems)
      return sendJson(res, verdict.status ?? 400, {
        detail: `request refused: ${verdict.problems.join('; ')}`,
        error_code: 'contract_violation',
        error_source: 'request',
        problems: verdict.problems,
      })
    }
    if (route) {
      spend(route)
      return answerScripted(route, req, res, ctx)
    }
    return runHandler(req, res, ctx)
  })

  if (onUpgrade) server.on('upgrade', onUpgrade)

  async function runHandler(req, res, ctx) {
    try {
      await handle(req, res, ctx)
    } catch (error) {
      console.error(`[${name}] handler failed:`, error)
      if (!res.headersSent) sendJson(res, 500, { detail: 'fake handler failed' })
      else res.end()
    }
  }

  function refuse(method, path, query, status, problems) {
    refusals.push({ method, path, query, status, problems, at: Date.now() })
  }

  /** A scripted answer, or a fault laid over the real one (`act`: the service acts first). */
  async function answerScripted(route, req, res, ctx) {
    let status = route.status ?? 200
    let headers = { 'content-type': 'application/json; charset=utf-8', ...(route.headers ?? {}) }
    let text = route.rawBody ?? (route.body === undefined ? '' : JSON.stringify(route.body))
    if (route.rawBody !== undefined) headers['content-type'] = 'text/plain; charset=utf-8'
    if (route.act) {
      const { response, done, recorded } = recordingResponse()
      await runHandler(req, response, ctx)
      await done
      status = route.status ?? recorded.status
      headers = { ...recorded.headers, ...(route.headers ?? {}) }
      if (route.rawBody === undefined && route.body === undefined)
        text = Buffer.concat(recorded.chunks).toString('utf8')
    }
    if (route.bodyKind) {
      const kind = BODY_KINDS[route.bodyKind]
      if (!kind) throw new Error(`unknown bodyKind ${route.bodyKind}`)
      headers['content-type'] = kind.type
      text = kind.text
    }
    if (route.delayMs) await sleep(route.delayMs)
    if (route.hangUp || route.away) {
      req.socket.destroy()
      return
    }
    if (route.resetMidBody) return resetMidBody(res, status, headers, text)
    if (status === 204) delete headers['content-type']
    if (route.bodyRepeat) return sendRepeated(res, status, headers, text, route.bodyRepeat)
    res.writeHead(status, headers)
    res.end(status === 204 ? undefined : text)
  }

  function findRoute(method, url) {
    return (
      routes.find(
        (r) =>
          (r.method ?? 'GET').toUpperCase() === method &&
          matchPath(r.path, url.pathname) !== null &&
          queryMatches(r.query, url.searchParams),
      ) ?? null
    )
  }

  function spend(route) {
    if (route.times === undefined) return
    route.times -= 1
    if (route.times <= 0) routes = routes.filter((r) => r !== route)
  }

  /** The whole service goes away (nothing listens) and comes back after `ms`, or on `back()`. */
  function goAway(ms) {
    clearTimeout(awayTimer)
    server.close()
    server.closeAllConnections?.()
    if (ms !== undefined) awayTimer = setTimeout(() => comeBack(), ms)
  }

  function comeBack() {
    clearTimeout(awayTimer)
    awayTimer = null
    if (server.listening) return Promise.resolve()
    return new Promise((resolve, reject) => {
      server.once('error', reject)
      server.listen(port, '127.0.0.1', resolve)
    })
  }

  async function handleControl(method, action, json, res, url) {
    if (action === 'requests' && method === 'GET') {
      const path = url.searchParams.get('path')
      return sendJson(res, 200, path ? log.filter((e) => e.path === path) : log)
    }
    if (action === 'requests' && method === 'DELETE') {
      log.length = 0
      return sendJson(res, 200, { cleared: true })
    }
    if (action === 'refusals' && method === 'GET') return sendJson(res, 200, refusals)
    if (action === 'refusals' && method === 'DELETE') {
      const cleared = refusals.splice(0)
      return sendJson(res, 200, cleared)
    }
    if (action === 'routes' && method === 'POST') {
      const list = Array.isArray(json) ? json : [json]
      // Newest scripts win over older ones.
      routes = [...list.map((r) => ({ ...r })), ...routes]
      return sendJson(res, 200, { routes: routes.length })
    }
    if (action === 'routes' && method === 'DELETE') {
      routes = []
      return sendJson(res, 200, { routes: 0 })
    }
    if (action === 'away' && method === 'POST') {
      // Answered first: once away, nothing listens any more.
      sendJson(res, 200, { away: true, backInMs: json?.ms ?? null }, { connection: 'close' })
      res.on('finish', () => goAway(json?.ms))
      return
    }
    if (action === 'health') return sendJson(res, 200, { fake: name, ok: true })
    if (await control(method, action, json, res, url)) return
    sendJson(res, 404, { detail: `unknown control action ${method} ${action}` })
  }

  return {
    server,
    log,
    /** Requests refused by the contract, oldest first: {method, path, query, status, problems, at}. */
    refusals,
    /** Remembers a refusal decided elsewhere (a socket frame, an upgrade). */
    refuse,
    setRoutes(list) {
      routes = list.map((r) => ({ ...r }))
    },
    async listen(wanted = 0) {
      // Loopback only: the fakes never listen on another interface.
      await new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(wanted, '127.0.0.1', resolve)
      })
      port = server.address().port
      return port
    },
    away: goAway,
    back: comeBack,
    close() {
      clearTimeout(awayTimer)
      server.closeAllConnections?.()
      return new Promise((resolve) => (server.listening ? server.close(() => resolve()) : resolve()))
    },
  }
}
