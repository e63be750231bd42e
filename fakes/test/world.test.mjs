// The answers the data service gives only when a test asks for them (switches of the world), and
// the faults a scripted route lays over an endpoint.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { loadScenario, startFakeDataService } from '../src/index.mjs'

const scenario = loadScenario('default')
scenario.dataService.requireToken = false

async function send(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  let json
  try {
    json = JSON.parse(text)
  } catch {
    json = undefined
  }
  return { status: res.status, text, json, type: res.headers.get('content-type') }
}

/** A raw GET: the status, the bytes that arrived and how the exchange ended. */
function rawGet(url) {
  return new Promise((resolve) => {
    const req = http.get(url, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), ended: 'end' }))
      res.on('error', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), ended: 'cut' }))
      res.on('aborted', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), ended: 'cut' }))
    })
    req.on('error', (error) => resolve({ status: null, body: '', ended: error.code ?? 'error' }))
  })
}

describe('switches of the world', () => {
  let ds
  let post
  let get
  const lead = (filter) => ds.workspace.companies.find(filter)
  before(async () => {
    ds = await startFakeDataService({ scenario })
    post = (path, body) => send(ds.url, 'POST', path, body)
    get = (path) => send(ds.url, 'GET', path)
  })
  after(() => ds.close())

  it('shapes envelopes: stale with its time, and without generated_at', async () => {
    await post('/__fake/switches', {
      envelope: {
        leads_list: { stale: true, stale_since: '2026-12-16T07:58:00+08:00' },
        lead_detail: { generated_at: false },
      },
    })
    const list = (await get('/api/v1/workspace/leads?offset=0&limit=1')).json
    assert.deepEqual([list.stale, list.stale_since], [true, '2026-12-16T07:58:00+08:00'])
    const detail = (await get(`/api/v1/workspace/leads/${ds.workspace.companies[0].company_id}`)).json
    assert.equal('generated_at' in detail, false)
    assert.equal((await get('/api/v1/workspace/task-board')).json.stale, false)
    await send(ds.url, 'DELETE', '/__fake/switches')
    assert.equal(
      'generated_at' in (await get(`/api/v1/workspace/leads/${ds.workspace.companies[0].company_id}`)).json,
      true,
    )
  })

  it('gives task rows no type, or one the page does not know', async () => {
    const [first, second] = (await get('/api/v1/workspace/task-board')).json.data.tasks
    ds.setSwitches({ taskType: { [first.task_id]: null, [second.task_id]: 'survey' } })
    const [a, b] = (await get('/api/v1/workspace/task-board')).json.data.tasks
    assert.deepEqual([a.task_id, 'task_type' in a, b.task_type], [first.task_id, false, 'survey'])
    ds.setSwitches({ taskType: null })
  })

  it('answers writes with 204 or an empty body after acting', async () => {
    const waiting = lead((c) => c.status === 'needs_review')
    ds.setSwitches({
      writes: { 'POST /api/v1/leads/review-decision': 204, 'POST /api/v1/leads/tasks/:id/cancel': 'empty' },
    })
    const decided = await post('/api/v1/leads/review-decision', {
      company_id: waiting.company_id,
      decision: 'reject',
      target_customer_types: null,
    })
    assert.deepEqual([decided.status, decided.text], [204, ''])
    assert.equal(waiting.status, 'rejected')
    const queued = ds.workspace.tasks.find((t) => t.task_type === 'discover' && t.status === 'queued')
    const cancelled = await post(`/api/v1/leads/tasks/${queued.task_id}/cancel`, {})
    assert.deepEqual([cancelled.status, cancelled.text], [200, ''])
    assert.equal(queued.status, 'cancelled')
    ds.setSwitches({ writes: null })
  })

  it('answers a check as joined to a running one, with its message', async () => {
    const company = lead((c) => !c.profiling && c.status === 'untouched')
    ds.setSwitches({ checkReused: { [company.company_id]: '已合并到同名公司在跑的调查' } })
    const run = await post('/api/v1/profiling/run', {
      company_name: company.company_name,
      company_id: company.company_id,
      website: null,
      depth: 'standard',
      force: false,
    })
    assert.deepEqual(
      [run.json.outcome, run.json.reused, run.json.message],
      ['submitted', true, '已合并到同名公司在跑的调查'],
    )
    ds.setSwitches({ checkReused: null })
  })

  it('answers mining as gone_local, terminal, local with empty fields, or none', async () => {
    const companies = ds.workspace.companies.filter((c) => c.status === 'untouched' && !c.contact_mined)
    // The last column: whether the company counts as mined afterwards (terminal and none left nothing).
    const cases = [
      [
        'gone_local',
        'done',
        'result',
        (answer) => answer.outcome === 'gone_local' && answer.contact_fields !== null,
        200,
      ],
      ['terminal', 404, 'local', (answer) => answer.outcome === 'terminal' && answer.error_message.length > 0, 404],
      [
        'local_empty',
        404,
        'local',
        (answer) => answer.outcome === 'local' && answer.contact_fields.email === null,
        200,
      ],
      ['none', 404, 'local', (answer) => answer.outcome === 'none' && answer.contact_fields === null, 404],
    ]
    for (const [i, [answer, status, endpoint, holds, mined]] of cases.entries()) {
      const company = companies[i]
      ds.setSwitches({ mining: { [company.company_id]: answer } })
      const run = await post('/api/v1/leads/enrich/run', { company_id: company.company_id, force: true })
      await post('/__fake/workspace/finish', { task_id: run.json.task_id })
      const polled = await get(`/api/v1/leads/enrich/status/${run.json.task_id}`)
      assert.equal(status === 404 ? polled.status : polled.json.status, status, answer)
      const read = await get(`/api/v1/leads/enrich/${endpoint}/${run.json.task_id}`)
      assert.ok(holds(read.json), `${answer}: ${read.text}`)
      assert.equal((await get(`/api/v1/leads/${company.company_id}/enrich`)).status, mined, answer)
    }
    ds.setSwitches({ mining: null })
  })
})

describe('the business-type decisions of the review queue', () => {
  let ds
  before(async () => {
    ds = await startFakeDataService({ scenario })
  })
  after(() => ds.close())

  const flagged = (ws, more) =>
    ws.companies.filter(
      (c) =>
        c.status === 'needs_review' &&
        c.review_reasons.some((r) => r.rule === 'jev_support_low') &&
        c.review_reasons.length === (more ? 2 : 1),
    )

  it('delivers on a matching type, keeps other reasons waiting, excludes a mismatch', async () => {
    const singles = flagged(ds.workspace, false)
    const [double] = flagged(ds.workspace, true)
    const typed = await (async () => {
      for (const c of singles.slice(2)) {
        const type = (await send(ds.url, 'GET', `/api/v1/workspace/leads/${c.company_id}`)).json.data.customer_type
        if (type && type.toLowerCase() !== 'unknown') return [c, type]
      }
      throw new Error('no flagged lead with a type')
    })()
    const cases = [
      ['review-customer-type', { customer_type: 'distributor' }, ['distributor'], singles[0], 'clear', 'untouched'],
      ['review-customer-type', { customer_type: 'retailer' }, ['distributor'], singles[1], 'reject', 'rejected'],
      [
        'review-customer-type',
        { customer_type: 'distributor' },
        ['distributor'],
        double,
        'still_review',
        'needs_review',
      ],
      ['review-business-type-confirm', {}, [typed[1]], typed[0], 'clear', 'untouched'],
    ]
    for (const [endpoint, fields, targets, company, outcome, status] of cases) {
      const answer = await send(ds.url, 'POST', `/api/v1/leads/${endpoint}`, {
        company_id: company.company_id,
        ...fields,
        target_customer_types: targets,
      })
      const what = `${endpoint} ${company.company_id}: ${answer.text}`
      assert.equal(answer.json.outcome, outcome, what)
      assert.equal(company.status, status, what)
      assert.equal(
        company.review_reasons.some((r) => r.rule === 'jev_support_low'),
        outcome === 'reject',
        what,
      )
    }
  })

  it('refuses to settle without targets or a type, and a lead that no longer waits', async () => {
    const [company] = flagged(ds.workspace, false).slice(-1)
    const cases = [
      [{ customer_type: 'distributor', target_customer_types: ['Unknown'] }, 422],
      [{ customer_type: 'unknown', target_customer_types: ['distributor'] }, 422],
    ]
    for (const [fields, status] of cases) {
      const answer = await send(ds.url, 'POST', '/api/v1/leads/review-customer-type', {
        company_id: company.company_id,
        ...fields,
      })
      assert.equal(answer.status, status, JSON.stringify(fields))
    }
    const done = ds.workspace.companies.find((c) => c.status === 'sent')
    const late = await send(ds.url, 'POST', '/api/v1/leads/review-business-type-confirm', {
      company_id: done.company_id,
      target_customer_types: ['distributor'],
    })
    assert.equal(late.status, 409)
  })
})

describe('faults of a scripted route', () => {
  let ds
  before(async () => {
    ds = await startFakeDataService({ scenario })
  })
  after(() => ds.close())

  const PATH = '/api/v1/workspace/leads/queue-depth'
  const script = (route) => send(ds.url, 'POST', '/__fake/routes', { method: 'GET', path: PATH, times: 1, ...route })

  it('answers a status, a body of another kind, late, or not at all', async () => {
    const cases = [
      [{ status: 500 }, (a) => a.status === 500 && a.body === ''],
      [{ status: 401, body: { detail: 'token expired' } }, (a) => a.status === 401 && /expired/.test(a.body)],
      [{ bodyKind: 'not-json' }, (a) => a.status === 200 && a.body.startsWith('<html>')],
      [{ bodyKind: 'wrong-shape' }, (a) => a.status === 200 && JSON.parse(a.body).unexpected === 'shape'],
      [{ bodyKind: 'empty', status: 200 }, (a) => a.status === 200 && a.body === ''],
      [{ act: true, bodyKind: 'not-json' }, (a) => a.status === 200 && a.body.startsWith('<html>')],
      [
        { resetMidBody: true, body: { queued: 3, note: 'x'.repeat(200) } },
        (a) => a.ended === 'cut' && a.body.length > 0,
      ],
      [{ act: true, resetMidBody: true }, (a) => a.ended === 'cut' && a.body.startsWith('{"queued"')],
      [{ away: true }, (a) => a.status === null],
      [
        { rawBody: 'ab\u0000', bodyRepeat: 70_000 },
        (a) => a.status === 200 && a.body.length === 210_000 && a.body.endsWith('ab\u0000ab\u0000'),
      ],
      [
        { delayMs: 50, body: { queued: 9, generated_at: 'x' } },
        (a) => a.status === 200 && JSON.parse(a.body).queued === 9,
      ],
    ]
    for (const [route, holds] of cases) {
      await script(route)
      const answer = await rawGet(ds.url + PATH)
      assert.ok(holds(answer), `${JSON.stringify(route)} gave ${JSON.stringify(answer)}`)
    }
  })

  it('cuts the connection after the service acted: the write happened, its answer never came', async () => {
    const queued = ds.workspace.tasks.find((t) => t.task_type === 'discover' && t.status === 'queued')
    const path = `/api/v1/leads/tasks/${queued.task_id}/cancel`
    await send(ds.url, 'POST', '/__fake/routes', { method: 'POST', path, act: true, hangUp: true, times: 1 })
    await assert.rejects(send(ds.url, 'POST', path, {}))
    assert.equal(queued.status, 'cancelled')
  })

  it('goes away entirely and comes back', async () => {
    await send(ds.url, 'POST', '/__fake/away', {})
    assert.notEqual((await rawGet(ds.url + '/health')).ended, 'end')
    await ds.back()
    assert.equal((await rawGet(ds.url + '/health')).status, 200)
  })
})
