import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startFakeDataService } from '../src/index.mjs'
import { enrichFate } from '../src/workspace/areas/enrich.mjs'

const scenario = {
  dataService: {
    requireToken: false,
    workspace: { seed: 'test-seed', start: '2026-12-16T10:00:00+08:00', clock: 'manual', spawnEveryMs: 0 },
  },
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  return { status: res.status, text, json: text ? JSON.parse(text) : null }
}

describe('lead detail, decisions, mining and checks of the workspace', () => {
  let ds
  let get
  let post
  const firstLead = async (query) => (await get(`/api/v1/workspace/leads?${query}&limit=50`)).json.data.leads
  before(async () => {
    ds = await startFakeDataService({ scenario })
    get = (path) => request(ds.url, 'GET', path)
    post = (path, body) => request(ds.url, 'POST', path, body)
  })
  after(() => ds.close())

  it('answers a lead detail that follows review and ignore decisions, writes answering without a body', async () => {
    const [lead] = await firstLead('status=needs_review')
    const detail = async () => (await get(`/api/v1/workspace/leads/${lead.company_id}`)).json.data
    assert.equal((await detail()).needs_review, true)
    const rejected = await post('/api/v1/leads/review-decision', {
      company_id: lead.company_id,
      decision: 'reject',
      target_customer_types: null,
    })
    assert.deepEqual(rejected.json, { outcome: 'reject', fully_cleared: false, remaining_flags: 0 })
    assert.equal((await detail()).review_state, 'human_rejected')
    const restored = await post('/api/v1/leads/review-recover', { company_id: lead.company_id })
    assert.equal(restored.status, 204)
    assert.equal(restored.text, '')
    assert.equal((await post('/api/v1/leads/ignore', { company_id: lead.company_id, reason: 'non_buyer' })).status, 204)
    assert.equal((await detail()).ignore_reason, 'non_buyer')
    await post('/api/v1/leads/ignore-recover', { company_id: lead.company_id })
    assert.equal((await detail()).needs_review, true)
    const sent = (await firstLead('status=sent'))[0]
    assert.equal((await post('/api/v1/leads/ignore', { company_id: sent.company_id, reason: 'other' })).status, 409)
  })

  it('mines contacts by the company fate: found after the run finishes, failed with a step, gone to the local record', async () => {
    const rows = await firstLead('')
    const open = (r) => r.status !== 'rejected' && r.status !== 'ignored'
    const byFate = (fate) => rows.find((r) => open(r) && !r.contact_mined && enrichFate(r.company_id) === fate)
    const found = byFate('found')
    const run = await post('/api/v1/leads/enrich/run', { company_id: found.company_id, force: false })
    assert.equal(run.json.outcome, 'submitted')
    assert.equal((await get(`/api/v1/leads/${found.company_id}/enrich`)).json.inflight.task_id, run.json.task_id)
    await post('/__fake/workspace/finish', { task_id: run.json.task_id })
    assert.equal((await get(`/api/v1/leads/enrich/status/${run.json.task_id}`)).json.status, 'done')
    const result = (await get(`/api/v1/leads/enrich/result/${run.json.task_id}`)).json
    assert.equal(result.outcome, 'persisted')
    assert.ok(result.contact_fields.email)

    for (const [fate, check] of [
      [
        'failed',
        async (id) => assert.equal((await get(`/api/v1/leads/enrich/status/${id}`)).json.error_step, 'crawl_website'),
      ],
      [
        'gone_local',
        async (id) => {
          assert.equal((await get(`/api/v1/leads/enrich/status/${id}`)).status, 404)
          assert.equal((await get(`/api/v1/leads/enrich/local/${id}`)).json.outcome, 'local')
        },
      ],
    ]) {
      const lead = byFate(fate)
      if (!lead) continue
      const started = await post('/api/v1/leads/enrich/run', { company_id: lead.company_id, force: true })
      await post('/__fake/workspace/finish', { task_id: started.json.task_id })
      await check(started.json.task_id)
    }
  })

  it('runs a background check to a report with numbered sections and a source appendix; cancels a queued one', async () => {
    const [lead] = (await firstLead('')).filter(
      (r) => !r.risk_tier && r.status !== 'rejected' && r.status !== 'ignored',
    )
    const run = await post('/api/v1/profiling/run', {
      company_id: lead.company_id,
      company_name: lead.company_name,
      website: null,
      depth: 'deep',
      force: false,
    })
    assert.equal(run.json.outcome, 'submitted')
    assert.equal((await get(`/api/v1/profiling/report/${run.json.task_id}`)).json.outcome, 'not_ready')
    await post('/__fake/workspace/finish', { task_id: run.json.task_id })
    const report = (await get(`/api/v1/profiling/report/${run.json.task_id}`)).json.report_row
    assert.equal(report.depth, 'deep')
    assert.match(report.report_md, /^## 1\. /m)
    assert.match(report.report_md, /^## 来源附录\n[\s\S]*\n---\n\*\*免责声明\*\*/m)
    const again = await post('/api/v1/profiling/run', {
      company_id: lead.company_id,
      company_name: lead.company_name,
      website: null,
      depth: 'deep',
      force: false,
    })
    assert.equal(again.json.outcome, 'reused')

    const forced = await post('/api/v1/profiling/run', {
      company_id: lead.company_id,
      company_name: lead.company_name,
      website: null,
      depth: 'quick',
      force: true,
    })
    assert.deepEqual((await post(`/api/v1/profiling/tasks/${forced.json.task_id}/cancel`, {})).json, {
      outcome: 'cancelled',
    })
    assert.equal((await get(`/api/v1/profiling/status/${forced.json.task_id}`)).json.status, 'cancelled')
    const rerun = await post(`/api/v1/profiling/tasks/${forced.json.task_id}/rerun`, {
      company_name: lead.company_name,
      depth: 'quick',
    })
    assert.equal(rerun.status, 204)
  })
})
