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

/**
 * name: for log lines. handle(req, res, ctx) answers requests that no scripted route took; ctx has
 * url, path, query, body (text), json, params. control(action, json, res) answers extra control actions.
 */
export function createControlledServer({ name, handle, control = () => false, onUpgrade }) {
  const log = []
  let routes = []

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
    const route = takeRoute(req.method, url)
    if (route) {
      if (route.delayMs) await sleep(route.delayMs)
      if (route.hangUp) {
        req.socket.destroy()
        return
      }
      const headers = { ...(route.headers ?? {}) }
      if (route.rawBody !== undefined) {
        res.writeHead(route.status ?? 200, { 'content-type': 'text/plain; charset=utf-8', ...headers })
        res.end(route.rawBody)
      } else sendJson(res, route.status ?? 200, route.body, headers)
      return
    }
    try {
      await handle(req, res, { url, path: url.pathname, query: url.searchParams, body, json })
    } catch (error) {
      console.error(`[${name}] handler failed:`, error)
      if (!res.headersSent) sendJson(res, 500, { detail: 'fake handler failed' })
      else res.end()
    }
  })

  if (onUpgrade) server.on('upgrade', onUpgrade)

  function takeRoute(method, url) {
    const index = routes.findIndex(
      (r) =>
        (r.method ?? 'GET').toUpperCase() === method &&
        matchPath(r.path, url.pathname) !== null &&
        queryMatches(r.query, url.searchParams),
    )
    if (index < 0) return null
    const route = routes[index]
    if (route.times !== undefined) {
      route.times -= 1
      if (route.times <= 0) routes.splice(index, 1)
    }
    return route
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
    if (action === 'health') return sendJson(res, 200, { fake: name, ok: true })
    if (await control(method, action, json, res, url)) return
    sendJson(res, 404, { detail: `unknown control action ${method} ${action}` })
  }

  return {
    server,
    log,
    setRoutes(list) {
      routes = list.map((r) => ({ ...r }))
    },
    async listen(port = 0) {
      // Loopback only: the fakes never listen on another interface.
      await new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(port, '127.0.0.1', resolve)
      })
      return server.address().port
    },
    close() {
      server.closeAllConnections?.()
      return new Promise((resolve) => server.close(() => resolve()))
    },
  }
}
