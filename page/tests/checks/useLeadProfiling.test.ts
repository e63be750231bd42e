import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { profilingRunBody, useLeadProfiling } from '../../src/checks/useLeadProfiling'
import { clearInflightTasks, hasInflightTasks } from '../../src/shared/inflightTasks'
import { failure, scriptedClient } from '../scriptedClient'
import { reportRow } from '../reportFixture'

const LEAD = 'GET /api/v1/leads/c1/profiling'
const RUN = 'POST /api/v1/profiling/run'
const STATUS = 'GET /api/v1/profiling/status/p1'
const REPORT = 'GET /api/v1/profiling/report/p1'
const status = (s: string, extra = {}) => ({
  task_id: 'p1',
  status: s,
  queue_position: null,
  error_message: null,
  error_step: null,
  ...extra,
})
const target = { companyName: 'Hanoi Tools JSC', website: 'https://hanoitools.vn' }

async function opened(script: Record<string, unknown>) {
  const s = scriptedClient({ [LEAD]: { company_id: 'c1', report_row: null, inflight: null }, ...script })
  const profiling = useLeadProfiling(s.client)
  await profiling.open('c1', target)
  return { s, profiling }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  clearInflightTasks()
})

describe('lead background check', () => {
  it('lets a check still in flight win over an older report when the lead is reopened', async () => {
    const { profiling } = await opened({
      [LEAD]: {
        company_id: 'c1',
        report_row: reportRow(),
        inflight: { task_id: 'p1', status: 'queued', queue_position: 3 },
      },
    })
    expect(profiling.phase.value.kind).toBe('running')
    expect(profiling.runDisplay.value).toEqual({ statusLabel: '排队中', queueText: '前方还有 3 个调查任务' })
  })

  it.each([
    ['a report', { company_id: 'c1', report_row: reportRow(), inflight: null }, { kind: 'report', reused: false }],
    ['nothing', { company_id: 'c1', report_row: null, inflight: null }, { kind: 'idle' }],
    ['a lead the service does not know', failure('not-found'), { kind: 'error', error: { kind: 'not-found' } }],
    [
      'a bad answer',
      { company_id: 'c1' },
      { kind: 'error', error: { detail: expect.stringMatching(/^背调状态数据结构不匹配: /) } },
    ],
  ])('opens with %s', async (_name, answer, phase) => {
    const { profiling } = await opened({ [LEAD]: answer })
    expect(profiling.phase.value).toMatchObject(phase)
  })

  it('follows a submitted check to its report', async () => {
    const { s, profiling } = await opened({
      [RUN]: { outcome: 'submitted', task_id: 'p1', queue_position: null },
      [STATUS]: [status('running'), status('completed')],
      [REPORT]: [
        { outcome: 'not_ready', status: 'running', task_id: 'p1' },
        { outcome: 'persisted', report_row: reportRow() },
      ],
    })
    await profiling.submit('deep', false)
    expect(s.calls.at(-1)?.body).toEqual({
      company_name: 'Hanoi Tools JSC',
      company_id: 'c1',
      website: 'https://hanoitools.vn',
      depth: 'deep',
      force: false,
    })
    expect(profiling.runDisplay.value?.statusLabel).toBe('调查进行中')
    expect(hasInflightTasks()).toBe(true)
    await vi.advanceTimersByTimeAsync(4_000)
    expect(profiling.phase.value.kind).toBe('running')
    await vi.advanceTimersByTimeAsync(2_000)
    expect(profiling.phase.value).toMatchObject({ kind: 'report', reused: false })
  })

  it.each([
    ['reused with an empty message', { reused: true, message: '' }, '已复用同名公司在跑的调查任务，未重新发起。'],
    ['reused with a message', { reused: true, message: '已合并到任务 p0' }, '已合并到任务 p0'],
    ['not reused', {}, null],
  ])('notes a submitted answer %s', async (_name, extra, notice) => {
    const { profiling } = await opened({
      [RUN]: { outcome: 'submitted', task_id: 'p1', queue_position: 1, ...extra },
      [STATUS]: status('queued'),
    })
    await profiling.submit('standard', false)
    expect(profiling.reusedNotice.value).toBe(notice)
  })

  it.each([
    [
      'failed',
      status('failed', { error_message: '身份无法核实', error_step: 'identity' }),
      { message: '身份无法核实', step: 'identity', variant: 'task-failed' },
    ],
    ['cancelled', status('cancelled'), { message: '背调任务未完成（服务端未返回失败详情）', variant: 'cancelled' }],
    [
      'gone',
      failure('not-found', 'task p1 not found'),
      { message: '背调记录不可用（不存在或无权访问）：task p1 not found', variant: 'task-failed' },
    ],
  ])('ends a %s check', async (_name, answer, failed) => {
    const { profiling } = await opened({ [RUN]: { outcome: 'inflight', task_id: 'p1' }, [STATUS]: answer })
    await profiling.submit('quick', true)
    await vi.advanceTimersByTimeAsync(2_000)
    expect(profiling.phase.value).toMatchObject({ kind: 'failed', ...failed })
  })

  it('gives up after three failed polls in a row', async () => {
    const { s, profiling } = await opened({
      [RUN]: { outcome: 'inflight', task_id: 'p1' },
      [STATUS]: failure('unreachable'),
    })
    await profiling.submit('quick', false)
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000)
    expect(s.count('GET', '/api/v1/profiling/status/p1')).toBe(3)
    expect(profiling.phase.value).toMatchObject({ kind: 'error', error: { kind: 'unreachable' } })
  })

  it('shows a reused report without starting a task', async () => {
    const { profiling } = await opened({ [RUN]: { outcome: 'reused', report_row: reportRow() } })
    await profiling.submit('standard', false)
    expect(profiling.phase.value).toMatchObject({ kind: 'report', reused: true })
    expect(hasInflightTasks()).toBe(false)
  })
})

describe('background-check run body', () => {
  it.each([
    ['no hint', undefined, undefined],
    ['a blank name', { name: '  ', registrationNumber: '1', address: 'x' }, undefined],
    [
      'a trimmed hint',
      { name: ' Hanoi Tools JSC ', registrationNumber: ' 0101 ', address: ' Hanoi ' },
      { name: 'Hanoi Tools JSC', registration_number: '0101', address: 'Hanoi' },
    ],
  ])('sends %s', (_name, hint, entity) => {
    expect(profilingRunBody('c1', { companyName: 'H', website: '' }, 'standard', true, hint)).toEqual({
      company_name: 'H',
      company_id: 'c1',
      website: null,
      depth: 'standard',
      force: true,
      ...(entity ? { entity_hint: entity } : {}),
    })
  })
})
