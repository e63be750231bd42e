import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import {
  defaultConfig,
  installFakeBridge,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
  type Handler,
} from '../fakeBridge'

let gateModule: typeof import('../../src/updates/versionGate')
let fake: FakeBridge

const controllerForm = { found: true, path: '/q/bin/quon.exe', form: 'controller' }
const remoteUrl = 'http://192.168.1.20:9719'

function verdict(ok: boolean, detail = ok ? '一致' : '不一致', guidance = '') {
  return { ok, kind: ok ? 'match' : 'mismatch', detail, guidance }
}

function reportWith(versionVerdict: unknown) {
  return {
    exitCode: 0,
    stdout: JSON.stringify({
      current_version: '1.8.0',
      available_version: '1.8.0',
      min_client_version: '0.5.0',
      update_available: false,
      ...(versionVerdict === undefined ? {} : { version_verdict: versionVerdict }),
    }),
    stderr: '',
    timedOut: false,
  }
}

function probe(healthy: boolean, minClientVersion: string | null) {
  return { healthy, version: '2.0.0', service: 'quon-data', minClientVersion, error: null }
}

function setup(handlers: Record<string, Handler>) {
  fake = installFakeBridge({
    spawn_quon_cli_form: () => controllerForm,
    load_config: () => defaultConfig,
    probe_data_service: () => probe(true, '0.6.0'),
    spawn_quon_upgrade_check: () => reportWith({ same_machine: verdict(true), cross_machine: verdict(true) }),
    ...handlers,
  })
}

beforeEach(async () => {
  vi.resetModules()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  gateModule = await import('../../src/updates/versionGate')
})
afterEach(removeFakeBridge)

describe('dataServiceTopology', () => {
  it.each([
    ['', 'unknown'],
    ['   ', 'unknown'],
    ['not a url', 'unknown'],
    ['http://127.0.0.1:9719', 'same-machine'],
    ['http://LOCALHOST:9719/', 'same-machine'],
    ['http://[::1]:9719', 'same-machine'],
    ['http://127.0.0.2:9719', 'cross-machine'],
    ['https://quon.example.com', 'cross-machine'],
    [remoteUrl, 'cross-machine'],
  ])('%j is %s', (url, topology) => {
    expect(gateModule.dataServiceTopology(url)).toBe(topology)
  })
})

describe('remote floor', () => {
  it.each<[string, string, Handler, string | null, number]>([
    ['a loopback data service', 'http://localhost:9719', () => probe(true, '0.6.0'), null, 0],
    ['a healthy remote with a floor', remoteUrl, () => probe(true, '0.6.0'), '0.6.0', 1],
    ['an unhealthy remote', remoteUrl, () => probe(false, '0.6.0'), null, 1],
    ['a healthy remote without a floor', remoteUrl, () => probe(true, null), null, 1],
    ['a failed probe', remoteUrl, () => rejectWith('连接被拒绝'), null, 1],
  ])('%s', async (_name, url, probeHandler, floor, probes) => {
    setup({ load_config: () => ({ ...defaultConfig, dataServiceUrl: url }), probe_data_service: probeHandler })
    const gate = gateModule.useVersionGate()
    await gate.ensure()
    expect(gate.remoteFloor.value).toBe(floor)
    expect(fake.callsOf('probe_data_service')).toHaveLength(probes)
    expect(fake.callsOf('spawn_quon_upgrade_check')).toEqual([{ remoteMinClientVersion: floor }])
  })

  it('probes the address the log-in chose when the configuration could not keep it', async () => {
    setup({ load_config: () => defaultConfig })
    const { setLoggedInDataServiceUrl } = await import('../../src/platform/dataService')
    setLoggedInDataServiceUrl(remoteUrl)
    const gate = gateModule.useVersionGate()
    await gate.ensure()
    expect(fake.callsOf('probe_data_service')).toHaveLength(1)
    expect(gate.remoteFloor.value).toBe('0.6.0')
  })
})

describe('verdicts', () => {
  const T = { same: 'versionsDiffer', cross: 'desktopTooOld' } as const
  it.each<[string, string, unknown, string, string[], keyof typeof gateModule.VERSION_GATE_TEXTS | null]>([
    ['both sides fine', remoteUrl, { same_machine: verdict(true), cross_machine: verdict(true) }, 'ok', [], null],
    [
      'the local program differs',
      remoteUrl,
      { same_machine: verdict(false), cross_machine: verdict(true) },
      'mismatch',
      ['same-machine'],
      T.same,
    ],
    [
      'the desktop is below the remote floor',
      remoteUrl,
      { same_machine: verdict(true), cross_machine: verdict(false) },
      'mismatch',
      ['cross-machine'],
      T.cross,
    ],
    [
      'both sides fail',
      remoteUrl,
      { same_machine: verdict(false), cross_machine: verdict(false) },
      'mismatch',
      ['same-machine', 'cross-machine'],
      T.same,
    ],
    [
      'only a remote verdict on a remote machine',
      remoteUrl,
      { cross_machine: verdict(false) },
      'mismatch',
      ['cross-machine'],
      T.cross,
    ],
    [
      'a remote verdict without a remote floor',
      'http://localhost:9719',
      { same_machine: verdict(true), cross_machine: verdict(false) },
      'ok',
      [],
      null,
    ],
    ['no verdict at all', remoteUrl, undefined, 'error', [], null],
    ['an empty verdict object', remoteUrl, {}, 'error', [], null],
    [
      'only a remote verdict on the same machine',
      'http://127.0.0.1:9719',
      { cross_machine: verdict(true) },
      'error',
      [],
      null,
    ],
  ])('%s', async (_name, url, verdicts, phase, sides, texts) => {
    setup({
      load_config: () => ({ ...defaultConfig, dataServiceUrl: url }),
      spawn_quon_upgrade_check: () => reportWith(verdicts),
    })
    const gate = gateModule.useVersionGate()
    await gate.ensure()
    expect(gate.phase.value).toBe(phase)
    expect(gate.failures.value.map((f) => f.side)).toEqual(sides)
    expect(gate.blocked.value).toBe(sides.length > 0)
    expect(gate.blockingTexts.value).toEqual(texts === null ? null : gateModule.VERSION_GATE_TEXTS[texts])
  })

  it('holds the two exact text sets', () => {
    expect(gateModule.VERSION_GATE_TEXTS.versionsDiffer.hint).toBe('版本不一致：请先在「关于」里升齐版本，再改配置')
    expect(gateModule.VERSION_GATE_TEXTS.desktopTooOld.title).toBe('桌面端版本低于主控机要求')
  })
})

describe('the check', () => {
  it.each<[string, Record<string, Handler>, string]>([
    [
      'a desktop-only machine',
      { spawn_quon_cli_form: () => ({ found: false, path: null, form: 'desktop' }) },
      'unavailable',
    ],
    [
      'a broken controller',
      { spawn_quon_cli_form: () => ({ found: false, path: '/q', form: 'controller' }) },
      'unavailable',
    ],
    ['a failing upgrade check', { spawn_quon_upgrade_check: () => rejectWith('未找到 quon CLI') }, 'error'],
    [
      'unparseable output',
      { spawn_quon_upgrade_check: () => ({ exitCode: 0, stdout: 'oops', stderr: '', timedOut: false }) },
      'error',
    ],
  ])('ends %s as %s', async (_name, handlers, phase) => {
    setup(handlers)
    const gate = gateModule.useVersionGate()
    await gate.ensure()
    expect(gate.phase.value).toBe(phase)
    expect(gate.blocked.value).toBe(false)
  })

  it('still judges the local versions when the configuration cannot be read', async () => {
    setup({
      load_config: () => rejectWith('config.json 解析失败'),
      spawn_quon_upgrade_check: () => reportWith({ same_machine: verdict(false) }),
    })
    const gate = gateModule.useVersionGate()
    await gate.ensure()
    expect([gate.phase.value, gate.topology.value]).toEqual(['mismatch', 'unknown'])
  })

  it('runs once on ensure, again on refresh, and shares a running check', async () => {
    setup({})
    const gate = gateModule.useVersionGate()
    await Promise.all([gate.ensure(), gate.refresh(), gate.ensure()])
    await gate.ensure()
    expect(fake.callsOf('spawn_quon_upgrade_check')).toHaveLength(1)
    await gate.refresh()
    expect(fake.callsOf('spawn_quon_upgrade_check')).toHaveLength(2)
  })

  it('clears the previous failures and floor when it starts again', async () => {
    let verdicts: unknown = { same_machine: verdict(false), cross_machine: verdict(false) }
    setup({
      load_config: () => ({ ...defaultConfig, dataServiceUrl: remoteUrl }),
      spawn_quon_upgrade_check: () => reportWith(verdicts),
    })
    const gate = gateModule.useVersionGate()
    await gate.ensure()
    expect(gate.failures.value).toHaveLength(2)
    verdicts = { same_machine: verdict(true), cross_machine: verdict(true) }
    fake.on('probe_data_service', () => probe(false, null))
    await gate.refresh()
    expect([gate.phase.value, gate.failures.value.length, gate.remoteFloor.value]).toEqual(['ok', 0, null])
  })
})

describe('VersionGateNotice', () => {
  async function mountNotice(verdicts: unknown) {
    setup({
      load_config: () => ({ ...defaultConfig, dataServiceUrl: remoteUrl }),
      spawn_quon_upgrade_check: () => reportWith(verdicts),
    })
    const Notice = (await import('../../src/frame/VersionGateNotice.vue')).default
    await gateModule.useVersionGate().ensure()
    return mount(Notice)
  }

  it('lists each failing side with its detail and guidance, and asks for the about dialog', async () => {
    const w = await mountNotice({
      same_machine: verdict(false, 'CLI 1.7.0 ≠ 桌面端 0.5.2', '在「关于」里升齐版本'),
      cross_machine: verdict(false, '桌面端 0.5.2 < 0.6.0'),
    })
    expect(w.find('.version-gate-title').text()).toBe('版本检查未通过')
    const items = w.findAll('.version-gate-item')
    expect(items.map((i) => i.find('.version-gate-side').text())).toEqual(['本机命令行与桌面端', '与远端主控'])
    expect(items[0]!.find('.version-gate-guidance').text()).toBe('在「关于」里升齐版本')
    expect(items[1]!.find('.version-gate-guidance').exists()).toBe(false)
    await w.find('[data-testid="version-gate-open-about"]').trigger('click')
    expect(w.find('[data-testid="version-gate-open-about"]').text()).toBe('去处理')
    expect(w.emitted('open-about')).toHaveLength(1)
  })

  it('stays hidden when the versions agree', async () => {
    const w = await mountNotice({ same_machine: verdict(true), cross_machine: verdict(true) })
    expect(w.find('[data-testid="version-gate-notice"]').exists()).toBe(false)
  })
})
