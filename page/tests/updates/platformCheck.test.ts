import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defaultConfig, installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

let usePlatformCheck: typeof import('../../src/updates/platformCheck').usePlatformCheck
let useVersionGate: typeof import('../../src/updates/versionGate').useVersionGate
let fake: FakeBridge

function run(stdout: string, exitCode: number | null = 0, stderr = '') {
  return { exitCode, stdout, stderr, timedOut: false }
}

function report(available: string) {
  return JSON.stringify({
    current_version: '1.8.0',
    available_version: available,
    min_client_version: '0.5.0',
    update_available: available !== '1.8.0',
    version_verdict: { same_machine: { ok: true, kind: 'match', detail: '', guidance: '' } },
  })
}

beforeEach(async () => {
  vi.resetModules()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  fake = installFakeBridge({
    spawn_quon_cli_form: () => ({ found: true, path: '/q', form: 'controller' }),
    load_config: () => ({ ...defaultConfig, dataServiceUrl: 'http://10.0.0.5:9719' }),
    probe_data_service: () => ({ healthy: true, version: '2', service: null, minClientVersion: '0.6.0', error: null }),
    spawn_quon_upgrade_check: () => run(report('1.9.0')),
    spawn_quon_upgrade_all: () => run(' 已升级 2 个组件 \n'),
  })
  usePlatformCheck = (await import('../../src/updates/platformCheck')).usePlatformCheck
  useVersionGate = (await import('../../src/updates/versionGate')).useVersionGate
})
afterEach(removeFakeBridge)

describe('usePlatformCheck', () => {
  it('checks against the remote floor the version gate found', async () => {
    await useVersionGate().ensure()
    const store = usePlatformCheck()
    await store.check()
    expect(fake.callsOf('spawn_quon_upgrade_check').at(-1)).toEqual({ remoteMinClientVersion: '0.6.0' })
    expect(store.phase.value).toBe('checked')
    expect(store.checkData.value?.available_version).toBe('1.9.0')
  })

  it.each([
    ['with a detail', () => run('', 1, '无法连接 api-proxy'), 'network', '无法连接 api-proxy'],
    ['without a detail', () => run('not json'), 'output-unparseable', null],
  ])('records a failed check %s', async (_name, handler, code, detail) => {
    fake.on('spawn_quon_upgrade_check', handler)
    const store = usePlatformCheck()
    await store.check()
    expect([store.phase.value, store.errorCode.value, store.errorDetail.value]).toEqual(['error', code, detail])
  })

  it('clears the error fields and the last upgrade outcome when checking again', async () => {
    fake.on('spawn_quon_upgrade_all', () => run('', 1, 'boom'))
    const store = usePlatformCheck()
    await store.upgradeAll()
    fake.on('spawn_quon_upgrade_check', () => rejectWith('未找到 quon CLI'))
    await store.check()
    fake.on('spawn_quon_upgrade_check', () => run(report('1.8.0')))
    await store.check()
    expect([
      store.errorCode.value,
      store.errorDetail.value,
      store.upgradePhase.value,
      store.upgradeMessage.value,
    ]).toEqual([null, null, 'idle', null])
  })

  it('upgrades, shows the trimmed output and silently refreshes the report', async () => {
    const store = usePlatformCheck()
    await store.check()
    fake.on('spawn_quon_upgrade_check', () => run(report('1.8.0')))
    await store.upgradeAll()
    expect([store.upgradePhase.value, store.upgradeMessage.value]).toEqual(['done', '已升级 2 个组件'])
    expect(store.checkData.value?.available_version).toBe('1.8.0')
    expect(store.phase.value).toBe('checked')
  })

  it('keeps the last report when the silent re-check fails, and reports no output as null', async () => {
    const store = usePlatformCheck()
    await store.check()
    fake.on('spawn_quon_upgrade_all', () => run('  '))
    fake.on('spawn_quon_upgrade_check', () => rejectWith('gone'))
    await store.upgradeAll()
    expect([store.upgradePhase.value, store.upgradeMessage.value]).toEqual(['done', null])
    expect(store.checkData.value?.available_version).toBe('1.9.0')
    expect(store.phase.value).toBe('checked')
  })

  it.each([
    [
      'with its detail',
      { exitCode: null, stdout: '', stderr: ' still running ', timedOut: true },
      '命令执行超时（进程已被中止）。',
    ],
    ['without a detail', run('', 1, ''), null],
  ])('records a failed upgrade %s', async (_name, outcome, message) => {
    fake.on('spawn_quon_upgrade_all', () => outcome)
    const store = usePlatformCheck()
    await store.upgradeAll()
    expect([store.upgradePhase.value, store.upgradeMessage.value]).toEqual(['error', message])
  })

  it('shares a running check and a running upgrade', async () => {
    const store = usePlatformCheck()
    await Promise.all([store.check(), usePlatformCheck().check()])
    await Promise.all([store.upgradeAll(), store.upgradeAll()])
    expect(fake.callsOf('spawn_quon_upgrade_all')).toHaveLength(1)
    // one shared check plus one silent re-check after the upgrade
    expect(fake.callsOf('spawn_quon_upgrade_check')).toHaveLength(2)
  })
})
