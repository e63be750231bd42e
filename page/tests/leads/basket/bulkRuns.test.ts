import { describe, expect, it, vi } from 'vitest'
import { DataViewError } from '../../../src/platform/dataViewError'
import { useBulkProfiling } from '../../../src/leads/basket/useBulkProfiling'
import { useBulkEnrich } from '../../../src/leads/basket/useBulkEnrich'

const targets = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ company_id: id, company_name: `Co ${id}` }))

/** One answer per company, in target order. */
function scripted(answers: Record<string, unknown>) {
  return vi.fn(async (_path: string, body: unknown) => {
    const answer = answers[(body as { company_id: string }).company_id]
    if (answer instanceof Error) throw answer
    return answer
  })
}

describe('bulk background checks', () => {
  it('counts every kind of start and lists the failures, tracking the tasks that run', async () => {
    const postData = scripted({
      a: { outcome: 'submitted', task_id: 't-a', reused: false },
      b: { outcome: 'submitted', task_id: 't-b', reused: true },
      c: { outcome: 'reused', report_row: {} },
      d: { outcome: 'inflight', task_id: 't-d' },
      e: { task_id: 't-e' },
      f: new DataViewError('upstream', false, '该线索已被人工拒绝复核，无法发起下游动作。'),
    })
    const track = vi.fn()
    const bulk = useBulkProfiling({ postData }, track)
    const summary = await bulk.run(targets, 'quick')
    expect(summary).toEqual({
      total: 6,
      submitted: 2,
      reused: 1,
      inflight: 1,
      reusedInflight: 1,
      failed: [
        { company_id: 'e', company_name: 'Co e', detail: '发起响应形态异常（outcome 缺失）' },
        { company_id: 'f', company_name: 'Co f', detail: '该线索已被人工拒绝复核，无法发起下游动作。' },
      ],
    })
    expect(track.mock.calls.map(([id]) => id)).toEqual(['t-a', 't-b', 't-d'])
    expect(postData.mock.calls[0]).toEqual([
      '/api/v1/profiling/run',
      { company_name: 'Co a', company_id: 'a', website: null, depth: 'quick', force: false },
    ])
    expect([bulk.running.value, bulk.progress.value, bulk.summary.value]).toEqual([false, null, summary])
  })

  it('reports its progress, refuses a second run meanwhile, and stops without a summary once disposed', async () => {
    let release!: () => void
    const postData = vi.fn(
      () => new Promise((resolve) => (release = () => resolve({ outcome: 'inflight', task_id: 't' }))),
    )
    const bulk = useBulkProfiling({ postData }, vi.fn())
    const run = bulk.run(targets.slice(0, 3), 'standard')
    expect(bulk.progress.value).toEqual({ index: 1, total: 3 })
    expect(await bulk.run(targets, 'deep')).toBeUndefined()
    bulk.dispose()
    release()
    expect(await run).toBeUndefined()
    expect([postData.mock.calls.length, bulk.summary.value, bulk.running.value]).toEqual([1, null, false])
  })
})

describe('bulk contact mining', () => {
  const fields = {
    email: 'buyer@x.com',
    is_role_address: false,
    linkedin: null,
    key_decision_maker: null,
    decision_maker_email: null,
    decision_maker_priority: null,
    decision_makers: null,
    contact_credibility_score: null,
    contact_credibility_tier: null,
    website: null,
    contact_mined_at: null,
  }

  it('keeps a state per target and reads them again on request', async () => {
    const postData = scripted({
      a: { outcome: 'reused', contact_fields: fields },
      b: { outcome: 'inflight', task_id: 't-b' },
      c: { outcome: 'submitted', task_id: 't-c', status: 'queued', queue_position: 2, reused: false },
      d: {},
      e: new DataViewError('upstream', false, '该线索已被忽略，无法发起下游动作。'),
      f: { outcome: 'submitted', task_id: 't-f', status: null, queue_position: null, reused: false },
    })
    const states: Record<string, unknown> = {
      a: { company_id: 'a', contact_fields: fields, inflight: null },
      b: {
        company_id: 'b',
        contact_fields: null,
        inflight: { task_id: 't-b', status: 'running', queue_position: null },
      },
      c: { company_id: 'c', contact_fields: null, inflight: null },
      d: new DataViewError('not-found', false, 'never mined'),
      e: { company_id: 'e', contact_fields: { email: 3 }, inflight: null },
      f: new DataViewError('unreachable', true, 'down'),
    }
    const getData = vi.fn(async (path: string) => {
      const answer = states[path.split('/')[4]!]
      if (answer instanceof Error) throw answer
      return answer
    })
    const track = vi.fn()
    const bulk = useBulkEnrich({ postData, getData }, track)
    const summary = await bulk.run(targets)
    expect(summary).toMatchObject({ total: 6, submitted: 2, reused: 1, inflight: 1 })
    expect(summary?.failed.map((f) => [f.company_id, f.detail])).toEqual([
      ['d', '发起响应形态异常（outcome 缺失）'],
      ['e', '该线索已被忽略，无法发起下游动作。'],
    ])
    expect(track.mock.calls.map(([id]) => id)).toEqual(['t-b', 't-c', 't-f'])
    const kinds = () => targets.map((t) => bulk.statuses.value.get(t.company_id)?.kind)
    expect(kinds()).toEqual(['mined', 'running', 'running', 'error', 'error', 'running'])

    await bulk.refresh()
    expect(kinds()).toEqual(['mined', 'running', 'error', 'idle', 'error', 'error'])
    const detail = (id: string) => {
      const state = bulk.statuses.value.get(id)
      return state?.kind === 'error' ? state.detail : null
    }
    expect(detail('c')).toBe('挖掘状态数据结构不匹配: contact_fields 为 null')
    expect(detail('e')).toMatch(/^挖掘状态数据结构不匹配: /)
    expect(detail('f')).toBe('down')
    expect(getData).toHaveBeenCalledWith('/api/v1/leads/a/enrich')
  })
})
