import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

let reg: typeof import('../../src/shared/inflightTasks')
let heard: boolean[]

beforeEach(async () => {
  vi.useFakeTimers()
  vi.resetModules()
  reg = await import('../../src/shared/inflightTasks')
  heard = []
  reg.onInflightChange((nonEmpty) => heard.push(nonEmpty))
})
afterEach(() => vi.useRealTimers())

describe('in-flight task registry', () => {
  it('hears a queued task and its completion as true then false', () => {
    reg.syncTasksFromRows([{ task_id: 't-1', status: 'queued' }])
    expect(reg.hasInflightTasks()).toBe(true)
    reg.syncTasksFromRows([{ task_id: 't-1', status: 'completed' }])
    expect(reg.hasInflightTasks()).toBe(false)
    expect(heard).toEqual([true, false])
  })

  it('tells only the turns between empty and non-empty', () => {
    reg.trackTask('a')
    reg.trackTask('b')
    reg.untrackTask('a')
    reg.untrackTask('missing')
    reg.untrackTask('b')
    expect(heard).toEqual([true, false])
  })

  it('tells the first state after start even when it is empty', () => {
    reg.syncTasksFromRows([])
    expect(heard).toEqual([false])
    reg.clearInflightTasks()
    expect(heard).toEqual([false])
  })

  it('drops a task not seen again for ten minutes and tells false', () => {
    reg.trackTask('t-1')
    vi.advanceTimersByTime(599_999)
    expect(heard).toEqual([true])
    vi.advanceTimersByTime(1)
    expect(heard).toEqual([true, false])
    expect(reg.hasInflightTasks()).toBe(false)
  })

  it('keeps one entry with the later time when a task is tracked twice', () => {
    reg.trackTask('t-1')
    vi.advanceTimersByTime(300_000)
    reg.trackTask('t-1')
    vi.advanceTimersByTime(300_000)
    expect(reg.hasInflightTasks()).toBe(true)
    vi.advanceTimersByTime(300_000)
    expect(reg.hasInflightTasks()).toBe(false)
    expect(heard).toEqual([true, false])
  })

  it.each([
    ['no task_id', { status: 'running' }],
    ['empty task_id', { task_id: '', status: 'running' }],
    ['numeric task_id', { task_id: 42, status: 'running' }],
    ['unknown status', { task_id: 't', status: 'paused' }],
    ['not an object', 'running'],
    ['null', null],
  ])('ignores a row with %s', (_name, row) => {
    reg.syncTasksFromRows([row])
    expect(reg.hasInflightTasks()).toBe(false)
  })

  it.each(['queued', 'accepted', 'running'])('counts %s as in flight', (status) => {
    reg.syncTasksFromRows([{ task_id: 't', status }])
    expect(reg.hasInflightTasks()).toBe(true)
  })

  it.each(['completed', 'failed', 'cancelled'])('removes a task that became %s', (status) => {
    reg.trackTask('t')
    reg.syncTasksFromRows([{ task_id: 't', status }])
    expect(reg.hasInflightTasks()).toBe(false)
  })

  it('ignores empty ids and stops telling after unsubscribe', () => {
    const other: boolean[] = []
    const off = reg.onInflightChange((v) => other.push(v))
    reg.trackTask('')
    expect(reg.hasInflightTasks()).toBe(false)
    off()
    reg.trackTask('x')
    expect(other).toEqual([])
    expect(heard).toEqual([true])
  })
})
