import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useTaskProfiling } from '../../src/checks/useTaskProfiling'
import { failure, scriptedClient } from '../scriptedClient'
import { reportRow } from '../reportFixture'

const LOCAL = 'GET /api/v1/profiling/local/p%2F1'
const STATUS = 'GET /api/v1/profiling/status/p%2F1'
const REPORT = 'GET /api/v1/profiling/report/p%2F1'
const status = (s: string, extra = {}) => ({
  task_id: 'p/1',
  status: s,
  queue_position: null,
  error_message: null,
  error_step: null,
  company_name: 'Hanoi Tools JSC',
  country: 'Vietnam',
  depth: 'standard',
  ...extra,
})
const none = { outcome: 'none', task_id: 'p/1', report_row: null }

function follow(script: Record<string, unknown>) {
  const s = scriptedClient({ [LOCAL]: none, ...script })
  const loader = useTaskProfiling(s.client)
  loader.open('p/1')
  return { s, loader }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('following a background-check task', () => {
  it('shows a terminal local archive at once, without asking for the status', async () => {
    const { s, loader } = follow({
      [LOCAL]: { outcome: 'terminal', task_id: 'p/1', report_row: null, error_message: '报告已删除' },
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(loader.phase.value).toMatchObject({
      kind: 'failed',
      message: '报告已删除',
      step: null,
      variant: 'task-failed',
    })
    expect(s.count('GET', '/api/v1/profiling/status/p%2F1')).toBe(0)
  })

  it.each([
    ['an archived report', { outcome: 'local', task_id: 'p/1', report_row: reportRow() }, { kind: 'completed' }],
    [
      'an archive without its report',
      { outcome: 'local', task_id: 'p/1', report_row: null },
      { kind: 'error', error: { detail: expect.stringContaining('outcome=local 但 report_row 为 null') } },
    ],
    ['a failing archive', failure('auth', 'token expired'), { kind: 'error', error: { kind: 'auth' } }],
  ])('settles on %s', async (_name, local, phase) => {
    const { loader } = follow({ [LOCAL]: local })
    await vi.advanceTimersByTimeAsync(0)
    expect(loader.phase.value).toMatchObject(phase)
  })

  it('falls through a missing archive to the status and follows it to the report', async () => {
    const { loader } = follow({
      [LOCAL]: failure('not-found'),
      [STATUS]: [status('queued', { queue_position: 2 }), status('completed')],
      [REPORT]: { outcome: 'gone_local', report_row: reportRow() },
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(loader.phase.value).toEqual({
      kind: 'running',
      display: { statusLabel: '排队中', queueText: '前方还有 2 个调查任务' },
    })
    expect(loader.rawStatus.value).toBe('queued')
    await vi.advanceTimersByTimeAsync(2_000)
    expect(loader.phase.value.kind).toBe('completed')
  })

  it('keeps failure kind and rerun parameters of a failed or cancelled task', async () => {
    const { loader } = follow({ [STATUS]: status('cancelled', { failure_kind: 'config' }) })
    await vi.advanceTimersByTimeAsync(0)
    expect(loader.phase.value).toMatchObject({
      kind: 'failed',
      variant: 'cancelled',
      message: '背调任务未完成（服务端未返回失败详情）',
    })
    expect(loader.failureKind.value).toBe('config')
    expect(loader.rerunParams.value).toEqual({
      company_name: 'Hanoi Tools JSC',
      country: 'Vietnam',
      website: null,
      depth: 'standard',
    })
  })

  it('resets the failure count on a successful poll; three failures in a row end in the error panel', async () => {
    const down = failure('unreachable')
    const { s, loader } = follow({ [STATUS]: [status('running'), down, down, status('running'), down, down, down] })
    await vi.advanceTimersByTimeAsync(0)
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000)
    expect(loader.phase.value.kind).toBe('running')
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000)
    expect(s.count('GET', '/api/v1/profiling/status/p%2F1')).toBe(7)
    expect(loader.phase.value).toMatchObject({ kind: 'error' })
  })

  it.each([
    [
      'a vanished report',
      failure('not-found', 'report gone'),
      { kind: 'failed', message: '背调记录不可用（不存在或无权访问）：report gone' },
    ],
    ['an unreachable service', failure('unreachable'), { kind: 'error' }],
    // A 500 or an answer that is not JSON: the check completed, only its report could not be read.
    ['a service error', failure('upstream', 'HTTP 500 Internal Server Error'), { kind: 'error' }],
  ])('shows %s of a completed task', async (_name, answer, phase) => {
    const { loader } = follow({ [STATUS]: status('completed'), [REPORT]: answer })
    await vi.advanceTimersByTimeAsync(0)
    expect(loader.phase.value).toMatchObject(phase)
  })

  it('says in a sentence that the service lost the task, its own words after it', async () => {
    const { loader } = follow({ [STATUS]: [status('running'), failure('not-found', 'task task_9f9ec6 not found')] })
    await vi.advanceTimersByTimeAsync(2_000)
    expect(loader.phase.value).toMatchObject({
      kind: 'failed',
      message: '背调记录不可用（不存在或无权访问）：task task_9f9ec6 not found',
      variant: 'task-failed',
    })
  })

  it('recheck skips the archive; dispose stops polling', async () => {
    const { s, loader } = follow({ [STATUS]: status('running') })
    await vi.advanceTimersByTimeAsync(0)
    loader.recheck()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.count('GET', '/api/v1/profiling/local/p%2F1')).toBe(1)
    loader.dispose()
    const polls = s.count('GET', '/api/v1/profiling/status/p%2F1')
    await vi.advanceTimersByTimeAsync(20_000)
    expect(s.count('GET', '/api/v1/profiling/status/p%2F1')).toBe(polls)
  })

  it('ends a task still running after 15 minutes in a retryable error', async () => {
    const { loader } = follow({ [STATUS]: status('running') })
    await vi.advanceTimersByTimeAsync(902_000)
    expect(loader.phase.value).toMatchObject({
      kind: 'error',
      error: { retryable: true, detail: expect.stringMatching(/^背调进度轮询超时/) },
    })
  })
})
