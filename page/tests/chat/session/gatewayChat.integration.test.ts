// The chat store against the fake gateway's real socket (Node has no global WebSocket: `ws` stands in).
import { request as httpRequest } from 'node:http'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import WebSocket from 'ws'
import { GatewayRpcClient, type RpcSocket } from '../../../src/chat/connection/rpcClient'
import { createGatewayChat, type GatewayChat } from '../../../src/chat/session/useGatewayChat'
import { startFakeGateway, type FakeGateway } from '../../../../fakes/src/index.mjs'
import { installFakeBridge, removeFakeBridge } from '../../fakeBridge'

const ACCESS_TOKEN = 'gw-access-zhangwei'
const SERVE_TOKEN = 'serve-token-local'

function post(base: string, path: string, body: unknown, headers: Record<string, string> = {}) {
  return new Promise<{ status: number; json: unknown }>((resolve, reject) => {
    const req = httpRequest(
      new URL(path, base),
      { method: 'POST', headers: { 'content-type': 'application/json', ...headers } },
      (res) => {
        let text = ''
        res.setEncoding('utf8')
        res.on('data', (chunk: string) => (text += chunk))
        res.on('end', () => resolve({ status: res.statusCode ?? 0, json: text ? JSON.parse(text) : null }))
      },
    )
    req.on('error', reject)
    req.end(body === undefined ? undefined : JSON.stringify(body))
  })
}

async function startGateway(authRequired: boolean): Promise<FakeGateway> {
  return startFakeGateway({
    scenario: {
      gateway: {
        serveToken: SERVE_TOKEN,
        authRequired,
        users: [{ username: 'zhang.wei', password: 'pw', accessToken: ACCESS_TOKEN }],
        catalog: {
          pairs: [
            ['/lead-brief', '线索简报'],
            ['/cold-mail', '开发信'],
          ],
          skills: { '/lead-brief': {}, '/cold-mail': {} },
        },
        defaultTurn: [
          { type: 'message.delta', payload: { text: '收到。' } },
          { type: 'message.complete', payload: {} },
        ],
      },
    },
  })
}

function newChat(): GatewayChat {
  const client = new GatewayRpcClient({
    socketFactory: (url) => new WebSocket(url) as unknown as RpcSocket,
    connectTimeoutMs: 5000,
  })
  return effectScope(true).run(() => createGatewayChat(client))!
}

function get(base: string, path: string, headers: Record<string, string>) {
  return new Promise<{ status: number; text: string }>((resolve, reject) => {
    const req = httpRequest(new URL(path, base), { method: 'GET', headers }, (res) => {
      let text = ''
      res.setEncoding('utf8')
      res.on('data', (chunk: string) => (text += chunk))
      res.on('end', () => resolve({ status: res.statusCode ?? 0, text }))
    })
    req.on('error', reject)
    req.end()
  })
}

/** The native ticket and history commands, played against the fake gateway over HTTP. */
function bridgeMintingFrom(gateway: FakeGateway) {
  return installFakeBridge({
    mint_ws_ticket: async (args) => {
      const answer = await post(gateway.url, '/api/auth/ws-ticket', undefined, {
        authorization: `Bearer ${String(args.accessToken)}`,
      })
      if (answer.status !== 200) throw { __reject: `ws-ticket failed: HTTP ${answer.status}` }
      return answer.json
    },
    fetch_session_messages: async (args) => {
      const token = String(args.sessionToken)
      const headers: Record<string, string> =
        args.mode === 'gated' ? { authorization: `Bearer ${token}` } : { 'x-korvel-session-token': token }
      const path = `/api/sessions/${String(args.sessionId)}/messages?limit=${String(args.limit)}&offset=${String(args.offset)}&order=latest`
      const answer = await get(gateway.url, path, headers)
      if (answer.status !== 200) throw { __reject: `korvel ${path} failed: HTTP ${answer.status}` }
      return answer.text
    },
  })
}

async function until(check: () => boolean, what: string, ms = 5000) {
  const end = Date.now() + ms
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 10))
  }
}

const chats: GatewayChat[] = []
afterEach(() => {
  for (const chat of chats.splice(0)) chat.disconnect()
  removeFakeBridge()
})

describe('chat store against the fake gateway, loopback', () => {
  let gateway: FakeGateway
  beforeAll(async () => {
    gateway = await startGateway(false)
  })
  afterAll(() => gateway.close())

  it('connects with the serve token, creates the session and loads the skills', async () => {
    bridgeMintingFrom(gateway)
    const chat = newChat()
    chats.push(chat)
    await chat.connect(gateway.url, SERVE_TOKEN)
    expect(chat.state.value).toBe('open')
    expect(chat.sessionId.value).toMatch(/^live-\d+$/)
    expect(chat.storedSessionId.value).toMatch(/^sess_\d{4}$/)
    await until(() => chat.skills.value.length === 2, 'the skill catalogue')
    expect(chat.skills.value.map((s) => s.slug)).toEqual(['cold-mail', 'lead-brief'])
    const inbound = gateway.frames.filter((f) => f.direction === 'in').map((f) => f.frame?.method)
    expect(inbound.slice(0, 3)).toEqual(['client.capabilities', 'session.create', 'commands.catalog'])
  })

  it('ignores garbage frames and keeps working', async () => {
    bridgeMintingFrom(gateway)
    const chat = newChat()
    chats.push(chat)
    await chat.connect(gateway.url, SERVE_TOKEN)
    const events: unknown[] = []
    chat.client.onAny((e) => events.push(e.type))
    for (const text of [
      '{"jsonrpc":',
      'hello',
      '[1,2]',
      '{"id":"r999","result":1}',
      '{"method":"event","params":{}}',
    ]) {
      await post(gateway.url, '/__fake/ws/raw', { text })
    }
    await post(gateway.url, '/__fake/ws/send', {
      jsonrpc: '2.0',
      method: 'event',
      params: { type: 'tool.progress', payload: {} },
    })
    await until(() => events.length === 1, 'the event after the garbage')
    expect(events).toEqual(['tool.progress'])
    await expect(chat.client.request('session.interrupt', { session_id: chat.sessionId.value })).resolves.toEqual({})
    expect(chat.state.value).toBe('open')
  })

  it('streams a reply, and after a drop reconnects with the same token and shows the stored session again', async () => {
    bridgeMintingFrom(gateway)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const chat = newChat()
    chats.push(chat)
    await chat.connect(gateway.url, SERVE_TOKEN)
    const stored = chat.storedSessionId.value
    const live = chat.sessionId.value
    await chat.send('你好')
    await until(() => chat.messages.value.length === 2 && chat.draftingId.value === null, 'the reply')
    expect(chat.messages.value[1]?.content).toBe('收到。')

    const upgradesBefore = gateway.log.filter((l) => l.path === '/api/ws').length
    await post(gateway.url, '/__fake/ws/close', { code: 1001 })
    await until(() => chat.state.value === 'closed', 'the drop')
    await until(
      () => chat.state.value === 'open' && chat.currentStoredId.value === stored && chat.sessionId.value !== live,
      'the resumed session',
      4000,
    )
    const upgrades = gateway.log.filter((l) => l.path === '/api/ws').slice(upgradesBefore)
    expect(upgrades.map((l) => l.query)).toEqual([{ token: SERVE_TOKEN }])
    const resume = gateway.frames.filter((f) => f.frame?.method === 'session.resume').at(-1)
    expect(resume?.frame?.params).toEqual({ session_id: stored, omit_messages: true })
    expect(chat.messages.value.map((m) => [m.role, m.content])).toEqual([
      ['user', '你好'],
      ['assistant', '收到。'],
    ])
  })
})

describe('chat store against the fake gateway, gated', () => {
  let gateway: FakeGateway
  beforeAll(async () => {
    gateway = await startGateway(true)
  })
  afterAll(() => gateway.close())

  it('refuses the serve token on the socket', async () => {
    bridgeMintingFrom(gateway)
    const chat = newChat()
    chats.push(chat)
    await expect(chat.connect(gateway.url, SERVE_TOKEN)).rejects.toThrow('WebSocket connection failed')
    expect(chat.getApiAuth()).toBeNull()
  })

  it('reports a ticket the gateway will not mint', async () => {
    bridgeMintingFrom(gateway)
    const chat = newChat()
    chats.push(chat)
    await expect(chat.connect(gateway.url, 'expired', { mode: 'gated' })).rejects.toThrow(
      'ws-ticket mint 失败（gated 登录态失效？）: ws-ticket failed: HTTP 401',
    )
  })

  it('connects with a minted ticket and mints a fresh one to reconnect', async () => {
    bridgeMintingFrom(gateway)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const chat = newChat()
    chats.push(chat)
    const upgradesBefore = gateway.log.filter((l) => l.path === '/api/ws').length
    await chat.connect(gateway.url, ACCESS_TOKEN, { mode: 'gated', profile: 'acme' })
    expect(chat.sessionId.value).toMatch(/^live-/)
    const created = gateway.frames.filter((f) => f.frame?.method === 'session.create').at(-1)
    expect(created?.frame?.params).toEqual({ profile: 'acme' })

    await post(gateway.url, '/__fake/ws/close', {})
    await until(() => chat.state.value === 'closed', 'the drop')
    await until(() => chat.state.value === 'open', 'the reconnect', 4000)
    const upgrades = gateway.log.filter((l) => l.path === '/api/ws').slice(upgradesBefore)
    expect(upgrades.map((l) => Object.keys(l.query))).toEqual([['ticket'], ['ticket']])
    expect(upgrades[0]?.query.ticket).not.toBe(upgrades[1]?.query.ticket)
    expect(chat.getApiAuth()).toEqual({ gatewayUrl: gateway.url, token: ACCESS_TOKEN, mode: 'gated', profile: 'acme' })
  })
})
