import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { ChatConnection, SessionDeps } from '../../../src/frame/start/session'
import {
  defaultConfig,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../../fakeBridge'

let mod: typeof import('../../../src/frame/start/session')
let inflight: typeof import('../../../src/shared/inflightTasks')
let fake: FakeBridge
let vault: ReturnType<typeof installFakeVault>
let stored: Record<string, unknown>
let sleeps: number[]
let chat: { connect: Mock<ChatConnection['connect']>; disconnect: Mock<ChatConnection['disconnect']> }
let initTheme: Mock<SessionDeps['initTheme']>
let error: ReturnType<typeof vi.spyOn>

const NOW = new Date('2026-12-16T09:30:00.000Z')
const UA = 'Mozilla/5.0 (Windows NT 10.0) QuonDesktop'
const up = (authRequired: boolean) => ({ reachable: true, authRequired, status: 'ok' })
const down = { reachable: false, authRequired: false, status: null }
const healthy = (ok: boolean) => ({
  healthy: ok,
  version: null,
  service: null,
  minClientVersion: null,
  error: ok ? null : 'refused',
})
const serveState = (extra: Record<string, unknown> = {}) => ({
  token: 'serve-token',
  bindHost: '127.0.0.1',
  korvelPort: 9119,
  dataPort: 9719,
  profile: 'quon-agent',
  ...extra,
})

function session(mode: 'light' | 'dark' | 'auto' = 'auto') {
  return mod.createSession({
    chat,
    initTheme,
    themeMode: () => mode,
    sleep: async (ms) => {
      sleeps.push(ms)
    },
    now: () => NOW,
    userAgent: () => UA,
  })
}

function setup(records: Record<string, string> = {}) {
  vault = installFakeVault(fake, records)
}

beforeEach(async () => {
  vi.resetModules()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
  stored = { ...defaultConfig }
  sleeps = []
  chat = {
    connect: vi.fn<ChatConnection['connect']>(async () => undefined),
    disconnect: vi.fn<ChatConnection['disconnect']>(),
  }
  initTheme = vi.fn<SessionDeps['initTheme']>()
  fake = installFakeBridge({
    load_config: () => ({ ...stored }),
    save_config: (args) => {
      stored = args.config as Record<string, unknown>
      return null
    },
    load_onboard_pairing: () => null,
    probe_gateway: () => down,
    revision_stream_restart: () => null,
  })
  setup()
  mod = await import('../../../src/frame/start/session')
  inflight = await import('../../../src/shared/inflightTasks')
})

afterEach(removeFakeBridge)

describe('pure helpers', () => {
  it.each([
    ['http://192.168.1.20:9119', 'http://192.168.1.20:9719'],
    ['http://192.168.1.20:9119/', 'http://192.168.1.20:9719'],
    ['https://gw.example.test', 'https://gw.example.test:9719'],
    ['http://gw.local:9119/agent/', 'http://gw.local:9719/agent'],
    ['192.168.1.20:9119', null],
    ['gw.local:9119', null],
    ['', null],
    ['not a url', null],
  ])('the data service of gateway %j is %j', (gateway, expected) => {
    expect(mod.deriveDataServiceUrl(gateway)).toBe(expected)
  })

  it.each([
    ['http://192.168.1.20:9119', 'http://192.168.1.20:9719'],
    ['https://gw.local:443/', 'https://gw.local:9719'],
    ['  http://gw.local/  ', 'http://gw.local:9719'],
    ['http://gw.local', 'http://gw.local:9719'],
    ['http://gw.local:9119/agent', '自动推导 <gateway主机>:9719'],
    ['ws://gw.local:9119', '自动推导 <gateway主机>:9719'],
    ['192.168.1.20:9119', '自动推导 <gateway主机>:9719'],
    ['', '自动推导 <gateway主机>:9719'],
  ])('the data-service placeholder for %j is %j', (gateway, expected) => {
    expect(mod.dataServicePlaceholder(gateway)).toBe(expected)
  })

  it.each([
    ['0.0.0.0', 'http://127.0.0.1:9119'],
    ['127.0.0.1', 'http://127.0.0.1:9119'],
    ['192.168.1.20', 'http://192.168.1.20:9119'],
  ])('a serve bound to %s is reached at %s', (bindHost, expected) => {
    expect(mod.localGatewayUrl({ bindHost, korvelPort: 9119 })).toBe(expected)
  })

  it.each([
    ['unreachable', 'LOCAL_EXPECTATIONS', down, 'serve'],
    ['reachable, auth differs', 'LOCAL_EXPECTATIONS', up(true), 'mismatch'],
    ['reachable, matching, second message', 'LOCAL_EXPECTATIONS', up(false), 'matched'],
    ['reachable, matching, no second message', 'PAIRING_EXPECTATIONS', up(false), null],
    ['gated, auth differs', 'GATED_EXPECTATIONS', up(false), 'mismatch'],
  ] as const)('explains a failure: %s', async (_, table, probe, expected) => {
    const expectations = mod[table]
    const text = await mod.explainFailure('http://127.0.0.1:9119', expectations, probe)
    const wanted = {
      serve: mod.SERVE_UNREACHABLE_TEXT,
      mismatch: expectations.mismatchMessage,
      matched: expectations.matchedButFailedMessage,
    }
    expect(text).toBe(expected === null ? null : wanted[expected])
    expect(fake.callsOf('probe_gateway')).toHaveLength(0)
  })

  it('probes when it has no probe and says nothing when the probe fails', async () => {
    fake.on('probe_gateway', () => up(true))
    expect(await mod.explainFailure('http://gw:9119', mod.PAIRING_EXPECTATIONS)).toBe(
      mod.PAIRING_EXPECTATIONS.mismatchMessage,
    )
    fake.on('probe_gateway', () => rejectWith('timed out'))
    expect(await mod.explainFailure('http://gw:9119', mod.PAIRING_EXPECTATIONS, null)).toBeNull()
    expect(fake.callsOf('probe_gateway')).toEqual([{ gatewayUrl: 'http://gw:9119' }, { gatewayUrl: 'http://gw:9119' }])
  })
})

describe('restore', () => {
  const pairing = { gatewayUrl: 'http://127.0.0.1:9119', sessionToken: 'pair-token', profile: 'quon-agent' }
  const gatedConfig = {
    ...defaultConfig,
    gatewayUrl: 'http://10.0.0.8:9119',
    hasAuthToken: true,
    profile: 'sales',
    theme: 'dark',
  }

  interface Case {
    name: string
    config?: unknown
    pairing?: () => unknown
    vault?: Record<string, string>
    connectFails?: boolean
    probe?: () => unknown
    connects: unknown[][]
    sleeps: number[]
    connected: boolean
    errorText: string | ((m: typeof mod) => string)
  }
  const cases: Case[] = [
    {
      name: 'a pairing reconnects in the loopback mode',
      pairing: () => pairing,
      connects: [['http://127.0.0.1:9119', 'pair-token', { profile: 'quon-agent' }]],
      sleeps: [],
      connected: true,
      errorText: '',
    },
    {
      name: 'a pairing whose gateway is down is tried four times, then explained',
      pairing: () => pairing,
      connectFails: true,
      probe: () => down,
      connects: Array(4).fill(['http://127.0.0.1:9119', 'pair-token', { profile: 'quon-agent' }]),
      sleeps: [800, 2000, 4000],
      connected: false,
      errorText: (m) => m.SERVE_UNREACHABLE_TEXT,
    },
    {
      name: 'a pairing whose gateway now wants a password is not retried',
      pairing: () => pairing,
      connectFails: true,
      probe: () => up(true),
      connects: [['http://127.0.0.1:9119', 'pair-token', { profile: 'quon-agent' }]],
      sleeps: [],
      connected: false,
      errorText: (m) => m.PAIRING_EXPECTATIONS.mismatchMessage,
    },
    {
      name: 'a pairing refused by a matching gateway leaves no message',
      pairing: () => pairing,
      connectFails: true,
      probe: () => up(false),
      connects: [['http://127.0.0.1:9119', 'pair-token', { profile: 'quon-agent' }]],
      sleeps: [],
      connected: false,
      errorText: '',
    },
    {
      name: 'a pairing whose probes all fail retries and shows nothing',
      pairing: () => pairing,
      connectFails: true,
      probe: () => rejectWith('probe timed out'),
      connects: Array(4).fill(['http://127.0.0.1:9119', 'pair-token', { profile: 'quon-agent' }]),
      sleeps: [800, 2000, 4000],
      connected: false,
      errorText: '',
    },
    {
      name: 'a saved gated session reconnects with the vault token',
      config: gatedConfig,
      vault: { auth_token: 'gw-token' },
      connects: [['http://10.0.0.8:9119', 'gw-token', { mode: 'gated', profile: 'sales' }]],
      sleeps: [],
      connected: true,
      errorText: '',
    },
    {
      name: 'a gated session against a loopback serve is explained',
      config: gatedConfig,
      vault: { auth_token: 'gw-token' },
      connectFails: true,
      probe: () => up(false),
      connects: [['http://10.0.0.8:9119', 'gw-token', { mode: 'gated', profile: 'sales' }]],
      sleeps: [],
      connected: false,
      errorText: (m) => m.GATED_EXPECTATIONS.mismatchMessage,
    },
    {
      name: 'hasAuthToken without a vault token does nothing',
      config: gatedConfig,
      connects: [],
      sleeps: [],
      connected: false,
      errorText: '',
    },
    {
      name: 'a pairing that cannot be loaded counts as none',
      config: gatedConfig,
      pairing: () => rejectWith('missing field `gatewayUrl`'),
      vault: { auth_token: 'gw-token' },
      connects: [['http://10.0.0.8:9119', 'gw-token', { mode: 'gated', profile: 'sales' }]],
      sleeps: [],
      connected: true,
      errorText: '',
    },
    {
      name: 'a configuration that cannot be loaded leaves the log-in page',
      config: () => rejectWith('expected value at line 1 column 1'),
      vault: { auth_token: 'gw-token' },
      connects: [],
      sleeps: [],
      connected: false,
      errorText: '',
    },
    {
      name: 'hasAuthToken with an empty gateway URL does nothing',
      config: { ...gatedConfig, gatewayUrl: '' },
      vault: { auth_token: 'gw-token' },
      connects: [],
      sleeps: [],
      connected: false,
      errorText: '',
    },
  ]

  it.each(cases)('$name', async (c) => {
    if (typeof c.config === 'function') fake.on('load_config', c.config as () => unknown)
    else if (c.config) stored = { ...(c.config as Record<string, unknown>) }
    if (c.pairing) fake.on('load_onboard_pairing', c.pairing)
    if (c.probe) fake.on('probe_gateway', c.probe)
    if (c.vault) setup(c.vault)
    if (c.connectFails) chat.connect.mockRejectedValue(new Error('socket closed'))
    const s = session()
    expect(s.state.booting).toBe(true)
    await s.restore()
    expect(chat.connect.mock.calls).toEqual(c.connects)
    expect(sleeps).toEqual(c.sleeps)
    expect(s.state.connected).toBe(c.connected)
    expect(s.state.errorText).toBe(typeof c.errorText === 'function' ? c.errorText(mod) : c.errorText)
    expect(s.state.dataNotice).toBe('')
    expect(s.state.booting).toBe(false)
  })

  it('initialises the theme from the stored configuration, and not at all when it cannot be read', async () => {
    stored = { ...defaultConfig, theme: 'dark' }
    await session().restore()
    expect(initTheme.mock.calls).toEqual([['dark']])
    fake.on('load_config', () => rejectWith('denied'))
    await session().restore()
    expect(initTheme).toHaveBeenCalledOnce()
  })

  it('ends booting and logs when the vault cannot be read', async () => {
    stored = { ...gatedConfig }
    fake.on('plugin:vault|get_store_record', () => rejectWith('snapshot corrupt'))
    const s = session()
    await s.restore()
    expect(s.state.booting).toBe(false)
    expect(chat.connect).not.toHaveBeenCalled()
    expect(error).toHaveBeenCalledWith('session restore failed:', 'snapshot corrupt')
  })

  it('waits the real back-off between attempts', async () => {
    vi.useFakeTimers()
    try {
      fake.on('load_onboard_pairing', () => pairing)
      chat.connect.mockRejectedValue(new Error('refused'))
      const s = mod.createSession({ chat, initTheme, themeMode: () => 'auto' })
      const done = s.restore()
      await vi.advanceTimersByTimeAsync(0)
      expect(chat.connect).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(799)
      expect(chat.connect).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(1)
      expect(chat.connect).toHaveBeenCalledTimes(2)
      await vi.advanceTimersByTimeAsync(2000)
      expect(chat.connect).toHaveBeenCalledTimes(3)
      await vi.advanceTimersByTimeAsync(4000)
      await done
      expect(chat.connect).toHaveBeenCalledTimes(4)
      expect(s.state.errorText).toBe(mod.SERVE_UNREACHABLE_TEXT)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('local log-in', () => {
  it.each([
    ['an error', () => rejectWith('permission denied'), '读取本机 serve 状态失败：permission denied'],
    ['no serve state', () => null, '未检测到本机 quon serve——请先运行 `quon serve start`'],
    [
      'no profile',
      () => serveState({ profile: null }),
      '未找到专用 profile（状态目录下的 active_profile 缺失）——请先运行 quon onboard',
    ],
    [
      'an empty profile',
      () => serveState({ profile: '' }),
      '未找到专用 profile（状态目录下的 active_profile 缺失）——请先运行 quon onboard',
    ],
  ])('stops on %s', async (_, answer, text) => {
    fake.on('load_serve_state', answer)
    const s = session()
    s.state.errorText = 'old'
    s.state.dataNotice = 'old'
    await s.loginLocal()
    expect(s.state.errorText).toBe(text)
    expect(s.state.dataNotice).toBe('')
    expect(chat.connect).not.toHaveBeenCalled()
  })

  it('connects a wildcard-bound serve on the loopback address, saves the pairing, then the configuration, then shows the layout', async () => {
    fake.on('load_serve_state', () => serveState({ bindHost: '0.0.0.0', korvelPort: 18119, dataPort: 18719 }))
    fake.on('save_onboard_pairing', () => null)
    stored = { ...defaultConfig, deviceName: '', displayName: '王工', profile: 'old', theme: 'dark' }
    const s = session('auto')
    // The layout shown on `connected` reads the data service's address at once.
    let connectedWhenSaved: boolean | null = null
    fake.on('save_config', (args) => {
      connectedWhenSaved = s.state.connected
      stored = args.config as Record<string, unknown>
      return null
    })
    await s.loginLocal()
    expect(connectedWhenSaved).toBe(false)
    expect(chat.connect.mock.calls).toEqual([['http://127.0.0.1:18119', 'serve-token', { profile: 'quon-agent' }]])
    expect(s.state.connected).toBe(true)
    expect(fake.callsOf('save_onboard_pairing')).toEqual([
      { gatewayUrl: 'http://127.0.0.1:18119', sessionToken: 'serve-token', profile: 'quon-agent' },
    ])
    expect(stored).toEqual({
      gatewayUrl: 'http://127.0.0.1:18119',
      deviceName: UA,
      displayName: '王工',
      hasAuthToken: false,
      lastConnectedAt: '2026-12-16T09:30:00.000Z',
      theme: null,
      dataServiceUrl: 'http://127.0.0.1:18719',
    })
    expect(sleeps).toEqual([])
    expect(vault.text('auth_token')).toBeUndefined()
    const order = fake.calls.map((c) => c.command).filter((c) => c === 'save_onboard_pairing' || c === 'save_config')
    expect(order).toEqual(['save_onboard_pairing', 'save_config'])
  })

  it('keeps a stored device name and writes an explicit theme', async () => {
    fake.on('load_serve_state', () => serveState())
    fake.on('save_onboard_pairing', () => null)
    await session('light').loginLocal()
    expect(stored).toMatchObject({ deviceName: '销售部笔记本', displayName: '', theme: 'light' })
  })

  it.each([
    ['unreachable', down, 'serve'],
    ['now password-protected', up(true), 'mismatch'],
    ['reachable in loopback mode', up(false), 'matched'],
  ] as const)('explains a failed connect to a serve that is %s, without retrying', async (_, probe, expected) => {
    fake.on('load_serve_state', () => serveState())
    fake.on('probe_gateway', () => probe)
    chat.connect.mockRejectedValue(new Error('socket closed'))
    const s = session()
    await s.loginLocal()
    const wanted = {
      serve: mod.SERVE_UNREACHABLE_TEXT,
      mismatch: mod.LOCAL_EXPECTATIONS.mismatchMessage,
      matched: mod.LOCAL_EXPECTATIONS.matchedButFailedMessage,
    }
    expect(s.state.errorText).toBe(wanted[expected])
    expect(chat.connect).toHaveBeenCalledOnce()
    expect(s.state.connected).toBe(false)
    expect(fake.callsOf('save_onboard_pairing')).toHaveLength(0)
    expect(error).toHaveBeenCalledWith('local login connect failed:', expect.any(Error))
  })

  it.each([
    ['the pairing', 'save_onboard_pairing', 'disk full', 0],
    ['the configuration', 'save_config', 'Operation not permitted (os error 1)', 1],
  ])('keeps the session when %s cannot be saved, and says so', async (_what, command, reason, configWrites) => {
    fake.on('load_serve_state', () => serveState())
    fake.on('save_onboard_pairing', () => null)
    fake.on(command, () => rejectWith(reason))
    const s = session()
    await s.loginLocal()
    expect(s.state).toMatchObject({ connected: true, errorText: '', dataNotice: `自动登录持久化失败：${reason}` })
    expect(fake.callsOf('save_config')).toHaveLength(configWrites)
  })

  it('joins a log-in that is still running instead of starting another', async () => {
    fake.on('load_serve_state', () => serveState())
    fake.on('save_onboard_pairing', () => null)
    const s = session()
    await Promise.all([s.loginLocal(), s.loginLocal()])
    expect(chat.connect).toHaveBeenCalledOnce()
  })
})

describe('remote log-in', () => {
  const form = {
    url: 'http://192.168.1.20:9119',
    dataUrl: null,
    profile: 'sales',
    username: 'wang',
    password: ' p@ss ',
  }

  beforeEach(() => {
    fake.on('login_password', () => ({ token: 'gw-token' }))
    fake.on('login_data_service', () => ({ token: 'ds-token', expires_at: '2026-12-17T09:30:00Z' }))
    fake.on('probe_data_service', () => healthy(false))
  })

  it('logs in to both, stores both, restarts the stream and connects gated', async () => {
    stored = { ...defaultConfig, profile: null, theme: 'dark' }
    const s = session('dark')
    await s.loginRemote(form)
    expect(fake.callsOf('login_password')).toEqual([{ gatewayUrl: form.url, username: 'wang', password: ' p@ss ' }])
    expect(fake.callsOf('login_data_service')).toEqual([
      { dataServiceUrl: 'http://192.168.1.20:9719', username: 'wang', password: ' p@ss ' },
    ])
    expect(vault.text('auth_token')).toBe('gw-token')
    expect(vault.text('data_service_token')).toBe('ds-token')
    expect(JSON.parse(vault.text('data_service_credentials')!)).toEqual({ username: 'wang', password: ' p@ss ' })
    expect(fake.callsOf('revision_stream_restart')).toEqual([{ token: 'ds-token' }])
    expect(stored).toEqual({
      gatewayUrl: form.url,
      deviceName: UA,
      displayName: 'wang',
      hasAuthToken: true,
      lastConnectedAt: '2026-12-16T09:30:00.000Z',
      theme: 'dark',
      dataServiceUrl: 'http://192.168.1.20:9719',
      profile: 'sales',
    })
    expect(chat.connect.mock.calls).toEqual([[form.url, 'gw-token', { mode: 'gated', profile: 'sales' }]])
    expect(s.state).toMatchObject({ connected: true, errorText: '', dataNotice: '' })
  })

  it.each([
    [
      'an explicit data-service URL',
      { dataUrl: 'http://10.0.0.9:8000' },
      'http://10.0.0.9:8000',
      'http://10.0.0.9:8000',
    ],
    ['a gateway URL that does not parse', { url: 'gw.local:9119' }, 'http://127.0.0.1:9719', 'http://127.0.0.1:9719'],
  ])('uses %s', async (_, change, base, written) => {
    stored = { ...defaultConfig }
    await session().loginRemote({ ...form, ...change })
    expect(fake.callsOf('login_data_service')[0]!.dataServiceUrl).toBe(base)
    expect(stored.dataServiceUrl).toBe(written)
  })

  it('falls back to the stored data-service URL when the gateway URL gives none', async () => {
    stored = { ...defaultConfig, dataServiceUrl: 'http://10.1.1.1:9719' }
    await session().loginRemote({ ...form, url: 'gw.local' })
    expect(fake.callsOf('login_data_service')[0]!.dataServiceUrl).toBe('http://10.1.1.1:9719')
    expect(stored.dataServiceUrl).toBe('http://10.1.1.1:9719')
  })

  interface DataCase {
    name: string
    answers: (string | null)[]
    healthy: boolean
    calls: number
    sleeps: number[]
    notice: string | ((m: typeof mod) => string)
  }
  const dataCases: DataCase[] = [
    {
      name: 'recovers on the third try',
      answers: ['down', 'down', null],
      healthy: false,
      calls: 3,
      sleeps: [800, 2000],
      notice: '',
    },
    {
      name: 'gives up after three retries',
      answers: ['down', 'down', 'down', 'down'],
      healthy: false,
      calls: 4,
      sleeps: [800, 2000, 4000],
      notice: (m) => m.DATA_SERVICE_UNREACHABLE_TEXT,
    },
    {
      name: 'stops at once when the service is healthy',
      answers: ['用户名或密码错误'],
      healthy: true,
      calls: 1,
      sleeps: [],
      notice: '数据服务登录失败：用户名或密码错误',
    },
  ]

  it.each(dataCases)('the data-service log-in $name', async (c) => {
    const answers = [...c.answers]
    fake.on('login_data_service', () => {
      const failure = answers.shift()
      if (failure) rejectWith(failure)
      return { token: 'ds-token', expires_at: '2026-12-17T09:30:00Z' }
    })
    fake.on('probe_data_service', () => healthy(c.healthy))
    const s = session()
    await s.loginRemote(form)
    expect(fake.callsOf('login_data_service')).toHaveLength(c.calls)
    expect(sleeps).toEqual(c.sleeps)
    expect(s.state.dataNotice).toBe(typeof c.notice === 'function' ? c.notice(mod) : c.notice)
    expect(s.state.connected).toBe(true)
    expect(s.state.errorText).toBe('')
  })

  it('stores data-service credentials only after their log-in succeeded', async () => {
    fake.on('login_data_service', () => {
      expect(vault.text('data_service_credentials')).toBeUndefined()
      return rejectWith('用户名或密码错误')
    })
    fake.on('probe_data_service', () => healthy(true))
    const s = session()
    await s.loginRemote(form)
    expect(vault.text('data_service_credentials')).toBeUndefined()
    expect(vault.text('data_service_token')).toBeUndefined()
    expect(fake.callsOf('revision_stream_restart')).toHaveLength(0)
    expect(vault.text('auth_token')).toBe('gw-token')
  })

  it('counts an empty data-service token as success: nothing stored, stream restarted', async () => {
    fake.on('login_data_service', () => ({ token: '', expires_at: '' }))
    const s = session()
    await s.loginRemote(form)
    expect(vault.text('data_service_token')).toBeUndefined()
    expect(vault.text('data_service_credentials')).toBeUndefined()
    expect(fake.callsOf('revision_stream_restart')).toEqual([{ token: null }])
    expect(s.state.dataNotice).toBe('')
  })

  it('shows the gateway failure even when the data-service log-in succeeded', async () => {
    fake.on('login_password', () => rejectWith('401 用户名或密码错误'))
    const s = session()
    await s.loginRemote(form)
    expect(s.state.errorText).toBe('Gateway 登录失败：401 用户名或密码错误')
    expect(s.state.dataNotice).toBe('')
    expect(s.state.connected).toBe(false)
    expect(vault.text('auth_token')).toBeUndefined()
    expect(vault.text('data_service_token')).toBe('ds-token')
    expect(fake.callsOf('save_config')).toHaveLength(0)
    expect(chat.connect).not.toHaveBeenCalled()
  })

  it.each([
    ['invalid credentials', 'Gateway 登录失败：用户名或密码错误（invalid credentials）'],
    [
      'too many login attempts, try later',
      'Gateway 登录失败：登录尝试过于频繁，请稍后再试（too many login attempts, try later）',
    ],
    ['login failed: HTTP 302 Found', 'Gateway 登录失败：Gateway 未接受登录请求（login failed: HTTP 302 Found）'],
    [
      'no password provider configured on gateway',
      'Gateway 登录失败：Gateway 未开启账号密码登录（no password provider configured on gateway）',
    ],
    [
      "failed to fetch providers: Failed to connect to 10.0.0.8 port 9119 after 2 ms: Couldn't connect to server",
      "Gateway 登录失败：无法连接到服务（failed to fetch providers: Failed to connect to 10.0.0.8 port 9119 after 2 ms: Couldn't connect to server）",
    ],
    [
      'login request failed: Empty reply from server',
      'Gateway 登录失败：服务未作应答就关闭了连接（login request failed: Empty reply from server）',
    ],
    ['bridge gone', 'Gateway 登录失败：bridge gone'],
  ])('tells the gateway refusing %j in Chinese, its own text after it', async (refusal, shown) => {
    fake.on('login_password', () => rejectWith(refusal))
    const s = session()
    await s.loginRemote(form)
    expect(s.state.errorText).toBe(shown)
  })

  it.each([
    [
      'the configuration',
      { save_config: 'Operation not permitted (os error 1)' },
      ['Operation not permitted (os error 1)'],
    ],
    ['the vault', { 'plugin:vault|save': 'snapshot not written' }, ['snapshot not written']],
    [
      'both',
      { save_config: 'Operation not permitted (os error 1)', 'plugin:vault|save': 'snapshot not written' },
      ['snapshot not written', 'Operation not permitted (os error 1)'],
    ],
  ])('keeps the session when %s cannot be saved, and says so', async (_what, refusals, reasons) => {
    for (const [command, reason] of Object.entries(refusals)) fake.on(command, () => rejectWith(reason))
    const s = session()
    await s.loginRemote(form)
    expect(s.state).toMatchObject({
      connected: true,
      errorText: '',
      dataNotice: `自动登录持久化失败：${reasons.join('；')}`,
    })
    // The data service took the log-in: its token is used for this session, saved or not.
    expect(fake.callsOf('revision_stream_restart')).toEqual([{ token: 'ds-token' }])
  })

  it('shows an unreachable data service and a configuration not saved on lines of their own', async () => {
    fake.on('login_data_service', () => rejectWith('down'))
    fake.on('save_config', () => rejectWith('No space left on device (os error 28)'))
    const s = session()
    await s.loginRemote(form)
    expect(s.state.dataNotice.split('\n')).toEqual([
      mod.DATA_SERVICE_UNREACHABLE_TEXT,
      '自动登录持久化失败：No space left on device (os error 28)',
    ])
  })

  it('reports a gateway that accepted the log-in but not the connection', async () => {
    chat.connect.mockRejectedValue(new Error('WebSocket closed (1006)'))
    const s = session()
    await s.loginRemote(form)
    expect(s.state.errorText).toBe('登录成功但连接失败：WebSocket closed (1006)')
    expect(s.state.connected).toBe(false)
    expect(stored.hasAuthToken).toBe(true)
  })

  it('clears the texts of an earlier attempt', async () => {
    const s = session()
    s.state.errorText = 'old error'
    s.state.dataNotice = 'old notice'
    await s.loginRemote(form)
    expect(s.state.errorText).toBe('')
    expect(s.state.dataNotice).toBe('')
  })
})

describe('the data-service address and token the page holds', () => {
  const view = () => ({ type: 'leads_list', generated_at: null, data: [], stale: false, stale_since: null })

  it.each([
    [
      'a local log-in',
      async (s: ReturnType<typeof session>) => {
        fake.on('load_serve_state', () => serveState({ dataPort: 18719 }))
        fake.on('save_onboard_pairing', () => null)
        await s.loginLocal()
      },
      ['http://127.0.0.1:18719', 'old-token'],
    ],
    [
      'a remote log-in',
      async (s: ReturnType<typeof session>) => {
        fake.on('login_password', () => ({ token: 'gw-token' }))
        fake.on('login_data_service', () => ({ token: 'ds-token', expires_at: '2026-12-17T09:30:00Z' }))
        await s.loginRemote({ url: 'http://10.0.0.8:9119', dataUrl: null, profile: 'p', username: 'u', password: 'x' })
      },
      ['http://10.0.0.8:9719', 'ds-token'],
    ],
    [
      'a local log-in whose pairing could not be saved',
      async (s: ReturnType<typeof session>) => {
        fake.on('load_serve_state', () => serveState({ dataPort: 18719 }))
        fake.on('save_onboard_pairing', () => rejectWith('Read-only file system (os error 30)'))
        await s.loginLocal()
      },
      ['http://127.0.0.1:18719', 'old-token'],
    ],
    [
      'a remote log-in whose configuration could not be saved',
      async (s: ReturnType<typeof session>) => {
        fake.on('login_password', () => ({ token: 'gw-token' }))
        fake.on('login_data_service', () => ({ token: 'ds-token', expires_at: '2026-12-17T09:30:00Z' }))
        fake.on('save_config', () => rejectWith('Read-only file system (os error 30)'))
        await s.loginRemote({ url: 'http://10.0.0.8:9119', dataUrl: null, profile: 'p', username: 'u', password: 'x' })
      },
      ['http://10.0.0.8:9719', 'ds-token'],
    ],
    [
      'a log-out',
      async (s: ReturnType<typeof session>) => {
        fake.on('clear_onboard_pairing', () => null)
        await s.logout()
      },
      ['http://127.0.0.1:9719', null],
    ],
  ])('are read again after %s', async (_, act, expected) => {
    setup({ data_service_token: 'old-token' })
    fake.on('fetch_data_view', view)
    const client = (await import('../../../src/platform/dataService')).useDataService()
    await client.fetchView('leads_list')
    await act(session())
    await client.fetchView('leads_list')
    expect(fake.callsOf('fetch_data_view').map((a) => [a.dataServiceUrl, a.token])).toEqual([
      ['http://127.0.0.1:9719', 'old-token'],
      expected,
    ])
  })
})

describe('log-out', () => {
  const loggedIn = {
    auth_token: 'gw-token',
    data_service_token: 'ds-token',
    data_service_credentials: '{"username":"wang","password":"x"}',
  }

  beforeEach(() => {
    stored = {
      ...defaultConfig,
      gatewayUrl: 'http://10.0.0.8:9119',
      dataServiceUrl: 'http://10.0.0.8:9719',
      hasAuthToken: true,
      profile: 'sales',
    }
    fake.on('clear_onboard_pairing', () => null)
  })

  it('forgets the account but keeps the service addresses', async () => {
    setup(loggedIn)
    inflight.trackTask('task-1')
    const s = session()
    s.state.connected = true
    await s.logout()
    expect(fake.callsOf('clear_onboard_pairing')).toHaveLength(1)
    expect(['auth_token', 'data_service_token', 'data_service_credentials'].map((k) => vault.text(k))).toEqual([
      undefined,
      undefined,
      undefined,
    ])
    expect(stored).toEqual({
      ...defaultConfig,
      gatewayUrl: 'http://10.0.0.8:9119',
      dataServiceUrl: 'http://10.0.0.8:9719',
    })
    expect(inflight.hasInflightTasks()).toBe(false)
    expect(fake.callsOf('revision_stream_restart')).toEqual([{ token: null }])
    expect(chat.disconnect).toHaveBeenCalledOnce()
    expect(s.state).toMatchObject({ connected: false, errorText: '' })
  })

  it.each([
    ['the pairing', 'clear_onboard_pairing', 'Permission denied (os error 13)'],
    ['the vault', 'plugin:vault|save', 'Read-only file system (os error 30)'],
    ['the configuration', 'save_config', 'No space left on device (os error 28)'],
  ])('says the log-out was not completed on this machine when %s cannot be changed', async (_w, command, reason) => {
    setup(loggedIn)
    fake.on(command, () => rejectWith(reason))
    const s = session()
    s.state.connected = true
    await s.logout()
    expect(s.state).toMatchObject({
      connected: false,
      errorText: `退出登录未在本机完成：已保存的登录信息未能清除（${reason}），下次启动时可能自动登录。`,
    })
  })

  it('runs every step even when the earlier ones fail', async () => {
    setup(loggedIn)
    fake.on('clear_onboard_pairing', () => rejectWith('access denied'))
    fake.on('plugin:vault|remove_store_record', () => rejectWith('vault locked'))
    fake.on('load_config', () => rejectWith('config unreadable'))
    fake.on('revision_stream_restart', () => rejectWith('no stream'))
    inflight.trackTask('task-1')
    chat.disconnect.mockImplementation(() => {
      throw new Error('already closed')
    })
    const s = session()
    s.state.connected = true
    await s.logout()
    expect(fake.callsOf('plugin:vault|remove_store_record').map((a) => a.key)).toEqual([
      'auth_token',
      'data_service_token',
      'data_service_credentials',
    ])
    expect(fake.callsOf('load_config')).toHaveLength(1)
    expect(inflight.hasInflightTasks()).toBe(false)
    // The vault still holds the data token, yet the stream must not keep using it.
    expect(vault.text('data_service_token')).toBe('ds-token')
    expect(fake.callsOf('revision_stream_restart')).toEqual([{ token: null }])
    expect(chat.disconnect).toHaveBeenCalledOnce()
    expect(s.state.connected).toBe(false)
    expect(error.mock.calls.length).toBeGreaterThanOrEqual(5)
  })
})
