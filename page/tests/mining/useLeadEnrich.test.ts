import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { minedRecently, useLeadEnrich } from '../../src/mining/useLeadEnrich'
import { clearInflightTasks, hasInflightTasks } from '../../src/shared/inflightTasks'
import { failure, scriptedClient } from '../scriptedClient'
import { contactFields as fields } from '../leads/contactFieldsFixture'

const STATE = 'GET /api/v1/leads/c%201/enrich'
const RUN = 'POST /api/v1/leads/enrich/run'
const STATUS = 'GET /api/v1/leads/enrich/status/t1'
const RESULT = 'GET /api/v1/leads/enrich/result/t1'
const LOCAL = 'GET /api/v1/leads/enrich/local/t1'
const status = (s: string, extra = {}) => ({ task_id: 't1', status: s, error_step: null, ...extra })
const submitted = { outcome: 'submitted', task_id: 't1', status: 'queued', queue_position: 2, reused: false }

async function started(script: Record<string, unknown>) {
  const s = scriptedClient({ [STATE]: failure('not-found'), [RUN]: submitted, ...script })
  const enrich = useLeadEnrich(s.client)
  await enrich.open('c 1')
  await enrich.submit()
  return { s, enrich }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  clearInflightTasks()
})

describe('contact mining: opening', () => {
  it.each([
    ['never mined', failure('not-found'), { kind: 'idle' }],
    ['mined', { company_id: 'c 1', contact_fields: fields, inflight: null }, { kind: 'mined', reused: false }],
    [
      'running',
      {
        company_id: 'c 1',
        contact_fields: null,
        inflight: { task_id: 't1', status: 'accepted', queue_position: null },
      },
      { kind: 'running' },
    ],
    [
      'null fields',
      { company_id: 'c 1', contact_fields: null, inflight: null },
      { kind: 'error', error: { detail: '挖掘状态数据结构不匹配: contact_fields 为 null' } },
    ],
    ['unreachable', failure('unreachable'), { kind: 'error', error: { kind: 'unreachable', retryable: true } }],
  ])('shows a lead that is %s', async (_name, answer, phase) => {
    const s = scriptedClient({ [STATE]: answer })
    const enrich = useLeadEnrich(s.client)
    await enrich.open('c 1')
    expect(enrich.phase.value).toMatchObject(phase)
  })

  it('drops the answer for a company that was left meanwhile', async () => {
    let release!: (v: unknown) => void
    const s = scriptedClient({
      [STATE]: () => new Promise((r) => (release = r)),
      'GET /api/v1/leads/c2/enrich': failure('not-found'),
    })
    const enrich = useLeadEnrich(s.client)
    const first = enrich.open('c 1')
    await enrich.open('c2')
    release({ company_id: 'c 1', contact_fields: fields, inflight: null })
    await first
    expect(enrich.phase.value.kind).toBe('idle')
  })
})

describe('contact mining: a run', () => {
  it('follows a submitted run to its result, recording the task in flight', async () => {
    const { s, enrich } = await started({
      [STATUS]: [status('queued', { queue_position: 1 }), status('done')],
      [RESULT]: { outcome: 'persisted', company_id: 'c 1', contact_fields: fields },
    })
    expect(s.calls.find((c) => c.method === 'POST')?.body).toEqual({ company_id: 'c 1', force: false })
    expect(enrich.phase.value.kind).toBe('running')
    expect(enrich.runDisplay.value).toEqual({ statusLabel: '排队中', queueText: '前方还有 2 个挖掘任务' })
    expect(hasInflightTasks()).toBe(true)
    await vi.advanceTimersByTimeAsync(2_000)
    expect(enrich.runDisplay.value).toEqual({ statusLabel: '排队中', queueText: '前方还有 1 个挖掘任务' })
    await vi.advanceTimersByTimeAsync(2_000)
    expect(enrich.phase.value).toMatchObject({ kind: 'mined', reused: false })
  })

  it('keeps polling on "completed" and fetches the result only on "done"', async () => {
    const { s } = await started({ [STATUS]: status('completed') })
    await vi.advanceTimersByTimeAsync(6_000)
    expect(s.count('GET', '/api/v1/leads/enrich/status/t1')).toBe(3)
    expect(s.count('GET', '/api/v1/leads/enrich/result/t1')).toBe(0)
  })

  it.each([
    [
      'failed',
      status('failed', { error_message: '官网无法访问', error_step: 'crawl' }),
      { kind: 'failed', message: '官网无法访问', step: 'crawl', variant: 'task-failed' },
    ],
    ['failed without detail', status('failed'), { kind: 'failed', message: '挖掘任务未完成（服务端未返回失败详情）' }],
    ['cancelled', status('cancelled'), { kind: 'failed', variant: 'cancelled' }],
  ])('ends a %s run', async (_name, answer, phase) => {
    const { s, enrich } = await started({ [STATUS]: answer })
    await vi.advanceTimersByTimeAsync(2_000)
    expect(enrich.phase.value).toMatchObject(phase)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(s.count('GET', '/api/v1/leads/enrich/status/t1')).toBe(1)
  })

  it.each([
    [
      'terminal',
      { outcome: 'terminal', task_id: 't1', company_id: 'c 1', contact_fields: null, error_message: '网站拒绝抓取' },
      { kind: 'failed', message: '网站拒绝抓取' },
    ],
    [
      'local',
      { outcome: 'local', task_id: 't1', company_id: 'c 1', contact_fields: fields, error_message: null },
      { kind: 'mined' },
    ],
    [
      'none',
      { outcome: 'none', task_id: 't1', company_id: 'c 1', contact_fields: null, error_message: null },
      { kind: 'failed', message: '挖掘记录不可用（不存在或无权访问）' },
    ],
    ['gone too', failure('not-found'), { kind: 'failed', message: '挖掘记录不可用（不存在或无权访问）' }],
    [
      'local without fields',
      { outcome: 'local', task_id: 't1', company_id: 'c 1', contact_fields: null, error_message: null },
      { kind: 'error', error: { detail: expect.stringContaining('outcome=local 但 contact_fields 为 null') } },
    ],
  ])('falls back to the local record (%s) when the platform forgot the task', async (_name, local, phase) => {
    const { enrich } = await started({ [STATUS]: failure('not-found'), [LOCAL]: local })
    await vi.advanceTimersByTimeAsync(2_000)
    expect(enrich.phase.value).toMatchObject(phase)
  })

  it('backs off after failed polls, resets the count on success, and gives up after three in a row', async () => {
    const down = failure('unreachable')
    const { s, enrich } = await started({ [STATUS]: [down, down, status('running'), down, down, down] })
    const polls = () => s.count('GET', '/api/v1/leads/enrich/status/t1')
    await vi.advanceTimersByTimeAsync(2_000)
    await vi.advanceTimersByTimeAsync(3_999)
    expect(polls()).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(polls()).toBe(2)
    await vi.advanceTimersByTimeAsync(8_000)
    expect(polls()).toBe(3)
    expect(enrich.phase.value.kind).toBe('running')
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000)
    expect(polls()).toBe(6)
    expect(enrich.phase.value).toMatchObject({ kind: 'error', error: { kind: 'unreachable' } })
  })

  it('gives up after 15 minutes of running with a retryable time-out', async () => {
    const { enrich } = await started({ [STATUS]: status('running') })
    await vi.advanceTimersByTimeAsync(900_000)
    expect(enrich.phase.value.kind).toBe('running')
    await vi.advanceTimersByTimeAsync(2_000)
    expect(enrich.phase.value).toMatchObject({
      kind: 'error',
      error: {
        kind: 'upstream',
        retryable: true,
        detail: '挖掘进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查',
      },
    })
  })

  it('shows reused contacts without a task', async () => {
    const { enrich } = await started({ [RUN]: { outcome: 'reused', contact_fields: fields } })
    expect(enrich.phase.value).toMatchObject({ kind: 'mined', reused: true })
    expect(enrich.reusedHint.value).toBe(true)
    expect(hasInflightTasks()).toBe(false)
  })

  it('takes a refused run as failed and a network failure as an error whose retry sends it again', async () => {
    const refused = await started({ [RUN]: failure('upstream', 'no website on record', false) })
    expect(refused.enrich.phase.value).toMatchObject({ kind: 'failed', message: 'no website on record' })

    const { s, enrich } = await started({ [RUN]: [failure('unreachable'), submitted] })
    expect(enrich.phase.value.kind).toBe('error')
    enrich.retryError()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.count('POST', '/api/v1/leads/enrich/run')).toBe(2)
    expect(enrich.phase.value.kind).toBe('running')
  })

  it('sends one run for two quick submits and nothing after dispose', async () => {
    const { s, enrich } = await started({ [STATUS]: status('running') })
    await enrich.submit()
    expect(s.count('POST', '/api/v1/leads/enrich/run')).toBe(1)
    enrich.dispose()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(s.count('GET', '/api/v1/leads/enrich/status/t1')).toBe(0)
  })
})

describe('contact mining reuse window', () => {
  const now = Date.parse('2026-12-16T00:00:00Z')
  it.each([
    ['2026-12-13T00:00:00Z', true],
    ['2026-11-16T00:00:00Z', true],
    ['2026-11-15T23:59:59Z', false],
    [null, false],
    ['garbage', false],
  ])('mined at %j is within 30 days: %s', (at, recent) => {
    expect(minedRecently(at, now)).toBe(recent)
  })
})
