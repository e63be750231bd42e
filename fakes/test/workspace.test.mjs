import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { startFakeDataService } from '../src/index.mjs'
import { createWorkspace } from '../src/workspace/model.mjs'
import { quadrantOf } from '../src/workspace/areas/leads.mjs'

const START = '2026-12-16T10:00:00+08:00'
const scenario = (workspace = {}) => ({
  dataService: { requireToken: false, workspace: { seed: 'test-seed', start: START, clock: 'manual', ...workspace } },
})

async function get(base, path) {
  const res = await fetch(base + path)
  return { status: res.status, json: await res.json() }
}

async function post(base, path, body) {
  const res = await fetch(base + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  })
  return res.json()
}

const leads = async (ds, query = '') => (await get(ds.url, `/api/v1/workspace/leads?${query}`)).json.data
const board = async (ds, query = '') => (await get(ds.url, `/api/v1/workspace/task-board?${query}`)).json.data

/** Collects revision frames from the stream until `until(frames)` holds. */
function collectFrames(url, until) {
  return new Promise((resolve, reject) => {
    const frames = []
    const req = http.get(url, (res) => {
      let buffer = ''
      res.setEncoding('utf8')
      res.on('data', (chunk) => {
        buffer += chunk
        for (const match of buffer.matchAll(/^data: (.*)$/gm)) frames.push(JSON.parse(match[1]))
        buffer = buffer.slice(buffer.lastIndexOf('\n') + 1)
        if (until(frames)) {
          req.destroy()
          resolve(frames)
        }
      })
    })
    req.on('error', (e) => (e.code === 'ECONNRESET' ? undefined : reject(e)))
  })
}

describe('generated workspace', () => {
  it('is the same for the same seed and start, and another for another seed', () => {
    const snapshot = (ws) => JSON.stringify([ws.companies.slice(0, 50), ws.tasks.slice(0, 50)])
    const options = { seed: 's1', start: START, clock: 'manual', companies: 120 }
    assert.equal(snapshot(createWorkspace(options)), snapshot(createWorkspace(options)))
    assert.notEqual(snapshot(createWorkspace(options)), snapshot(createWorkspace({ ...options, seed: 's2' })))
  })

  it('holds every lead status, task type and task status, names in three scripts, companies with and without score and check', () => {
    const ws = createWorkspace({ seed: 'haishu-2026', start: START, clock: 'manual' })
    const set = (list, key) => new Set(list.map(key))
    assert.ok(ws.companies.length >= 300, `${ws.companies.length} companies`)
    assert.deepEqual([...set(ws.companies, (c) => c.status)].sort(), [
      'bounced',
      'ignored',
      'in_sequence',
      'needs_review',
      'rejected',
      'replied',
      'sent',
      'suppressed',
      'untouched',
    ])
    assert.deepEqual([...set(ws.tasks, (t) => t.task_type)].sort(), ['discover', 'enrich', 'profiling'])
    const statuses = set(ws.tasks, (t) => t.status)
    for (const status of ['queued', 'accepted', 'running', 'completed', 'failed', 'cancelled'])
      assert.ok(statuses.has(status), status)
    const names = ws.companies.map((c) => c.company_name)
    assert.ok(
      names.some((n) => /\p{Script=Han}/u.test(n)),
      'Chinese names',
    )
    assert.ok(
      names.some((n) => /Công ty/.test(n)),
      'Vietnamese names',
    )
    assert.ok(
      names.some((n) => /^[\x20-\x7e]+$/.test(n)),
      'English names',
    )
    const kinds = set(ws.companies, (c) => quadrantOf(c, ws.thresholds))
    for (const kind of [null, 'unprofiled', 'priority', 'caution', 'observe', 'defer']) assert.ok(kinds.has(kind), kind)
  })
})

describe('workspace endpoints', () => {
  let ds
  before(async () => {
    ds = await startFakeDataService({ scenario: scenario() })
  })
  after(() => ds.close())

  it('pages the leads list, 20 by default, with the total of the filter', async () => {
    const first = await leads(ds, 'offset=0&limit=20&sort=score&order=desc')
    assert.equal(first.leads.length, 20)
    assert.equal(first.total, ds.workspace.companies.length)
    const second = await leads(ds, 'offset=20&limit=20&sort=score&order=desc')
    const ids = new Set([...first.leads, ...second.leads].map((r) => r.company_id))
    assert.equal(ids.size, 40)
  })

  it('sorts leads with missing values last in both orders', async () => {
    for (const order of ['desc', 'asc']) {
      const all = await leads(ds, `offset=0&limit=200&sort=score&order=${order}`)
      const scores = all.leads.map((r) => r.composite_score)
      const numbers = scores.filter((s) => s !== null)
      const sorted = [...numbers].sort((a, b) => (order === 'asc' ? a - b : b - a))
      assert.deepEqual(numbers, sorted)
      assert.equal(scores.indexOf(null) === -1 || scores.slice(scores.indexOf(null)).every((s) => s === null), true)
    }
  })

  it('filters leads by every field of the filter', async () => {
    const ws = ds.workspace
    const sample = ws.companies.find((c) => c.decision_makers.length > 0 && c.has_email)
    const cases = [
      ['tier=A', (r) => r.tier === 'A'],
      ['status=needs_review', (r) => r.status === 'needs_review' && r.needs_review],
      [`task_id=${sample.task_id}`, (r) => r.task_id === sample.task_id],
      [`product=${encodeURIComponent(sample.product)}`, (r) => r.product === sample.product],
      [`country=${encodeURIComponent(sample.country)}`, (r) => r.country_city.startsWith(sample.country)],
      [`q=${encodeURIComponent(sample.domain.toUpperCase())}`, (r) => r.company_id === sample.company_id],
      [`q=${encodeURIComponent(sample.decision_makers[0].name)}`, () => true],
      ['has_email=true', (r) => r.has_email],
      ['contact_mined=true', (r) => r.contact_mined],
      ['recontactable=true', (r) => r.recontactable && r.status === 'sent'],
      ['quadrant=priority', (r) => r.composite_score >= 60 && r.risk_tier !== null],
      ['quadrant=unprofiled', (r) => r.composite_score !== null && r.risk_tier === null],
    ]
    for (const [query, holds] of cases) {
      const data = await leads(ds, `${query}&offset=0&limit=200`)
      assert.ok(data.total > 0, `${query} matches something`)
      assert.ok(data.leads.every(holds), query)
    }
    const searched = await leads(ds, `q=${encodeURIComponent(sample.decision_makers[0].name)}&limit=200`)
    assert.ok(
      searched.leads.some((r) => r.company_id === sample.company_id),
      'a decision maker finds the company',
    )
  })

  it('answers the product and country facets only when asked', async () => {
    const plain = await leads(ds, 'offset=0&limit=1')
    assert.equal(plain.filter_options, undefined)
    const withOptions = await leads(ds, 'include_options=1&offset=0&limit=1&sort=score&order=desc')
    assert.ok(withOptions.filter_options.products.length > 1)
    assert.ok(withOptions.filter_options.countries.includes('越南'))
  })

  it('lists tasks ten to a page, newest first, filtered by type', async () => {
    const all = await board(ds)
    assert.equal(all.tasks.length, 10)
    const times = all.tasks.map((t) => Date.parse(t.created_at))
    assert.deepEqual(
      times,
      [...times].sort((a, b) => b - a),
    )
    for (const type of ['discover', 'profiling', 'enrich']) {
      const typed = await board(ds, `task_type=${type}&offset=0&limit=10&sort=created_at&order=desc`)
      assert.ok(typed.total > 0 && typed.total < all.total)
      assert.ok(typed.tasks.every((t) => t.task_type === type))
    }
    const byLeads = await board(ds, 'sort=lead_count&order=desc&limit=5')
    assert.ok(byLeads.tasks[0].lead_count >= byLeads.tasks[4].lead_count)
  })

  it('answers the quadrant and the queue depth', async () => {
    const quadrant = (await get(ds.url, '/api/v1/workspace/leads/quadrant')).json
    assert.equal(quadrant.companies.length, ds.workspace.companies.length)
    assert.deepEqual(quadrant.threshold, { x: 60, y: 60 })
    assert.ok(quadrant.companies.some((c) => c.composite_score === null))
    assert.ok(quadrant.companies.some((c) => c.profiling?.risk_tier))
    const depth = (await get(ds.url, '/api/v1/workspace/leads/queue-depth')).json
    assert.ok(Number.isInteger(depth.queued) && depth.queued > 0)
    assert.equal(typeof depth.generated_at, 'string')
  })
})

describe('workspace over time', () => {
  let ds
  before(async () => {
    ds = await startFakeDataService({ scenario: scenario({ spawnEveryMs: 0 }) })
  })
  after(() => ds.close())

  it('finishes running tasks as the clock moves, adds their leads and streams the revisions', async () => {
    const before = await board(ds, 'task_type=discover&limit=200')
    const running = before.tasks.filter((t) => t.status === 'running')
    assert.equal(running.length, 2)
    const companiesBefore = ds.workspace.companies.length
    const streamed = collectFrames(
      `${ds.url}/api/v1/workspace/revision/stream`,
      (frames) => frames.some((f) => f.domain === 'tasks') && frames.some((f) => f.domain === 'leads'),
    )
    while ((await get(ds.url, '/__fake/streams')).json.streams === 0) await new Promise((r) => setTimeout(r, 10))
    await post(ds.url, '/__fake/workspace/advance', { ms: 10 * 60_000 })
    const frames = await streamed
    assert.ok(frames.every((f) => typeof f.revision === 'number'))
    const after = await board(ds, 'task_type=discover&limit=200')
    for (const task of running) {
      const now = after.tasks.find((t) => t.task_id === task.task_id)
      assert.ok(['completed', 'failed'].includes(now.status), now.status)
      assert.ok(now.lead_count > task.lead_count)
    }
    assert.ok(ds.workspace.companies.length > companiesBefore)
    const revisions = (await get(ds.url, '/api/v1/workspace/revision')).json.revisions
    assert.ok(revisions.tasks > 0 && revisions.leads > 0)
  })

  it('finishes a chosen task at once on request', async () => {
    const task = ds.workspace.startTask({ task_type: 'discover' })
    assert.equal(task.status, 'queued')
    const done = await post(ds.url, '/__fake/workspace/finish', { task_id: task.task_id })
    assert.ok(['completed', 'failed'].includes(done.status))
    assert.ok(done.lead_count > 0)
    const summary = (await get(ds.url, '/__fake/workspace')).json
    assert.ok(summary.pending.every((e) => e.task_id !== task.task_id))
  })
})
