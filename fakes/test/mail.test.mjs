import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startFakeDataService } from '../src/index.mjs'

const scenario = {
  dataService: {
    requireToken: false,
    workspace: { seed: 'test-seed', start: '2026-12-16T10:00:00+08:00', clock: 'manual' },
  },
}

let ds
before(async () => {
  ds = await startFakeDataService({ scenario })
})
after(() => ds.close())

async function call(method, path, body) {
  const res = await fetch(ds.url + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return { status: res.status, json: await res.json() }
}
const get = async (path) => (await call('GET', path)).json

/** Leads a first enrolment can go to: untouched, with a personal address, from resolved sources. */
async function freshLeads(count) {
  const { leads } = (await get('/api/v1/workspace/leads?status=untouched&has_email=true&limit=200')).data
  const plan = await call('POST', '/api/v1/mail/product-line-plan', { lead_ids: leads.map((l) => l.company_id) })
  const resolved = new Set(plan.json.groups.filter((g) => g.resolution !== 'unresolved').flatMap((g) => g.lead_ids))
  return leads
    .filter((l) => resolved.has(l.company_id))
    .filter((l) => ds.workspace.company(l.company_id).emails.some((e) => !/^(info|sales|contact|purchasing)@/.test(e)))
    .slice(0, count)
    .map((l) => l.company_id)
}

async function completedPreview(leadIds, options = {}) {
  const started = await call('POST', '/api/v1/mail/preview', {
    lead_ids: leadIds,
    sequence_id: 'standard-4step',
    ...options,
  })
  assert.equal(started.status, 200, JSON.stringify(started.json))
  const token = started.json.preview_token
  const states = []
  for (let i = 0; i < 10; i += 1) {
    const state = await get(`/api/v1/mail/preview/${token}`)
    states.push(state.status)
    if (state.status !== 'running') return { token, state, states }
  }
  throw new Error('preview never finished')
}

describe('fake mail area', () => {
  it('holds sequences with members of every status, and their detail', async () => {
    const { sequences } = await get('/api/v1/mail/sequences')
    assert.deepEqual(
      sequences.map((s) => s.sequence_id),
      ['standard-4step', 'aggressive-7step', 'reactivation-3step'],
    )
    const counts = sequences.reduce(
      (sum, s) => Object.fromEntries(Object.entries(s.status_counts).map(([k, v]) => [k, sum[k] + v])),
      { active: 0, paused: 0, completed: 0, aborted: 0 },
    )
    for (const [status, n] of Object.entries(counts)) assert.ok(n > 0, `no ${status} member`)
    const details = await Promise.all(sequences.map((s) => get(`/api/v1/mail/sequences?sequence_id=${s.sequence_id}`)))
    const members = details.flatMap((d) => d.members)
    assert.ok(members.some((m) => m.abort_reason === 'insufficient_credits'))
    assert.ok(members.some((m) => m.campaign_round > 1))
    assert.equal(details[0].total_members, sequences[0].total_members)
  })

  it('pages the outbox newest first and answers replies of both classifications', async () => {
    const first = await get('/api/v1/mail/outbox?offset=0&limit=50')
    const second = await get('/api/v1/mail/outbox?offset=50&limit=50')
    assert.ok(first.total > 100, `only ${first.total} sent`)
    assert.equal(first.outbox.length, 50)
    assert.ok(Date.parse(first.outbox[49].sent_at) >= Date.parse(second.outbox[0].sent_at))
    const { replies } = await get('/api/v1/mail/replies?limit=100')
    assert.deepEqual(new Set(replies.map((r) => r.classification)), new Set(['human', 'auto_reply']))
    assert.ok(replies.every((r) => r.received_at === null || Date.parse(r.received_at) <= ds.workspace.now()))
  })

  it('pauses and resumes a whole sequence', async () => {
    const before = (await get('/api/v1/mail/sequences')).sequences[1].status_counts
    const paused = await call('POST', '/api/v1/mail/sequence/pause', { sequence_id: 'aggressive-7step' })
    assert.equal(paused.json.paused_members, before.active)
    const between = (await get('/api/v1/mail/sequences')).sequences[1].status_counts
    assert.equal(between.active, 0)
    const resumed = await call('POST', '/api/v1/mail/sequence/resume', { sequence_id: 'aggressive-7step' })
    assert.equal(resumed.json.resumed_members, before.active + before.paused)
  })

  it('refuses a preview while a source has no product line, and takes the one saved for it', async () => {
    const { leads } = (await get('/api/v1/workspace/leads?status=untouched&has_email=true&limit=200')).data
    const plan = (await call('POST', '/api/v1/mail/product-line-plan', { lead_ids: leads.map((l) => l.company_id) }))
      .json
    const open = plan.groups.find((g) => g.resolution === 'unresolved')
    assert.ok(open, 'no unresolved source in the workspace')
    assert.equal(plan.ready, false)
    const refused = await call('POST', '/api/v1/mail/preview', {
      lead_ids: open.lead_ids,
      sequence_id: 'standard-4step',
    })
    assert.equal(refused.status, 422)
    assert.equal(refused.json.error_code, 'unresolved_product_line')
    const saved = await call('PUT', '/api/v1/mail/task-product-lines', {
      task_ids: open.task_ids,
      product_line_id: 'pl_laser',
    })
    assert.equal(saved.json.product_line_name, '光纤激光切割机')
    const again = (await call('POST', '/api/v1/mail/product-line-plan', { lead_ids: open.lead_ids })).json
    assert.deepEqual([again.ready, again.groups[0].resolution], [true, 'manual'])
  })

  it('renders a preview in the background, keeps edits by revision and enrols what was reviewed', async () => {
    const leadIds = await freshLeads(3)
    const { token, state, states } = await completedPreview(leadIds)
    assert.deepEqual(states, ['running', 'running', 'completed'])
    assert.equal(state.messages.length, 3 * 4)
    const [message] = state.messages
    const stale = await call('PATCH', `/api/v1/mail/preview/${token}/messages`, {
      payload_revision: 7,
      overrides: [{ lead_id: message.lead_id, step: 1, body: 'x' }],
    })
    assert.equal(stale.status, 409)
    const chinese = await call('PATCH', `/api/v1/mail/preview/${token}/messages`, {
      payload_revision: 0,
      overrides: [{ lead_id: message.lead_id, step: 1, body: '您好' }],
    })
    assert.equal(chinese.status, 422)
    assert.deepEqual(
      [chinese.json.error_code, chinese.json.lead_id, chinese.json.step],
      ['language_violation', message.lead_id, 1],
    )
    const saved = await call('PATCH', `/api/v1/mail/preview/${token}/messages`, {
      payload_revision: 0,
      overrides: [{ lead_id: message.lead_id, step: 1, body: 'Edited by hand.' }],
    })
    assert.deepEqual([saved.json.updated, saved.json.payload_revision], [1, 1])
    const outdated = await call('POST', '/api/v1/mail/enroll', { preview_token: token, payload_revision: 0 })
    assert.equal(outdated.status, 409)
    const enrolled = await call('POST', '/api/v1/mail/enroll', { preview_token: token, payload_revision: 1 })
    assert.deepEqual([enrolled.json.enrolled, enrolled.json.first_batch_sent, enrolled.json.skipped], [3, 3, 0])
    const records = await get('/__fake/workspace/mail/enrolments')
    const sent = records.at(-1).sent.find((s) => s.lead_id === message.lead_id)
    assert.equal(sent.body, 'Edited by hand.')
    assert.equal(ds.workspace.company(message.lead_id).status, 'in_sequence')
    const again = await call('POST', '/api/v1/mail/enroll', { preview_token: token, payload_revision: 1 })
    assert.equal(again.json.skipped, 3)
  })

  it('keeps a save answered 204, holds an enrolment until released and drops one after it acted', async () => {
    const leadIds = await freshLeads(2)
    const { token, state } = await completedPreview(leadIds)
    const [message] = state.messages
    ds.setSwitches({ writes: { 'PATCH /api/v1/mail/preview/:token/messages': 204 } })
    await call('POST', '/__fake/workspace/mail', { holdNextEnrol: true })
    await call('POST', '/__fake/routes', {
      method: 'POST',
      path: '/api/v1/mail/enroll',
      act: true,
      hangUp: true,
      times: 1,
    })
    const saved = await fetch(`${ds.url}/api/v1/mail/preview/${token}/messages`, {
      method: 'PATCH',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ payload_revision: 0, overrides: [{ lead_id: message.lead_id, step: 1, body: 'Kept.' }] }),
    })
    assert.deepEqual([saved.status, await saved.text()], [204, ''])
    ds.setSwitches({ writes: null })
    const reread = await get(`/api/v1/mail/preview/${token}`)
    assert.equal(reread.payload_revision, 1)

    const before = (await get('/__fake/workspace/mail/enrolments')).length
    const enrol = call('POST', '/api/v1/mail/enroll', { preview_token: token, payload_revision: 1 }).then(
      () => 'answered',
      () => 'dropped',
    )
    for (;;) {
      const logged = await get('/__fake/requests?path=/api/v1/mail/enroll')
      if (logged.some((r) => r.body.preview_token === token)) break
    }
    assert.equal((await get('/__fake/workspace/mail/enrolments')).length, before, 'a held enrolment has not acted')
    assert.deepEqual(await call('POST', '/__fake/workspace/mail/release').then((r) => r.json), { released: 1 })
    assert.equal(await enrol, 'dropped')
    const records = await get('/__fake/workspace/mail/enrolments')
    assert.equal(records.length, before + 1)
    assert.equal(records.at(-1).sent.find((s) => s.lead_id === message.lead_id).body, 'Kept.')
  })

  it('fails the next preview with a problem tied to a lead when told to', async () => {
    const leadIds = await freshLeads(1)
    await call('POST', '/__fake/workspace/mail', {
      failNextPreview: {
        error: '英文版本未就绪',
        error_code: 'profile_unavailable',
        error_source: 'lead',
        lead_id: leadIds[0],
      },
    })
    const { state } = await completedPreview(leadIds)
    assert.deepEqual([state.status, state.error_source, state.lead_id], ['failed', 'lead', leadIds[0]])
    const next = await completedPreview(leadIds)
    assert.equal(next.state.status, 'completed')
  })
})

describe('fake select-all', () => {
  it('answers every match best score first, cut at 2,000 with the true total', async () => {
    const big = await startFakeDataService({
      scenario: {
        dataService: { requireToken: false, workspace: { ...scenario.dataService.workspace, companies: 2_300 } },
      },
    })
    try {
      const all = await (await fetch(`${big.url}/api/v1/workspace/leads/select-all`)).json()
      assert.equal(all.company_ids.length, 2_000)
      assert.equal(all.truncated, true)
      assert.ok(all.total > 2_000)
      const vietnam = await (
        await fetch(`${big.url}/api/v1/workspace/leads/select-all?country=${encodeURIComponent('越南')}&tier=A`)
      ).json()
      assert.equal(vietnam.truncated, false)
      assert.equal(vietnam.total, vietnam.rows.length)
      const scores = vietnam.rows.map((r) => big.workspace.company(r.company_id).composite_score)
      assert.deepEqual(
        scores,
        [...scores].sort((a, b) => b - a),
      )
      assert.ok(vietnam.rows.every((r) => r.company_name && r.status))
    } finally {
      await big.close()
    }
  })
})
