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

const json = async (path, init) => {
  const res = await fetch(ds.url + path, init)
  return { status: res.status, body: await res.json() }
}
const post = (path, body) =>
  json(path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })

describe('fake review backlog', () => {
  it('holds evidence of every match state and every review rule', async () => {
    const waiting = ds.workspace.companies.filter((c) => c.status === 'needs_review')
    const details = await Promise.all(
      waiting.map(async (c) => (await json(`/api/v1/workspace/leads/${c.company_id}`)).body.data),
    )
    const state = (d) => {
      const targets = d.target_customer_types
      if (!targets || targets.some((t) => t.toLowerCase() === 'unknown')) return 'unavailable'
      if (!d.customer_type || d.customer_type.toLowerCase() === 'unknown') return 'type_unknown'
      return targets.includes(d.customer_type) ? 'match' : 'mismatch'
    }
    assert.deepEqual(new Set(details.map(state)), new Set(['match', 'mismatch', 'type_unknown', 'unavailable']))
    const rules = new Set(waiting.flatMap((c) => c.review_reasons.map((r) => r.rule || r.kind)))
    for (const rule of ['COUNTRY_MISMATCH', 'MISSING_URL', 'LLM_CLASSIFY_FAILED', 'jev_support_low', 'low_confidence'])
      assert.ok(rules.has(rule), `no lead waits for ${rule}`)
  })

  it('refuses checks and mining of a rejected or ignored lead, naming the lead', async () => {
    const rejected = ds.workspace.companies.find((c) => c.status === 'rejected')
    const ignored = ds.workspace.companies.find((c) => c.status === 'ignored')
    const check = await post('/api/v1/profiling/run', {
      company_id: rejected.company_id,
      company_name: rejected.company_name,
      website: null,
      depth: 'standard',
      force: false,
    })
    const mining = await post('/api/v1/leads/enrich/run', { company_id: ignored.company_id, force: false })
    assert.deepEqual(
      [check.status, check.body.error_source, check.body.lead_id, mining.status, mining.body.error_code],
      [409, 'lead', rejected.company_id, 409, 'lead_blocked'],
    )
  })
})
