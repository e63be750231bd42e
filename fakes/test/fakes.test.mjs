import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { loadScenario, startFakeDataService } from '../src/index.mjs'

const scenario = loadScenario('default')

async function call(base, method, path, { body, headers = {} } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: { ...(body !== undefined ? { 'content-type': 'application/json' } : {}), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
    redirect: 'manual',
  })
  const text = await res.text()
  let json
  try {
    json = JSON.parse(text)
  } catch {
    json = undefined
  }
  return { status: res.status, json, text, headers: res.headers }
}

/** Reads server-sent lines until `count` frames with data arrived. */
function readFrames(url, token, count) {
  return new Promise((resolve, reject) => {
    const frames = []
    const req = http.get(url, { headers: { authorization: `Bearer ${token}` } }, (res) => {
      let buffer = ''
      const current = {}
      res.setEncoding('utf8')
      res.on('data', (chunk) => {
        buffer += chunk
        let index
        while ((index = buffer.indexOf('\n')) >= 0) {
          const line = buffer.slice(0, index)
          buffer = buffer.slice(index + 1)
          if (line === '') {
            if (current.data !== undefined) frames.push({ ...current })
            delete current.event
            delete current.data
            if (frames.length >= count) {
              req.destroy()
              resolve({ status: res.statusCode, frames })
            }
          } else if (line.startsWith('event: ')) current.event = line.slice(7)
          else if (line.startsWith('data: ')) current.data = line.slice(6)
        }
      })
    })
    req.on('error', (e) => (e.code === 'ECONNRESET' ? undefined : reject(e)))
  })
}

describe('fake data service', () => {
  let ds
  before(async () => {
    ds = await startFakeDataService({ scenario })
  })
  after(() => ds.close())

  it('logs in with the scenario user and refuses a wrong password', async () => {
    const ok = await call(ds.url, 'POST', '/api/auth/login', {
      body: { password: 'Haishu#2026', username: 'zhang.wei' },
    })
    assert.equal(ok.status, 200)
    assert.equal(ok.json.token, 'ds-token-zhangwei')
    assert.equal(typeof ok.json.expires_at, 'string')
    const bad = await call(ds.url, 'POST', '/api/auth/login', { body: { password: 'x', username: 'zhang.wei' } })
    assert.equal(bad.status, 401)
  })

  it('answers views in the envelope only with a valid bearer token', async () => {
    assert.equal((await call(ds.url, 'GET', '/api/v1/workspace/task-board')).status, 401)
    const view = await call(ds.url, 'GET', '/api/v1/workspace/task-board', {
      headers: { authorization: 'Bearer ds-token-e2e' },
    })
    assert.equal(view.status, 200)
    assert.equal(view.json.type, 'task_board')
    assert.equal(view.json.data.tasks.length, 10)
    assert.ok(view.json.data.total > 10)
    const detail = await call(ds.url, 'GET', '/api/v1/workspace/leads/co_vn_0001', {
      headers: { authorization: 'Bearer ds-token-e2e' },
    })
    assert.equal(detail.json.data.company_id, 'co_vn_0001')
    const missing = await call(ds.url, 'GET', '/api/v1/workspace/leads/co_none', {
      headers: { authorization: 'Bearer ds-token-e2e' },
    })
    assert.equal(missing.status, 404)
  })

  it('streams revision frames scripted through the control endpoint and bumps the counter', async () => {
    const reading = readFrames(`${ds.url}/api/v1/workspace/revision/stream`, 'ds-token-e2e', 1)
    while ((await call(ds.url, 'GET', '/__fake/streams')).json.streams === 0)
      await new Promise((r) => setTimeout(r, 10))
    await call(ds.url, 'POST', '/__fake/revision', { body: { domain: 'leads', revision: 41 } })
    const { status, frames } = await reading
    assert.equal(status, 200)
    assert.deepEqual(frames, [{ event: 'revision', data: '{"domain":"leads","revision":41}' }])
    const counter = await call(ds.url, 'GET', '/api/v1/workspace/revision', {
      headers: { authorization: 'Bearer ds-token-e2e' },
    })
    assert.deepEqual(counter.json, { revisions: { tasks: 12, leads: 41 } })
  })

  it('refuses the stream without a valid token', async () => {
    const res = await call(ds.url, 'GET', '/api/v1/workspace/revision/stream', {
      headers: { authorization: 'Bearer ' },
    })
    assert.equal(res.status, 401)
  })

  it('plays scripted answers first, a limited number of times, and logs every request', async () => {
    await call(ds.url, 'DELETE', '/__fake/requests')
    await call(ds.url, 'POST', '/__fake/routes', {
      body: {
        method: 'GET',
        path: '/api/v1/workspace/leads/:id',
        status: 503,
        body: { detail: '上游超时', error_code: 'upstream_timeout', error_source: 'crawler' },
        times: 1,
      },
    })
    const auth = { authorization: 'Bearer ds-token-e2e' }
    assert.equal((await call(ds.url, 'GET', '/api/v1/workspace/leads/co_vn_0001', { headers: auth })).status, 503)
    assert.equal((await call(ds.url, 'GET', '/api/v1/workspace/leads/co_vn_0001', { headers: auth })).status, 200)
    const log = (await call(ds.url, 'GET', '/__fake/requests')).json
    assert.equal(log.length, 2)
    assert.equal(log[0].headers.authorization, 'Bearer ds-token-e2e')
  })

  it('answers the account and its latest consumption, and makes the account unusable on request', async () => {
    const auth = { authorization: 'Bearer ds-token-e2e' }
    assert.equal((await call(ds.url, 'GET', '/api/v1/account/balance')).status, 401)
    const account = await call(ds.url, 'GET', '/api/v1/account/balance', { headers: auth })
    assert.deepEqual(Object.keys(account.json), [
      'tenant_id',
      'email',
      'name',
      'status',
      'balance',
      'currency',
      'membership_expires_at',
      'usable',
    ])
    assert.equal(account.json.usable, true)
    const page = await call(ds.url, 'GET', '/api/v1/account/consumption?limit=50', { headers: auth })
    assert.equal(page.json.tenant_id, account.json.tenant_id)
    assert.equal(page.json.limit, 50)
    assert.ok(page.json.items.length >= 3)
    for (const item of page.json.items) {
      assert.deepEqual(Object.keys(item), ['at', 'feature', 'variant', 'object', 'price_version', 'credits'])
    }
    assert.equal(
      (await call(ds.url, 'GET', '/api/v1/account/consumption?limit=2', { headers: auth })).json.items.length,
      2,
    )

    await call(ds.url, 'POST', '/__fake/state', { body: { account: { usable: false, membership_expires_at: null } } })
    const locked = await call(ds.url, 'GET', '/api/v1/account/balance', { headers: auth })
    assert.deepEqual(
      [locked.json.usable, locked.json.membership_expires_at, locked.json.email],
      [false, null, account.json.email],
    )
    // An older data service without the account endpoints.
    await call(ds.url, 'POST', '/__fake/state', { body: { account: null } })
    assert.equal((await call(ds.url, 'GET', '/api/v1/account/balance', { headers: auth })).status, 404)
    assert.equal((await call(ds.url, 'GET', '/api/v1/account/consumption?limit=50', { headers: auth })).status, 404)
    await call(ds.url, 'POST', '/__fake/state', { body: { account: account.json } })
  })

  it('keeps the citation consent that a PUT stores', async () => {
    const auth = { authorization: 'Bearer ds-token-e2e' }
    const body = {
      consented: true,
      consent_doc_version: '2026-10-25-v1',
      consented_by: 'desktop:测试机',
      channel: 'desktop_master',
    }
    const put = await call(ds.url, 'PUT', '/api/v1/settings/citation-consent', { body, headers: auth })
    assert.equal(put.json.consented, true)
    const get = await call(ds.url, 'GET', '/api/v1/settings/citation-consent', { headers: auth })
    assert.deepEqual(Object.keys(get.json), [
      'consented',
      'consent_doc_version',
      'consented_at',
      'consented_by',
      'channel',
    ])
    assert.equal(get.json.consented_by, 'desktop:测试机')
  })
})
