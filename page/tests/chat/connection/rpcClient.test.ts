import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildSocketUrl, GatewayRpcClient, type ConnectionState } from '../../../src/chat/connection/rpcClient'
import { socketRecorder } from '../fakeSocket'

const URL_A = 'ws://127.0.0.1:9119/api/ws?token=t'

function setup() {
  const rec = socketRecorder()
  const client = new GatewayRpcClient({ socketFactory: rec.factory })
  const states: ConnectionState[] = []
  client.onState((s) => states.push(s))
  return { rec, client, states }
}

async function openClient() {
  const ctx = setup()
  const connected = ctx.client.connect(URL_A)
  ctx.rec.last.open()
  await connected
  return ctx
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
})

describe('GatewayRpcClient connection', () => {
  it('moves idle → connecting → open, telling listeners only of real changes', async () => {
    const { rec, client, states } = setup()
    expect(client.connectionState).toBe('idle')
    const first = client.connect(URL_A)
    const joined = client.connect('ws://elsewhere/api/ws')
    expect(joined).toBe(first)
    expect(rec.sockets).toHaveLength(1)
    expect(rec.last.url).toBe(URL_A)
    rec.last.open()
    await first
    await client.connect('ws://elsewhere/api/ws')
    expect(rec.sockets).toHaveLength(1)
    expect(states).toEqual(['idle', 'connecting', 'open'])
  })

  it('sends client.capabilities as the first frame even when it is never answered', async () => {
    const { rec, client } = await openClient()
    expect(rec.last.frames).toEqual([
      { jsonrpc: '2.0', id: 'r1', method: 'client.capabilities', params: { server_requests: true } },
    ])
    void client.request('session.create').catch(() => {})
    expect(rec.last.frames[1]).toMatchObject({ id: 'r2', method: 'session.create', params: {} })
  })

  it('logs a failed capabilities request and stays open', async () => {
    const { rec, client } = await openClient()
    rec.last.receive({ id: 'r1', error: { code: -32601, message: 'nope' } })
    await vi.runAllTicks()
    await Promise.resolve()
    expect(console.warn).toHaveBeenCalledWith('client.capabilities failed（HITL 可能不可用）:', expect.any(Error))
    expect(client.connectionState).toBe('open')
  })

  it('fails on a socket error; the socket stays current so its close still sets closed', async () => {
    const { rec, client, states } = setup()
    const connected = client.connect(URL_A)
    rec.last.fail()
    await expect(connected).rejects.toThrow('WebSocket connection failed')
    expect(client.connectionState).toBe('error')
    rec.last.drop()
    expect(states).toEqual(['idle', 'connecting', 'error', 'closed'])
  })

  it('gives up after 15 s without an open event and ignores that socket afterwards', async () => {
    const { rec, client, states } = setup()
    const connected = client.connect(URL_A)
    const outcome = expect(connected).rejects.toThrow('WebSocket connection failed')
    vi.advanceTimersByTime(14999)
    expect(client.connectionState).toBe('connecting')
    vi.advanceTimersByTime(1)
    await outcome
    const stale = rec.last
    expect(stale.closeCalls).toBe(1)
    stale.open()
    stale.drop()
    expect(states).toEqual(['idle', 'connecting', 'error'])
  })

  it.each([
    [
      'the socket closes before it opened',
      (c: GatewayRpcClient, s: ReturnType<typeof socketRecorder>) => s.last.drop(),
      'WebSocket connection failed',
    ],
    ['close() is called while connecting', (c: GatewayRpcClient) => c.close(), 'WebSocket closed'],
  ])('settles the attempt when %s', async (_name, act, message) => {
    const { rec, client } = setup()
    const connected = client.connect(URL_A)
    act(client, rec)
    await expect(connected).rejects.toThrow(message)
    expect(client.connectionState).toBe('closed')
    // A new attempt is not blocked by the one that ended.
    const again = client.connect(URL_A)
    rec.last.open()
    await again
    expect(rec.sockets).toHaveLength(2)
  })

  it('rejects pending requests with "WebSocket closed" when the socket drops or close() is called', async () => {
    for (const end of ['drop', 'close'] as const) {
      const { rec, client, states } = await openClient()
      const pending = client.request('prompt.submit', { text: 'hi' })
      if (end === 'drop') rec.last.drop()
      else client.close()
      await expect(pending).rejects.toThrow('WebSocket closed')
      expect(states.at(-1)).toBe('closed')
      await expect(client.request('x')).rejects.toThrow('gateway not connected')
    }
  })

  it('takes its id prefix from the options and keeps defaults for options given as undefined', async () => {
    const rec = socketRecorder()
    const client = new GatewayRpcClient({
      socketFactory: rec.factory,
      requestIdPrefix: 'q',
      connectTimeoutMs: undefined,
    })
    const failed = expect(client.connect(URL_A)).rejects.toThrow('WebSocket connection failed')
    vi.advanceTimersByTime(15000)
    await failed
    const again = client.connect(URL_A)
    rec.last.open()
    await again
    expect(rec.last.lastFrame().id).toBe('q1')
  })

  it('close() without a socket does nothing', () => {
    const { client, states } = setup()
    client.close()
    expect(states).toEqual(['idle'])
  })

  it('keeps counting request ids across reconnects and neutralises the replaced socket', async () => {
    const { rec, client } = await openClient()
    const early = client.request('a')
    for (let i = 0; i < 4; i += 1) void client.request('filler').catch(() => {})
    void client.request('sixth').catch(() => {})
    expect(rec.last.lastFrame().id).toBe('r7')
    const old = rec.last
    old.drop()
    await expect(early).rejects.toThrow('WebSocket closed')

    const again = client.connect(URL_A)
    rec.last.open()
    await again
    expect(rec.last.frames[0]).toMatchObject({ id: 'r8', method: 'client.capabilities' })
    const next = client.request<string>('b')
    expect(rec.last.lastFrame().id).toBe('r9')

    // Late events of the old socket touch nothing: no answer, no state change, no server request.
    const states: ConnectionState[] = []
    client.onState((s) => states.push(s))
    old.receive({ id: 'r9', result: 'from old socket' })
    old.receive({ id: 1, method: 'approval', params: {} })
    old.drop()
    expect(states).toEqual(['open'])
    expect(old.sent.filter((f) => f.includes('"error"'))).toEqual([])
    rec.last.receive({ id: 'r9', result: 'fresh' })
    await expect(next).resolves.toBe('fresh')
  })
})

describe('GatewayRpcClient requests', () => {
  it('rejects without an open socket, and on an already aborted signal without using an id', async () => {
    const { client } = setup()
    await expect(client.request('x')).rejects.toThrow('gateway not connected')
    const { rec, client: open } = await openClient()
    const aborted = AbortSignal.abort()
    await expect(open.request('x', {}, 1000, aborted)).rejects.toMatchObject({ name: 'AbortError', message: 'Aborted' })
    void open.request('y').catch(() => {})
    expect(rec.last.lastFrame().id).toBe('r2')
  })

  it('times out after the given time, sends nothing more and ignores the late answer', async () => {
    const { rec, client } = await openClient()
    const pending = client.request('session.create', {}, 5000)
    const outcome = expect(pending).rejects.toThrow('request timed out: session.create')
    vi.advanceTimersByTime(5000)
    await outcome
    expect(rec.last.sent).toHaveLength(2)
    rec.last.receive({ id: 'r2', result: {} })
  })

  it('uses 120 s as the default time-out', async () => {
    const { client } = await openClient()
    const pending = client.request('slow')
    let settled = false
    pending.catch(() => (settled = true))
    vi.advanceTimersByTime(119999)
    await Promise.resolve()
    expect(settled).toBe(false)
    vi.advanceTimersByTime(1)
    await expect(pending).rejects.toThrow('request timed out: slow')
  })

  it('aborts quietly: an AbortError, nothing sent, a later answer ignored', async () => {
    const { rec, client } = await openClient()
    const controller = new AbortController()
    const pending = client.request('prompt.submit', { text: 'x' }, 120000, controller.signal)
    controller.abort()
    await expect(pending).rejects.toMatchObject({ name: 'AbortError', message: 'Aborted' })
    expect(rec.last.sent).toHaveLength(2)
    rec.last.receive({ id: 'r2', result: {} })
  })

  it.each([
    ['a result', { result: { ok: 1 } }, { resolves: { ok: 1 } }],
    ['an error with a message', { error: { code: -32000, message: 'session busy' } }, { rejects: 'session busy' }],
    ['an error with an empty message', { error: { code: -32000, message: '' } }, { rejects: 'Korvel RPC failed' }],
    ['an error without a message', { error: { code: 1 } }, { rejects: 'Korvel RPC failed' }],
  ])('settles on a response with %s', async (_name, body, expected) => {
    const { rec, client } = await openClient()
    const pending = client.request('m')
    rec.last.receive({ jsonrpc: '2.0', id: 'r2', ...body })
    if ('resolves' in expected) await expect(pending).resolves.toEqual(expected.resolves)
    else await expect(pending).rejects.toThrow(expected.rejects)
  })

  it('rejects with the send error and forgets the entry', async () => {
    const { rec, client } = await openClient()
    rec.last.failSend = new Error('socket buffer full')
    await expect(client.request('m')).rejects.toThrow('socket buffer full')
  })

  it('ignores frames that do not parse, responses to unknown ids and numeric look-alikes', async () => {
    const { rec, client } = await openClient()
    const pending = client.request<string>('m')
    rec.last.receive('{not json')
    rec.last.receive('null')
    rec.last.receive({ id: 'r99', result: 'unknown' })
    rec.last.receive({ id: 2, result: 'numeric' })
    rec.last.receive({ id: 'r2', result: 'right' })
    await expect(pending).resolves.toBe('right')
  })
})

describe('GatewayRpcClient server requests', () => {
  it('hands a request to its handler with the id as text and params defaulting to {}', async () => {
    const { rec, client } = await openClient()
    const seen: unknown[] = []
    client.onServerRequest('sudo', (req) => {
      seen.push(req)
      client.respond(req.id, { value: 'pw' })
    })
    rec.last.receive({ jsonrpc: '2.0', id: 5, method: 'sudo' })
    expect(seen).toEqual([{ id: '5', method: 'sudo', params: {} }])
    expect(rec.last.lastFrame()).toEqual({ jsonrpc: '2.0', id: '5', result: { value: 'pw' } })
  })

  it('answers -32601 for a method without a handler and ignores one without an id', async () => {
    const { rec, client } = await openClient()
    rec.last.receive({ id: 'srv-1', method: 'teleport', params: {} })
    expect(rec.last.lastFrame()).toEqual({
      jsonrpc: '2.0',
      id: 'srv-1',
      error: { code: -32601, message: 'method not supported by quon desktop: teleport' },
    })
    const sent = rec.last.sent.length
    rec.last.receive({ method: 'teleport', params: {} })
    rec.last.receive({ id: null, method: 'teleport' })
    expect(rec.last.sent).toHaveLength(sent)
    client.respondError('x', -32602, 'invalid sudo payload')
    expect(rec.last.lastFrame()).toEqual({
      jsonrpc: '2.0',
      id: 'x',
      error: { code: -32602, message: 'invalid sudo payload' },
    })
  })

  it('keeps one handler per method; a stale unregister leaves the newer handler in place', async () => {
    const { rec, client } = await openClient()
    const calls: string[] = []
    const offFirst = client.onServerRequest('approval', () => void calls.push('first'))
    const offSecond = client.onServerRequest('approval', () => void calls.push('second'))
    offFirst()
    client.dispatchServerRequest({ id: 'a', method: 'approval', params: {} })
    offSecond()
    client.dispatchServerRequest({ id: 'b', method: 'approval', params: {} })
    expect(calls).toEqual(['second'])
    expect(rec.last.lastFrame()).toMatchObject({ id: 'b', error: { code: -32601 } })
  })

  it('logs a failure to answer and sends nothing without a socket', async () => {
    const { rec, client } = await openClient()
    rec.last.failSend = new Error('gone')
    client.respond('a', {})
    expect(console.warn).toHaveBeenCalledWith('server request response failed:', expect.any(Error))
    client.close()
    rec.last.failSend = null
    client.respond('b', {})
    expect(rec.last.sent.some((f) => f.includes('"b"'))).toBe(false)
  })
})

describe('GatewayRpcClient events', () => {
  it('calls the handlers of the type in registration order, then those for every type', async () => {
    const { rec, client } = await openClient()
    const calls: string[] = []
    client.onAny((e) => void calls.push(`any:${e.type}`))
    client.on('message.delta', (e) => void calls.push(`delta1:${(e.payload as { text: string }).text}`))
    const off = client.on('message.delta', () => void calls.push('delta2'))
    client.on('message.complete', () => void calls.push('complete'))
    rec.last.receive({ method: 'event', params: { type: 'message.delta', session_id: 's', payload: { text: '你好' } } })
    off()
    rec.last.receive({ method: 'event', params: { type: 'message.delta', payload: { text: '!' } } })
    expect(calls).toEqual(['delta1:你好', 'delta2', 'any:message.delta', 'delta1:!', 'any:message.delta'])
  })

  it('ignores events without a type and notifications of other methods', async () => {
    const { rec, client } = await openClient()
    const handler = vi.fn()
    client.onEvent(handler)
    rec.last.receive({ method: 'event', params: { payload: {} } })
    rec.last.receive({ method: 'event' })
    rec.last.receive({ method: 'progress', params: { type: 'message.delta' } })
    expect(handler).not.toHaveBeenCalled()
  })

  it('keeps calling the other handlers when one throws', async () => {
    const { rec, client } = await openClient()
    const later = vi.fn()
    client.on('tool.start', () => {
      throw new Error('broken view')
    })
    client.on('tool.start', later)
    rec.last.receive({ method: 'event', params: { type: 'tool.start', payload: {} } })
    expect(later).toHaveBeenCalledOnce()
  })
})

describe('buildSocketUrl', () => {
  it.each([
    [
      { protocol: 'https:', host: 'gw.example.com:8443', path: '/api/ws', query: { token: 'a b&c' } },
      'wss://gw.example.com:8443/api/ws?token=a+b%26c',
    ],
    [{ protocol: 'wss:', host: 'gw', path: 'api/ws', query: { ticket: 'tk_1' } }, 'wss://gw/api/ws?ticket=tk_1'],
    [{ protocol: 'http:', host: '127.0.0.1:9119', path: '/api/ws' }, 'ws://127.0.0.1:9119/api/ws'],
    [{ protocol: 'ftp:', host: 'h', basePath: 'base/', path: '/api/ws' }, 'ws://h/base/api/ws'],
  ])('%o → %s', (parts, expected) => {
    expect(buildSocketUrl(parts)).toBe(expected)
  })
})
