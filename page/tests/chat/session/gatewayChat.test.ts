import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { STABLE_CONNECTION_MS } from '../../../src/chat/connection/gatewayConnection'
import { GatewayRpcClient } from '../../../src/chat/connection/rpcClient'
import { parseSkillCatalog } from '../../../src/chat/connection/skillCatalog'
import { createGatewayChat, type ConnectOptions } from '../../../src/chat/session/useGatewayChat'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { socketRecorder, type FakeSocket } from '../fakeSocket'

const GATEWAY = 'http://127.0.0.1:9119/some/path'

let bridge: FakeBridge
let tickets: number

function setup() {
  const rec = socketRecorder()
  const client = new GatewayRpcClient({ socketFactory: rec.factory })
  const scope = effectScope(true)
  const chat = scope.run(() => createGatewayChat(client))!
  return { rec, client, chat }
}

/** Lets promise chains (bridge calls, awaits inside connect) run without moving the clock. */
const flush = () => vi.advanceTimersByTimeAsync(0)

let sessions = 0
/** Opens the newest socket and answers its session.create as the gateway would. */
async function acceptSocket(socket: FakeSocket, created?: Record<string, unknown>) {
  socket.open()
  await flush()
  sessions += 1
  socket.answer('session.create', created ?? { session_id: `live-${sessions}`, stored_session_id: `sess_${sessions}` })
  await flush()
}

async function connected(options: ConnectOptions = {}) {
  const ctx = setup()
  const done = ctx.chat.connect(GATEWAY, 'serve-token', options)
  await flush()
  await acceptSocket(ctx.rec.last)
  await done
  return ctx
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  tickets = 0
  sessions = 0
  bridge = installFakeBridge({
    mint_ws_ticket: () => ({ ticket: `tk_${++tickets}` }),
    fetch_session_messages: (args) => JSON.stringify({ session_id: args.sessionId, messages: [] }),
  })
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeBridge()
})

describe('useGatewayChat connect', () => {
  it('opens the loopback socket with the token, then creates the session and loads the skills', async () => {
    const { rec, chat } = await connected()
    const socket = rec.last
    expect(socket.url).toBe('ws://127.0.0.1:9119/api/ws?token=serve-token')
    expect(socket.frames.slice(0, 2)).toEqual([
      { jsonrpc: '2.0', id: 'r1', method: 'client.capabilities', params: { server_requests: true } },
      { jsonrpc: '2.0', id: 'r2', method: 'session.create', params: {} },
    ])
    expect(chat.state.value).toBe('open')
    expect(chat.sessionId.value).toBe('live-1')
    expect(chat.storedSessionId.value).toBe('sess_1')
    expect(chat.mode.value).toBe('loopback')
    expect(chat.activeProfile.value).toBeNull()
    expect(chat.getApiAuth()).toEqual({ gatewayUrl: GATEWAY, token: 'serve-token', mode: 'loopback', profile: null })
    expect(bridge.callsOf('mint_ws_ticket')).toEqual([])

    expect(socket.lastFrame()).toMatchObject({ method: 'commands.catalog', params: {} })
    expect(chat.skillsLoading.value).toBe(true)
    socket.answer('commands.catalog', {
      pairs: [['/write', '写邮件'], ['/audit', 1], ['/orphan', 'not a skill'], 'junk', [7, 'x']],
      skills: { '/write': {}, '/audit': {}, '/missing': {} },
    })
    await flush()
    expect(chat.skills.value).toEqual([
      { key: '/audit', slug: 'audit', description: '' },
      { key: '/write', slug: 'write', description: '写邮件' },
    ])
    expect(chat.skillsLoading.value).toBe(false)
  })

  it('mints a ticket in gated mode and asks for the session under the profile', async () => {
    const { rec, chat } = await connected({ mode: 'gated', profile: 'acme' })
    expect(bridge.callsOf('mint_ws_ticket')).toEqual([{ gatewayUrl: GATEWAY, accessToken: 'serve-token' }])
    expect(rec.last.url).toBe('ws://127.0.0.1:9119/api/ws?ticket=tk_1')
    expect(rec.last.frames[1]).toMatchObject({ method: 'session.create', params: { profile: 'acme' } })
    expect(chat.activeProfile.value).toBe('acme')
    expect(chat.mode.value).toBe('gated')
  })

  it('keeps stored_session_id optional', async () => {
    const { rec, chat } = setup()
    const done = chat.connect('https://gw.example.com:8443/x', 'tok')
    await flush()
    expect(rec.last.url).toBe('wss://gw.example.com:8443/api/ws?token=tok')
    await acceptSocket(rec.last, { session_id: 'live-9' })
    await done
    expect(chat.storedSessionId.value).toBeNull()
  })

  it.each([
    ['an invalid gateway URL', 'not a url', {}, null, 'Invalid URL'],
    [
      'a failed ticket mint',
      GATEWAY,
      { mode: 'gated' },
      null,
      'ws-ticket mint 失败（gated 登录态失效？）: ws-ticket failed: HTTP 401',
    ],
    [
      'a session answer without session_id',
      GATEWAY,
      {},
      { stored_session_id: 's' },
      'session.create 未返回 session_id',
    ],
  ] as const)('throws on %s and remembers nothing', async (_name, url, options, created, message) => {
    bridge.on('mint_ws_ticket', () => rejectWith('ws-ticket failed: HTTP 401'))
    const { rec, chat } = setup()
    const done = chat.connect(url, 'serve-token', options)
    const outcome = expect(done).rejects.toThrow(message)
    await flush()
    if (created) await acceptSocket(rec.last, created)
    else expect(rec.sockets).toHaveLength(0)
    await outcome
    expect(chat.getApiAuth()).toBeNull()
    expect(chat.sessionId.value).toBeNull()
  })

  it('runs the connection hooks: ready once the new session is in place, connectionLost on a drop', async () => {
    const { rec, chat } = setup()
    const order: string[] = []
    chat.hooks.ready.add(() => {
      order.push(`ready with ${String(chat.sessionId.value)}`)
      throw new Error('queue stuck')
    })
    chat.hooks.sessionStarted.add((s) => void order.push(`started ${s.sessionId}`))
    chat.hooks.connectionLost.add(() => void order.push('lost'))
    const done = chat.connect(GATEWAY, 't')
    await flush()
    await acceptSocket(rec.last)
    await done
    await flush()
    expect(chat.ready.value).toBe(true)
    rec.last.drop()
    expect(chat.ready.value).toBe(false)
    expect(order).toEqual(['started live-1', 'ready with live-1', 'lost'])
    expect(console.warn).toHaveBeenCalledWith('offline queue flush failed:', expect.any(Error))
  })

  it('keeps the previous skills when the catalogue fails', async () => {
    const { rec, chat } = await connected()
    rec.last.answer('commands.catalog', { pairs: [['/a', 'A']], skills: { '/a': {} } })
    await flush()
    const reload = chat.loadSkills()
    expect(chat.loadSkills()).toStrictEqual(reload)
    rec.last.receive({ id: rec.last.lastFrame().id, error: { message: 'catalog down' } })
    await reload
    expect(chat.skills.value.map((s) => s.slug)).toEqual(['a'])
    expect(chat.skillsLoading.value).toBe(false)
    expect(console.warn).toHaveBeenCalledWith('commands.catalog 拉取失败（保留旧 skills 快照）:', expect.any(Error))
  })
})

describe('useGatewayChat reconnect', () => {
  it('retries a dropped connection after 1, 2, 5, 10 and 30 s, one step per failure, and starts over after 10 s open', async () => {
    const { rec } = await connected()
    rec.last.drop()
    const waits: number[] = []
    for (let failure = 0; failure < 6; failure += 1) {
      const before = rec.sockets.length
      let waited = 0
      while (rec.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(500)
        waited += 500
        if (waited > 60000) throw new Error('no retry')
      }
      waits.push(waited)
      // The attempt fails the way a refused socket does: an error, then its close.
      rec.last.fail()
      rec.last.drop()
      await flush()
    }
    expect(waits).toEqual([1000, 2000, 5000, 10000, 30000, 30000])
    expect(console.warn).toHaveBeenCalledWith('reconnect attempt failed:', expect.any(Error))

    await vi.advanceTimersByTimeAsync(30000)
    await acceptSocket(rec.last)
    await vi.advanceTimersByTimeAsync(STABLE_CONNECTION_MS)
    rec.last.drop()
    const before = rec.sockets.length
    await vi.advanceTimersByTimeAsync(999)
    expect(rec.sockets).toHaveLength(before)
    await vi.advanceTimersByTimeAsync(1)
    expect(rec.sockets).toHaveLength(before + 1)
  })

  it('backs off from a gateway that drops every socket 300 ms after it opened: a few sessions a minute, not one a second', async () => {
    const { rec } = await connected()
    const start = Date.now()
    const waits: number[] = []
    let droppedAt = 0
    const dropSoon = async () => {
      await vi.advanceTimersByTimeAsync(300)
      rec.last.drop()
      droppedAt = Date.now()
    }
    await dropSoon()
    let seen = rec.sockets.length
    while (Date.now() - start < 60_000) {
      await vi.advanceTimersByTimeAsync(100)
      if (rec.sockets.length === seen) continue
      seen = rec.sockets.length
      waits.push(Date.now() - droppedAt)
      await acceptSocket(rec.last)
      await dropSoon()
    }
    expect(waits).toEqual([1000, 2000, 5000, 10000, 30000])
    const created = rec.sockets.flatMap((s) => s.frames).filter((f) => f.method === 'session.create')
    expect(created).toHaveLength(6)
  })

  it('sends the same token again in loopback mode and mints a new ticket in gated mode', async () => {
    for (const mode of ['loopback', 'gated'] as const) {
      tickets = 0
      const { rec } = await connected({ mode })
      rec.last.drop()
      await vi.advanceTimersByTimeAsync(1000)
      expect(rec.sockets.map((s) => new URL(s.url).search)).toEqual(
        mode === 'gated' ? ['?ticket=tk_1', '?ticket=tk_2'] : ['?token=serve-token', '?token=serve-token'],
      )
    }
  })

  it('resumes the stored session after reconnecting, under the profile', async () => {
    const { rec, chat } = await connected({ profile: 'acme' })
    rec.last.drop()
    await vi.advanceTimersByTimeAsync(1000)
    await acceptSocket(rec.last)
    expect(rec.last.lastFrame()).toMatchObject({
      method: 'session.resume',
      params: { session_id: 'sess_1', omit_messages: true, profile: 'acme' },
    })
    rec.last.answer('session.resume', { session_id: 'live-resumed', status: 'idle' })
    await flush()
    expect(chat.sessionId.value).toBe('live-resumed')
    expect(chat.storedSessionId.value).toBe('sess_1')
  })

  it('stays on the fresh session when the resume fails', async () => {
    const { rec, chat } = await connected()
    rec.last.drop()
    await vi.advanceTimersByTimeAsync(1000)
    await acceptSocket(rec.last)
    rec.last.answer('session.resume', {})
    await flush()
    expect(console.warn).toHaveBeenCalledWith('reconnect resume failed, staying on fresh session:', expect.any(Error))
    expect(chat.sessionId.value).toBe('live-2')
    expect(chat.storedSessionId.value).toBe('sess_2')
  })

  it('hands the resume to a registered resumer', async () => {
    const { rec, chat } = await connected()
    const resumer = vi.fn(async () => {})
    chat.hooks.resumer = resumer
    rec.last.drop()
    await vi.advanceTimersByTimeAsync(1000)
    await acceptSocket(rec.last)
    expect(resumer).toHaveBeenCalledWith('sess_1', { keepScreen: true })
  })

  it('reconnect() tries at once, and does nothing while open or before any connect', async () => {
    const fresh = setup()
    await fresh.chat.reconnect()
    expect(fresh.rec.sockets).toHaveLength(0)

    const { rec, chat } = await connected()
    await chat.reconnect()
    expect(rec.sockets).toHaveLength(1)
    chat.client.close()
    void chat.reconnect()
    await flush()
    expect(rec.sockets).toHaveLength(2)
  })

  it('schedules nothing after disconnect(), and cancels a retry already waiting', async () => {
    const { rec, chat } = await connected()
    chat.disconnect()
    expect(chat.state.value).toBe('closed')
    await vi.advanceTimersByTimeAsync(120000)
    expect(rec.sockets).toHaveLength(1)

    const other = await connected()
    other.rec.last.drop()
    await vi.advanceTimersByTimeAsync(500)
    other.chat.disconnect()
    await vi.advanceTimersByTimeAsync(120000)
    expect(other.rec.sockets).toHaveLength(1)
  })

  it('does not open a socket when disconnect() comes while the ticket is being minted', async () => {
    let release!: (v: unknown) => void
    bridge.on('mint_ws_ticket', () => new Promise((r) => (release = r)))
    const { rec, chat } = setup()
    const done = chat.connect(GATEWAY, 'access', { mode: 'gated' })
    await flush()
    chat.disconnect()
    release({ ticket: 'tk_late' })
    await expect(done).rejects.toThrow('WebSocket closed')
    expect(rec.sockets).toHaveLength(0)
  })
})

describe('parseSkillCatalog', () => {
  it.each([
    ['not an object', 'nope', null],
    ['a list', [], null],
    ['skills given as a list', { pairs: [['a', 'A']], skills: ['a'] }, []],
    [
      'a key without "/"',
      {
        pairs: [
          ['b', 'B'],
          ['/a', 'A'],
        ],
        skills: { b: 1, '/a': 1 },
      },
      ['a', 'b'],
    ],
  ])('%s', (_name, answer, slugs) => {
    const parsed = parseSkillCatalog(answer)
    expect(parsed === null ? null : parsed.map((s) => s.slug)).toEqual(slugs)
  })
})
