// The data service's contract: every endpoint admits the requests the page sends and refuses the
// ones it must never send, answering what was wrong and remembering the refusal.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { loadScenario, startFakeDataService } from '../src/index.mjs'
import { ENDPOINTS } from '../src/dataService.mjs'
import { matchPath } from '../src/controlledServer.mjs'

const scenario = loadScenario('default')
scenario.dataService.requireToken = false

const PROFILING_RUN = { company_name: 'Acme', company_id: 'co_1', website: null, depth: 'standard', force: false }
const PREVIEW = { lead_ids: ['co_1'], sequence_id: 'standard-4step' }

// What the page sends, one or more per endpoint (ids need not exist: a 404 is no refusal).
const ADMITTED = [
  ['GET', '/health'],
  ['POST', '/api/auth/login', { password: 'p', username: 'u' }],
  ['GET', '/api/v1/__perf?view=quon-desktop&pre=0.1&http=12.3&post=0.0'],
  ['GET', '/api/v1/workspace/revision'],
  ['GET', '/api/data/cron_executions?job_id=job%201&limit=20&offset=0'],
  ['GET', '/api/v1/settings/citation-consent'],
  [
    'PUT',
    '/api/v1/settings/citation-consent',
    { consented: false, consent_doc_version: '2026-10-25-v1', consented_by: 'desktop', channel: 'desktop_master' },
  ],
  ['GET', '/api/v1/account/balance'],
  ['GET', '/api/v1/account/consumption?limit=50'],
  ['GET', '/api/v1/workspace/task-board?task_type=profiling&offset=0&limit=10&sort=created_at&order=desc'],
  [
    'GET',
    '/api/v1/workspace/task-board?task_type=discover&q=%E6%BF%80%E5%85%89&offset=0&limit=100&sort=created_at&order=desc',
  ],
  ['GET', '/api/v1/workspace/tasks/t-1/leads?offset=20&limit=20&tier=B&sort=composite_score&order=asc'],
  ['GET', '/api/v1/workspace/leads?status=needs_review&offset=0&limit=1&sort=score&order=desc'],
  [
    'GET',
    '/api/v1/workspace/leads?tier=A&task_id=t-1&product=p&country=%E8%B6%8A%E5%8D%97&q=a%20b&has_email=true&contact_mined=true&recontactable=true&quadrant=unprofiled&include_options=1&offset=0&limit=20&sort=profiling&order=asc',
  ],
  ['GET', '/api/v1/workspace/leads/co_1'],
  ['GET', '/api/v1/mail/status'],
  ['GET', '/api/v1/mail/domain-health'],
  ['GET', '/api/v1/mail/dashboard'],
  ['GET', '/api/v1/workspace/leads/quadrant'],
  ['GET', '/api/v1/workspace/leads/queue-depth'],
  ['GET', '/api/v1/workspace/leads/select-all'],
  ['GET', '/api/v1/workspace/leads/select-all?status=untouched&recontactable=true'],
  ['POST', '/api/v1/leads/tasks/t-1/cancel', {}],
  ['POST', '/api/v1/leads/tasks/t-1/rerun', {}],
  ['POST', '/api/v1/leads/review-decision', { company_id: 'co_1', decision: 'skip', target_customer_types: null }],
  ['POST', '/api/v1/leads/review-decision', { company_id: 'co_1', decision: 'clear', target_customer_types: ['a'] }],
  [
    'POST',
    '/api/v1/leads/review-customer-type',
    { company_id: 'co_1', customer_type: 'distributor', target_customer_types: ['distributor'] },
  ],
  ['POST', '/api/v1/leads/review-business-type-confirm', { company_id: 'co_1', target_customer_types: null }],
  ['POST', '/api/v1/leads/review-recover', { company_id: 'co_1' }],
  ['POST', '/api/v1/leads/ignore', { company_id: 'co_1', reason: 'contacted_elsewhere' }],
  ['POST', '/api/v1/leads/ignore-recover', { company_id: 'co_1' }],
  ['POST', '/api/v1/leads/co_1/notes', { note: '背调：低风险' }],
  ['GET', '/api/v1/leads/co_1/enrich'],
  ['POST', '/api/v1/leads/enrich/run', { company_id: 'co_1', force: false }],
  ['GET', '/api/v1/leads/enrich/status/t-1'],
  ['GET', '/api/v1/leads/enrich/result/t-1'],
  ['GET', '/api/v1/leads/enrich/local/t-1'],
  ['POST', '/api/v1/leads/enrich/tasks/t-1/cancel', {}],
  ['POST', '/api/v1/leads/enrich/tasks/t-1/rerun', { company_id: 'co_1' }],
  ['GET', '/api/v1/leads/co_1/profiling'],
  ['POST', '/api/v1/profiling/run', PROFILING_RUN],
  [
    'POST',
    '/api/v1/profiling/run',
    { ...PROFILING_RUN, force: true, entity_hint: { name: 'Acme Ltd', registration_number: '', address: 'Hanoi' } },
  ],
  ['GET', '/api/v1/profiling/status/t-1'],
  ['GET', '/api/v1/profiling/report/t-1'],
  ['GET', '/api/v1/profiling/local/t-1'],
  ['POST', '/api/v1/profiling/tasks/t-1/cancel', {}],
  ['POST', '/api/v1/profiling/tasks/t-1/rerun', { company_name: 'Acme', depth: 'quick' }],
  [
    'POST',
    '/api/v1/profiling/tasks/t-1/rerun',
    { company_name: 'Acme', depth: 'deep', country: 'VN', website: 'https://a.vn', company_id: 'co_1' },
  ],
  ['GET', '/api/v1/mail/sequences'],
  ['GET', '/api/v1/mail/sequences?sequence_id=standard-4step'],
  ['GET', '/api/v1/mail/sequence/messages?sequence_id=standard-4step&lead_id=co_1'],
  ['POST', '/api/v1/mail/message/edit', { message_id: 12, body: 'Hello' }],
  ['POST', '/api/v1/mail/sequence/pause', { sequence_id: 'standard-4step' }],
  ['POST', '/api/v1/mail/sequence/resume', { sequence_id: 'standard-4step' }],
  ['POST', '/api/v1/mail/sequence/remove-lead', { sequence_id: 'standard-4step', lead_id: 'co_1' }],
  ['POST', '/api/v1/mail/sequence/remove-lead', { sequence_id: 'standard-4step', lead_id: 'co_1', suppress: true }],
  ['GET', '/api/v1/mail/outbox?offset=0&limit=50'],
  ['GET', '/api/v1/mail/outbox?company_id=a%20b&offset=0&limit=100'],
  ['GET', '/api/v1/mail/replies?company_id=co_1&limit=100'],
  ['POST', '/api/v1/mail/product-line-plan', { lead_ids: ['co_1'] }],
  ['PUT', '/api/v1/mail/task-product-lines', { task_ids: ['t-1'], product_line_id: 'pl_laser' }],
  ['POST', '/api/v1/mail/preview', PREVIEW],
  [
    'POST',
    '/api/v1/mail/preview',
    {
      ...PREVIEW,
      product_line_by_task_id: { 't-1': 'pl_laser' },
      reuse_from_token: 'pv_1',
      allow_recontact: true,
      allow_role_address: true,
    },
  ],
  ['GET', '/api/v1/mail/preview/pv_1'],
  ['PATCH', '/api/v1/mail/preview/pv_1/messages', { payload_revision: 0, overrides: [{ lead_id: 'co_1', step: 2 }] }],
  ['POST', '/api/v1/mail/enroll', { preview_token: 'pv_1', payload_revision: 3 }],
]

// What the page must never send, with a word the refusal names.
const REFUSED = [
  ['GET', '/health?verbose=1', undefined, 'verbose', 400],
  ['POST', '/api/auth/login', { username: 'u' }, 'password', 400],
  ['GET', '/api/v1/__perf?view=quon-desktop&pre=1&http=2.0&post=0.0', undefined, 'pre', 400],
  ['GET', '/api/data/cron_executions?job_id=j&limit=20', undefined, 'offset', 400],
  ['GET', '/api/data/cron_executions?job_id=&limit=20&offset=0', undefined, 'job_id', 400],
  [
    'PUT',
    '/api/v1/settings/citation-consent',
    { consented: 'yes', consent_doc_version: 'v1', consented_by: 'd', channel: 'desktop_master' },
    'consented',
    400,
  ],
  [
    'PUT',
    '/api/v1/settings/citation-consent',
    { consented: true, consent_doc_version: 'v1', consented_by: 'd', channel: 'web' },
    'channel',
    400,
  ],
  ['GET', '/api/v1/account/consumption', undefined, 'limit', 400],
  ['GET', '/api/v1/account/consumption?limit=x', undefined, 'limit', 400],
  ['GET', '/api/v1/workspace/task-board?task_type=mail', undefined, 'task_type', 400],
  ['GET', '/api/v1/workspace/task-board?q=', undefined, 'q', 400],
  ['GET', '/api/v1/workspace/task-board?sort=rank', undefined, 'sort', 400],
  ['GET', '/api/v1/workspace/task-board?page=2', undefined, 'page', 400],
  ['GET', '/api/v1/workspace/tasks/t-1/leads?tier=E', undefined, 'tier', 400],
  ['GET', '/api/v1/workspace/tasks/t-1/leads?sort=score', undefined, 'sort', 400],
  ['GET', '/api/v1/workspace/leads?sort=rank', undefined, 'sort', 400],
  ['GET', '/api/v1/workspace/leads?order=up', undefined, 'order', 400],
  ['GET', '/api/v1/workspace/leads?limit=0', undefined, 'limit', 400],
  ['GET', '/api/v1/workspace/leads?limit=500', undefined, 'limit', 400],
  ['GET', '/api/v1/workspace/leads?offset=-1', undefined, 'offset', 400],
  ['GET', '/api/v1/workspace/leads?status=open', undefined, 'status', 400],
  ['GET', '/api/v1/workspace/leads?quadrant=north', undefined, 'quadrant', 400],
  ['GET', '/api/v1/workspace/leads?has_email=1', undefined, 'has_email', 400],
  ['GET', '/api/v1/workspace/leads?recontactable=false', undefined, 'recontactable', 400],
  ['GET', '/api/v1/workspace/leads?include_options=true', undefined, 'include_options', 400],
  ['GET', '/api/v1/workspace/leads?statuses=sent', undefined, 'statuses', 400],
  ['GET', '/api/v1/workspace/leads?tier=A&tier=B', undefined, 'twice', 400],
  ['GET', '/api/v1/workspace/leads?country=', undefined, 'country', 400],
  ['GET', '/api/v1/workspace/leads/co_1?include_options=1', undefined, 'include_options', 400],
  ['GET', '/api/v1/mail/status?period=week', undefined, 'period', 400],
  ['GET', '/api/v1/workspace/leads/select-all?offset=0&limit=2000', undefined, 'offset', 400],
  ['POST', '/api/v1/leads/tasks/t-1/cancel', undefined, 'body is missing', 400],
  ['POST', '/api/v1/leads/tasks/t-1/rerun', { force: true }, 'force', 400],
  ['POST', '/api/v1/leads/review-decision', { company_id: 'co_1', decision: 'pass' }, 'decision', 400],
  ['POST', '/api/v1/leads/review-decision', { decision: 'skip', target_customer_types: null }, 'company_id', 400],
  ['POST', '/api/v1/leads/review-decision', { company_id: 'co_1', decision: 'clear' }, 'target_customer_types', 400],
  [
    'POST',
    '/api/v1/leads/review-decision',
    { company_id: 'co_1', decision: 'clear', target_customer_types: 'distributor' },
    'target_customer_types',
    400,
  ],
  [
    'POST',
    '/api/v1/leads/review-customer-type',
    { company_id: 'co_1', customer_type: '', target_customer_types: null },
    'customer_type',
    400,
  ],
  [
    'POST',
    '/api/v1/leads/review-business-type-confirm',
    { company_id: 'co_1', customer_type: 'x', target_customer_types: null },
    'customer_type',
    400,
  ],
  ['POST', '/api/v1/leads/review-recover', { company_id: '' }, 'company_id', 400],
  ['POST', '/api/v1/leads/ignore', { company_id: 'co_1', reason: 'spam' }, 'reason', 400],
  ['POST', '/api/v1/leads/ignore', { company_id: 'co_1', reason: 'other', note: '竞品' }, 'note', 400],
  ['POST', '/api/v1/leads/ignore-recover', { company_id: 'co_1', reason: 'other' }, 'reason', 400],
  ['POST', '/api/v1/leads/co_1/notes', { text: 'x' }, 'note', 400],
  ['POST', '/api/v1/leads/enrich/run', { company_id: 'co_1' }, 'force', 400],
  ['POST', '/api/v1/leads/enrich/run', { company_id: 'co_1', force: 'false' }, 'force', 400],
  ['POST', '/api/v1/leads/enrich/tasks/t-1/cancel', { task_id: 't-1' }, 'task_id', 400],
  ['POST', '/api/v1/leads/enrich/tasks/t-1/rerun', {}, 'company_id', 400],
  ['GET', '/api/v1/leads/enrich/status/t-1?wait=1', undefined, 'wait', 400],
  ['POST', '/api/v1/profiling/run', { ...PROFILING_RUN, depth: 'full' }, 'depth', 400],
  ['POST', '/api/v1/profiling/run', { ...PROFILING_RUN, website: undefined }, 'website', 400],
  [
    'POST',
    '/api/v1/profiling/run',
    { ...PROFILING_RUN, entity_hint: { name: ' ', registration_number: '', address: '' } },
    'entity_hint.name',
    400,
  ],
  [
    'POST',
    '/api/v1/profiling/run',
    { ...PROFILING_RUN, entity_hint: { name: 'Acme', registration_number: ' 12 ', address: '' } },
    'registration_number',
    400,
  ],
  ['POST', '/api/v1/profiling/tasks/t-1/cancel', { reason: 'x' }, 'reason', 400],
  ['POST', '/api/v1/profiling/tasks/t-1/rerun', { depth: 'quick' }, 'company_name', 400],
  ['POST', '/api/v1/profiling/tasks/t-1/rerun', { company_name: 'A', depth: 'quick', country: null }, 'country', 400],
  [
    'POST',
    '/api/v1/profiling/tasks/t-1/rerun',
    { company_name: 'A', depth: 'quick', company_id: '' },
    'company_id',
    400,
  ],
  ['GET', '/api/v1/mail/sequences?sequence_id=', undefined, 'sequence_id', 400],
  ['GET', '/api/v1/mail/sequence/messages?sequence_id=standard-4step', undefined, 'lead_id', 400],
  ['POST', '/api/v1/mail/message/edit', { message_id: '12', body: 'x' }, 'message_id', 400],
  ['POST', '/api/v1/mail/message/edit', { message_id: 12, subject: null }, 'subject', 400],
  ['POST', '/api/v1/mail/sequence/pause', {}, 'sequence_id', 400],
  ['POST', '/api/v1/mail/sequence/resume', { sequence_id: 'standard-4step', all: true }, 'all', 400],
  [
    'POST',
    '/api/v1/mail/sequence/remove-lead',
    { sequence_id: 'standard-4step', lead_id: 'co_1', suppress: false },
    'suppress',
    400,
  ],
  ['GET', '/api/v1/mail/outbox?limit=50', undefined, 'offset', 400],
  ['GET', '/api/v1/mail/outbox?company_id=&offset=0&limit=50', undefined, 'company_id', 400],
  ['GET', '/api/v1/mail/replies?limit=100&offset=0', undefined, 'offset', 400],
  ['POST', '/api/v1/mail/product-line-plan', { lead_ids: 'co_1' }, 'lead_ids', 400],
  ['PUT', '/api/v1/mail/task-product-lines', { task_ids: [], product_line_id: 'pl_laser' }, 'task_ids', 400],
  ['POST', '/api/v1/mail/preview', { ...PREVIEW, allow_recontact: false }, 'allow_recontact', 400],
  ['POST', '/api/v1/mail/preview', { ...PREVIEW, allow_role_address: false }, 'allow_role_address', 400],
  ['POST', '/api/v1/mail/preview', { ...PREVIEW, reuse_from_token: null }, 'reuse_from_token', 400],
  ['POST', '/api/v1/mail/preview', { ...PREVIEW, product_line_by_task_id: { t: 1 } }, 'product_line_by_task_id', 400],
  ['POST', '/api/v1/mail/preview', { sequence_id: 'standard-4step' }, 'lead_ids', 400],
  ['PATCH', '/api/v1/mail/preview/pv_1/messages', { overrides: [] }, 'payload_revision', 400],
  [
    'PATCH',
    '/api/v1/mail/preview/pv_1/messages',
    { payload_revision: 0, overrides: [{ lead_id: 'co_1', step: 1, footer: 'x' }] },
    'footer',
    400,
  ],
  ['POST', '/api/v1/mail/enroll', { preview_token: 'pv_1' }, 'payload_revision', 400],
  ['POST', '/api/v1/mail/enroll', 'not json', undefined, 400],
  // Methods and routes outside the contract.
  ['DELETE', '/api/v1/leads/co_1/notes', undefined, 'DELETE', 405],
  ['GET', '/api/v1/mail/enroll', undefined, 'GET', 405],
  ['POST', '/api/v1/workspace/leads', {}, 'POST', 405],
  ['GET', '/api/v1/leads/enrich/history', undefined, 'not an endpoint', 404],
  ['GET', '/api/v2/workspace/task-board', undefined, 'not an endpoint', 404],
]

async function send(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  })
  const text = await res.text()
  return { status: res.status, json: text ? JSON.parse(text) : null }
}

describe('the data service contract', () => {
  let ds
  before(async () => {
    ds = await startFakeDataService({ scenario })
  })
  after(() => ds.close())

  it('admits what the page sends, on every endpoint', async () => {
    for (const [method, path, body] of ADMITTED) {
      const answer = await send(ds.url, method, path, body)
      assert.notEqual(answer.json?.error_code, 'contract_violation', `${method} ${path}: ${answer.json?.detail}`)
    }
    // The revision stream answers its head at once and then stays open.
    const stream = new AbortController()
    const head = await fetch(`${ds.url}/api/v1/workspace/revision/stream`, { signal: stream.signal })
    assert.equal(head.status, 200)
    stream.abort()
    assert.deepEqual(ds.clearRefusals(), [])
    // Each endpoint of the contract is met by one of these requests.
    const met = [...ADMITTED, ['GET', '/api/v1/workspace/revision/stream']]
    const unmet = ENDPOINTS.filter(
      (e) => !met.some(([method, path]) => method === e.method && matchPath(e.path, path.split('?')[0])),
    )
    assert.deepEqual(
      unmet.map((e) => `${e.method} ${e.path}`),
      [],
    )
  })

  it('refuses what breaks the contract, says what was wrong and remembers it', async () => {
    for (const [method, path, body, word, status] of REFUSED) {
      const answer = await send(ds.url, method, path, body)
      const what = `${method} ${path} ${JSON.stringify(body)}`
      assert.equal(answer.status, status, what)
      assert.equal(answer.json.error_code, 'contract_violation', what)
      if (word) assert.match(answer.json.detail, new RegExp(word.replace(/[.[\]]/g, '\\$&')), what)
      const [refusal] = ds.clearRefusals()
      assert.deepEqual([refusal.method, refusal.path, refusal.status], [method, path.split('?')[0], status], what)
    }
  })

  it('lists and clears its refusals through the control endpoint', async () => {
    await send(ds.url, 'GET', '/api/v1/workspace/leads?tier=Z')
    const listed = await send(ds.url, 'GET', '/__fake/refusals')
    assert.deepEqual(
      listed.json.map((r) => [r.path, r.query, r.problems.length]),
      [['/api/v1/workspace/leads', 'tier=Z', 1]],
    )
    assert.equal((await send(ds.url, 'DELETE', '/__fake/refusals')).json.length, 1)
    assert.deepEqual((await send(ds.url, 'GET', '/__fake/refusals')).json, [])
  })

  it('leaves what a test scripted or the scenario serves alone', async () => {
    await send(ds.url, 'POST', '/__fake/routes', { method: 'GET', path: '/api/v1/experimental', body: { ok: true } })
    await send(ds.url, 'POST', '/__fake/state', { resources: { 'GET /api/v1/settings/extra': { on: true } } })
    assert.deepEqual((await send(ds.url, 'GET', '/api/v1/experimental')).json, { ok: true })
    assert.deepEqual((await send(ds.url, 'GET', '/api/v1/settings/extra')).json, { on: true })
    assert.deepEqual(ds.refusals(), [])
  })
})
