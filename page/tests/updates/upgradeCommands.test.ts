import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge, type Handler } from '../fakeBridge'
import { runUpgradeAll, runUpgradeCheck } from '../../src/updates/upgradeCommands'

let fake: FakeBridge

function outcome(exitCode: number | null, stdout = '', stderr = '', timedOut = false) {
  return { exitCode, stdout, stderr, timedOut }
}

const report = {
  current_version: '1.8.0',
  available_version: '1.9.0',
  min_client_version: '0.5.0',
  update_available: true,
  notes: null,
  version_verdict: {
    same_machine: { ok: true, kind: 'match', detail: '版本一致', guidance: '' },
    cross_machine: null,
  },
  channel: 'stable',
}

beforeEach(() => {
  fake = installFakeBridge()
})
afterEach(removeFakeBridge)

describe('runUpgradeCheck', () => {
  it('sends the remote floor and reads the report, ignoring keys it does not know', async () => {
    fake.on('spawn_quon_upgrade_check', () => outcome(0, JSON.stringify(report)))
    const result = await runUpgradeCheck('0.5.0')
    expect(fake.callsOf('spawn_quon_upgrade_check')).toEqual([{ remoteMinClientVersion: '0.5.0' }])
    expect(result.ok).toBe(true)
    if (!result.ok) return
    expect(result.data.available_version).toBe('1.9.0')
    expect(result.data).not.toHaveProperty('channel')
  })

  it('reads a report without optional keys', async () => {
    const { notes: _n, version_verdict: _v, ...bare } = report
    fake.on('spawn_quon_upgrade_check', () => outcome(0, JSON.stringify(bare)))
    expect((await runUpgradeCheck(null)).ok).toBe(true)
    expect(fake.callsOf('spawn_quon_upgrade_check')).toEqual([{ remoteMinClientVersion: null }])
  })

  it.each<[string, Handler, { error: string; detail: string }]>([
    ['an error value', () => rejectWith('未找到 quon CLI'), { error: 'cli-not-found', detail: '未找到 quon CLI' }],
    [
      'a page fault of the call',
      () => {
        throw new Error('bridge gone')
      },
      { error: 'cli-not-found', detail: 'bridge gone' },
    ],
    [
      'a time-out',
      () => outcome(null, ' half ', '', true),
      { error: 'timeout', detail: '命令执行超时（进程已被中止）。' },
    ],
    [
      'a network failure',
      () => outcome(1, 'x', ' 无法连接 api-proxy \n'),
      { error: 'network', detail: '无法连接 api-proxy' },
    ],
    ['a failure with only standard output', () => outcome(9, ' boom ', ''), { error: 'unknown', detail: 'boom' }],
    ['output that is not JSON', () => outcome(0, 'Checking… done'), { error: 'output-unparseable', detail: '' }],
    [
      'JSON of another shape',
      () => outcome(0, JSON.stringify({ current_version: 1 })),
      { error: 'output-unparseable', detail: '' },
    ],
  ])('maps %s', async (_name, handler, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    fake.on('spawn_quon_upgrade_check', handler)
    expect(await runUpgradeCheck(null)).toEqual({ ok: false, ...expected })
  })
})

describe('runUpgradeAll', () => {
  it.each<[string, Handler, unknown]>([
    ['a clean run, output trimmed', () => outcome(0, '\n 已升级到 1.9.0 \n'), { ok: true, output: '已升级到 1.9.0' }],
    [
      'a run class',
      () => outcome(2, '', 'Usage: quon upgrade'),
      { ok: false, error: 'command-not-found', detail: 'Usage: quon upgrade' },
    ],
    [
      'an error value',
      () => rejectWith('spawn 任务 join 失败: x'),
      { ok: false, error: 'cli-not-found', detail: 'spawn 任务 join 失败: x' },
    ],
  ])('maps %s', async (_name, handler, expected) => {
    fake.on('spawn_quon_upgrade_all', handler)
    expect(await runUpgradeAll()).toEqual(expected)
  })
})
