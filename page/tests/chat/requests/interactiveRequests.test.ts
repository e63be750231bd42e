import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import type { ToolProgress } from '../../../src/chat/requests/requestRecords'
import { useHitlRequests, type HitlRequests } from '../../../src/chat/requests/useHitlRequests'
import { installFakeBridge, removeFakeBridge } from '../../fakeBridge'
import {
  acceptSocket,
  answerTo,
  connectedChat,
  event,
  flush,
  resetCounters,
  sentSince,
  serverRequest,
} from '../chatHarness'

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  resetCounters()
  installFakeBridge({ fetch_session_messages: () => JSON.stringify({ session_id: 's', messages: [] }) })
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeBridge()
})

type Chat = Awaited<ReturnType<typeof connectedChat>>

/** Every card the store raised, by kind, and every cancellation. */
function listen(chat: Chat['chat']) {
  const raised: { kind: string; request: unknown }[] = []
  const cancelled: string[] = []
  chat.onApproval((r) => raised.push({ kind: 'approval', request: r }))
  chat.onClarify((r) => raised.push({ kind: 'clarify', request: r }))
  chat.onSudo((r) => raised.push({ kind: 'sudo', request: r }))
  chat.onSecret((r) => raised.push({ kind: 'secret', request: r }))
  chat.onServerRequestCancelled((id) => cancelled.push(id))
  return { raised, cancelled }
}

describe('each request kind, as an event and as a server request', () => {
  const cases = [
    {
      name: 'approval by event',
      raise: (s: Chat['socket']) => event(s, 'approval.request', { request_id: 'a1', command: 'rm -rf x' }),
      card: { kind: 'approval', request: { request_id: 'a1', command: 'rm -rf x', pattern_key: '', description: '' } },
      answer: (c: Chat['chat']) => c.sendApprovalRespond('once', 'a1'),
      gatewayAnswer: { resolved: 1 },
      sent: {
        method: 'approval.respond',
        params: { session_id: 'live-1', request_id: 'a1', choice: 'once', all: false },
      },
      result: { resolved: 1 },
    },
    {
      name: 'approval as a server request',
      raise: (s: Chat['socket']) => serverRequest(s, 7, 'approval', { command: 'rm -rf x', request_id: 'a2' }),
      card: { kind: 'approval', request: { request_id: 'a2', command: 'rm -rf x', pattern_key: '', description: '' } },
      answer: (c: Chat['chat']) => c.sendApprovalRespond('session', 'a2'),
      reply: { id: '7', result: { choice: 'session' } },
      result: { resolved: 1 },
    },
    {
      name: 'approval as a server request without its own id, answered on the JSON-RPC id',
      raise: (s: Chat['socket']) => serverRequest(s, 'srv-1', 'approval', { command: 'ls' }),
      card: { kind: 'approval', request: { request_id: 'srv-1', command: 'ls', pattern_key: '', description: '' } },
      answer: (c: Chat['chat']) => c.sendApprovalRespond('deny', 'srv-1'),
      reply: { id: 'srv-1', result: { choice: 'deny' } },
      result: { resolved: 1 },
    },
    {
      name: 'clarify by event',
      raise: (s: Chat['socket']) =>
        event(s, 'clarify.request', { request_id: 'c1', question: '哪个市场？', choices: ['越南', 7] }),
      card: {
        kind: 'clarify',
        request: {
          request_id: 'c1',
          questions: [],
          question: '哪个市场？',
          choices: ['越南'],
          multi_select: false,
          answers: {},
        },
      },
      answer: (c: Chat['chat']) => c.sendClarifyRespond('c1', '越南'),
      gatewayAnswer: { status: 'ok', remaining: [] },
      sent: { method: 'clarify.respond', params: { request_id: 'c1', answer: '越南' } },
      result: { status: 'ok', remaining: [] },
    },
    {
      name: 'clarify as a server request with one question id',
      raise: (s: Chat['socket']) =>
        serverRequest(s, 3, 'clarify', { questions: [{ qid: 'q1', question: 'Q', multi_select: 'yes' }] }),
      card: {
        kind: 'clarify',
        request: {
          request_id: '3',
          questions: [{ qid: 'q1', question: 'Q', choices: [], multi_select: false }],
          question: '',
          choices: [],
          multi_select: false,
          answers: {},
        },
      },
      answer: (c: Chat['chat']) => c.sendClarifyRespond('3', ['a', 'b']),
      reply: { id: '3', result: { answers: { q1: ['a', 'b'] } } },
      result: { status: 'ok' },
    },
    {
      name: 'clarify as a server request with a single question and no question id, answered with {}',
      raise: (s: Chat['socket']) => serverRequest(s, 4, 'clarify', { question: '继续吗？', choices: ['是', '否'] }),
      card: {
        kind: 'clarify',
        request: {
          request_id: '4',
          questions: [],
          question: '继续吗？',
          choices: ['是', '否'],
          multi_select: false,
          answers: {},
        },
      },
      answer: (c: Chat['chat']) => c.sendClarifyRespond('4', '是'),
      reply: { id: '4', result: {} },
      result: { status: 'ok' },
    },
    {
      name: 'sudo by event',
      raise: (s: Chat['socket']) => event(s, 'sudo.request', { request_id: 'su1' }),
      card: { kind: 'sudo', request: { request_id: 'su1' } },
      answer: (c: Chat['chat']) => c.sendSudoRespond('su1', 'pw'),
      gatewayAnswer: { status: 'ok' },
      sent: { method: 'sudo.respond', params: { request_id: 'su1', password: 'pw' } },
      result: { status: 'ok' },
    },
    {
      name: 'sudo as a server request',
      raise: (s: Chat['socket']) => serverRequest(s, 'x9', 'sudo'),
      card: { kind: 'sudo', request: { request_id: 'x9' } },
      answer: (c: Chat['chat']) => c.sendSudoRespond('x9', 'pw'),
      reply: { id: 'x9', result: { value: 'pw' } },
      result: { status: 'ok' },
    },
    {
      name: 'secret by event',
      raise: (s: Chat['socket']) =>
        event(s, 'secret.request', { request_id: 'se1', prompt: 'Key?', env_var: 'API_KEY', metadata: [1] }),
      card: { kind: 'secret', request: { request_id: 'se1', prompt: 'Key?', env_var: 'API_KEY', metadata: null } },
      answer: (c: Chat['chat']) => c.sendSecretRespond('se1', 'v'),
      gatewayAnswer: { status: 'expired' },
      sent: { method: 'secret.respond', params: { request_id: 'se1', value: 'v' } },
      result: { status: 'expired' },
    },
    {
      name: 'secret as a server request',
      raise: (s: Chat['socket']) =>
        serverRequest(s, 12, 'secret', { prompt: 'Key?', env_var: 'API_KEY', metadata: { docs: 'u' } }),
      card: {
        kind: 'secret',
        request: { request_id: '12', prompt: 'Key?', env_var: 'API_KEY', metadata: { docs: 'u' } },
      },
      answer: (c: Chat['chat']) => c.sendSecretRespond('12', 'v'),
      reply: { id: '12', result: { value: 'v' } },
      result: { status: 'ok' },
    },
  ]

  it.each(cases)('$name', async ({ raise, card, answer, gatewayAnswer, sent, reply, result }) => {
    const c = await connectedChat()
    const { raised } = listen(c.chat)
    raise(c.socket)
    expect(raised).toEqual([card])
    const before = c.socket.frames.length
    const answered = answer(c.chat)
    await flush()
    if (sent) {
      expect(sentSince(c.socket, before)).toEqual([{ jsonrpc: '2.0', id: expect.any(String), ...sent }])
      c.socket.answer(sent.method, gatewayAnswer)
    } else {
      expect(sentSince(c.socket, before)).toEqual([{ jsonrpc: '2.0', ...reply }])
    }
    await expect(answered).resolves.toEqual(result)
  })

  it.each([
    ['approval', { description: 'no command' }, 'invalid approval payload'],
    ['clarify', { choices: ['a'] }, 'invalid clarify payload'],
    ['sudo', {}, 'invalid sudo payload'],
    ['secret', { prompt: 'only a prompt' }, 'invalid secret payload'],
  ])('an invalid %s server request is refused with -32602 and raises no card', async (method, params, message) => {
    const c = await connectedChat()
    const { raised } = listen(c.chat)
    serverRequest(c.socket, method === 'sudo' ? '' : 5, method, params)
    expect(raised).toEqual([])
    expect(c.socket.lastFrame()).toEqual({
      jsonrpc: '2.0',
      id: method === 'sudo' ? '' : '5',
      error: { code: -32602, message },
    })
  })

  it('ignores invalid events', async () => {
    const c = await connectedChat()
    const { raised } = listen(c.chat)
    event(c.socket, 'approval.request', { request_id: 'a' })
    event(c.socket, 'clarify.request', { question: 'no id' })
    event(c.socket, 'sudo.request', { request_id: '' })
    event(c.socket, 'secret.request', { request_id: 's', env_var: 'X' })
    expect(raised).toEqual([])
  })
})

describe('answers that settle open server requests', () => {
  it('approves every open approval request directly, without approval.respond', async () => {
    const c = await connectedChat()
    serverRequest(c.socket, 1, 'approval', { command: 'a', request_id: 'r1' })
    serverRequest(c.socket, 2, 'approval', { command: 'b', request_id: 'r2' })
    const before = c.socket.frames.length
    await expect(c.chat.sendApprovalRespond('once', undefined, true)).resolves.toEqual({ resolved: 2 })
    expect(sentSince(c.socket, before)).toEqual([
      { jsonrpc: '2.0', id: '1', result: { choice: 'once' } },
      { jsonrpc: '2.0', id: '2', result: { choice: 'once' } },
    ])
  })

  it('locks a three-question clarify question by question and never answers the request itself', async () => {
    const c = await connectedChat()
    serverRequest(c.socket, 'srv-3', 'clarify', {
      questions: ['q1', 'q2', 'q3'].map((qid) => ({ qid, question: qid })),
    })
    const before = c.socket.frames.length
    const remaining = [['q2', 'q3'], ['q3'], []]
    for (const [i, qid] of ['q1', 'q2', 'q3'].entries()) {
      const locked = c.chat.sendClarifyRespond('srv-3', `a${i}`, qid)
      await flush()
      expect(c.socket.lastFrame()).toMatchObject({
        method: 'clarify.lock',
        params: { request_id: 'srv-3', question_id: qid, answer: `a${i}` },
      })
      c.socket.answer('clarify.lock', { status: 'ok', remaining: remaining[i] })
      await expect(locked).resolves.toEqual({ status: 'ok', remaining: remaining[i] })
    }
    expect(sentSince(c.socket, before).filter((f) => f.method === undefined)).toEqual([])
    // Settled by the last lock: a later answer no longer finds it and goes the event way.
    void c.chat.sendClarifyRespond('srv-3', 'late')
    await flush()
    expect(c.socket.lastFrame()).toMatchObject({ method: 'clarify.respond' })
  })

  it('a cancelled server request tells its request id; a cancelled event request tells the id itself', async () => {
    const c = await connectedChat()
    const { cancelled } = listen(c.chat)
    serverRequest(c.socket, 'srv-8', 'approval', { command: 'x', request_id: 'appr-8' })
    event(c.socket, 'request.cancel', { id: 'srv-8' })
    event(c.socket, 'request.cancel', { id: 'c-event' })
    event(c.socket, 'request.cancel', { id: '' })
    expect(cancelled).toEqual(['appr-8', 'c-event'])
    // No longer open: answering it goes the event way.
    void c.chat.sendApprovalRespond('once', 'appr-8')
    await flush()
    expect(answerTo(c.socket, 'srv-8')).toBeUndefined()
  })

  it('forgets open server requests when the connection drops', async () => {
    const c = await connectedChat()
    serverRequest(c.socket, 'srv-1', 'sudo')
    c.socket.drop()
    await expect(c.chat.sendSudoRespond('srv-1', 'pw')).rejects.toThrow('gateway not connected')
  })
})

describe('events the chat no longer waits for', () => {
  const TURN_EVENTS: [string, unknown][] = [
    ['message.delta', { text: 'late text' }],
    ['tool.start', { name: 'terminal', args: { command: 'scan' } }],
    [
      'tool.complete',
      { args: { command: 'quon embed weekly_overview --json' }, result: { type: 't', generated_at: '', data: {} } },
    ],
    ['approval.request', { request_id: 'late-a', command: 'rm -rf x' }],
    ['clarify.request', { request_id: 'late-q', question: 'Q?' }],
    ['sudo.request', { request_id: 'late-s' }],
    ['secret.request', { request_id: 'late-k', prompt: 'p', env_var: 'E' }],
  ]

  async function watched() {
    const c = await connectedChat()
    const seen = listen(c.chat)
    const progress: (ToolProgress | null)[] = []
    c.chat.onToolProgress((p) => progress.push(p))
    const shown = () => ({
      cards: seen.raised.map((r) => r.kind),
      progress: progress.filter((p) => p !== null).length,
      messages: c.chat.messages.value.map((m) => m.embed?.type ?? m.content),
    })
    return { ...c, seen, shown }
  }

  it('ignores what an older session sends on the socket', async () => {
    const c = await watched()
    for (const [type, payload] of TURN_EVENTS) event(c.socket, type, payload, 'live-0')
    expect(c.shown()).toEqual({ cards: [], progress: 0, messages: [] })
  })

  it('ignores what a stopped turn still sends, takes its withdrawals and completion, and listens again at the next prompt', async () => {
    const c = await watched()
    void c.chat.send('扫描越南市场')
    await flush()
    event(c.socket, 'message.delta', { text: '开始' })
    event(c.socket, 'sudo.request', { request_id: 'asked-before' })
    c.chat.interruptTurn()
    for (const [type, payload] of TURN_EVENTS) event(c.socket, type, payload)
    event(c.socket, 'request.cancel', { id: 'asked-before' })
    expect(c.shown()).toEqual({ cards: ['sudo'], progress: 0, messages: ['扫描越南市场', '开始'] })
    expect(c.seen.cancelled).toEqual(['asked-before'])

    event(c.socket, 'message.complete')
    expect(c.chat.draftingId.value).toBeNull()
    void c.chat.send('再试一次')
    await flush()
    event(c.socket, 'tool.start', { name: 'terminal', args: { command: 'scan' } })
    event(c.socket, 'message.delta', { text: '好的' })
    expect(c.shown()).toMatchObject({ progress: 1, messages: ['扫描越南市场', '开始', '再试一次', '好的'] })
  })
})

describe('tool progress', () => {
  async function progressOf() {
    const c = await connectedChat()
    const seen: (ToolProgress | null)[] = []
    c.chat.onToolProgress((p) => seen.push(p))
    return { ...c, seen, last: () => seen.at(-1) }
  }

  it('turns stalled after 15 s without activity, counts the seconds, and runs again on a heartbeat', async () => {
    const c = await progressOf()
    event(c.socket, 'tool.start', { name: 'terminal', args: { command: 'quon leads rescan' } })
    expect(c.last()).toEqual({ name: 'terminal', command: 'quon leads rescan', phase: 'running' })
    await vi.advanceTimersByTimeAsync(15_000)
    expect(c.last()?.phase).toBe('running')
    await vi.advanceTimersByTimeAsync(1000)
    expect(c.last()?.phase).toBe('stalled')
    expect(c.chat.stallElapsedSec.value).toBe(16)
    event(c.socket, 'tool.progress')
    expect(c.last()?.phase).toBe('running')
    event(c.socket, 'tool.complete', { args: { command: 'quon leads rescan' } })
    expect(c.last()).toBeNull()
    expect(c.chat.stallElapsedSec.value).toBe(0)
  })

  it('waits for approval under the running tool, and an approval lets a stalled tool run again', async () => {
    const c = await progressOf()
    event(c.socket, 'approval.request', { request_id: 'a', command: 'rm x' })
    expect(c.last()).toEqual({ name: 'terminal', command: 'rm x', phase: 'awaiting-approval' })
    event(c.socket, 'tool.start', { name: 'shell' })
    await vi.advanceTimersByTimeAsync(16_000)
    expect(c.last()).toEqual({ name: 'shell', phase: 'stalled' })
    serverRequest(c.socket, 1, 'approval', { command: 'y', request_id: 'b' })
    expect(c.last()).toEqual({ name: 'shell', command: 'y', phase: 'awaiting-approval' })
    await c.chat.sendApprovalRespond('once', 'b')
    expect(c.last()).toEqual({ name: 'shell', command: 'y', phase: 'running' })
  })

  it('a dropped connection clears it', async () => {
    const c = await progressOf()
    event(c.socket, 'tool.start', { name: 'terminal' })
    c.socket.drop()
    expect(c.last()).toBeNull()
  })
})

describe('redaction of approval commands', () => {
  const secretCommand =
    'curl -H "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.abc123" --key sk-proj4f9a8b7c6d5e4f3a2b1c0 ghp_abcdefghijklmnopqrstuvwxyz0123'
  const shown = 'curl -H "Authorization: Bearer [REDACTED]" --key [REDACTED] [REDACTED]'

  it.each([
    [
      'an approval event',
      (s: Chat['socket']) => event(s, 'approval.request', { request_id: 'a', command: secretCommand }),
    ],
    ['an approval server request', (s: Chat['socket']) => serverRequest(s, 1, 'approval', { command: secretCommand })],
  ])('hides credentials in %s the same way as in a resumed snapshot', async (_name, raise) => {
    const c = await connectedChat()
    const { raised } = listen(c.chat)
    raise(c.socket)
    expect((raised[0]?.request as { command: string }).command).toBe(shown)
  })
})

describe('useHitlRequests', () => {
  async function composed() {
    const c = await connectedChat()
    const scope = effectScope()
    const hitl = scope.run(() => useHitlRequests(c.chat))!
    return { ...c, hitl, scope }
  }

  it('keeps one card per non-empty request id and one per empty one', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'same', command: 'a' })
    event(c.socket, 'approval.request', { request_id: 'same', command: 'a' })
    event(c.socket, 'approval.request', { request_id: '', command: 'b' })
    event(c.socket, 'approval.request', { request_id: '', command: 'c' })
    expect(c.hitl.pendingApprovals.value.map((a) => a.command)).toEqual(['a', 'b', 'c'])
    expect(c.hitl.pendingCount.value).toBe(3)
    expect(c.hitl.currentApproval.value?.command).toBe('a')
  })

  it('answers the current approval and removes it; deny also ends the progress', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'a1', command: 'x' })
    event(c.socket, 'approval.request', { request_id: 'a2', command: 'y' })
    const first = c.hitl.respond('deny')
    await flush()
    c.socket.answer('approval.respond', { resolved: 1 })
    await first
    expect(c.hitl.pendingApprovals.value.map((a) => a.request_id)).toEqual(['a2'])
    expect(c.hitl.toolProgress.value).toBeNull()
  })

  it('keeps an approval the gateway resolved none for, marked as expired, until it is closed', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'a1', command: 'x' })
    event(c.socket, 'approval.request', { request_id: 'a2', command: 'y' })
    const first = c.hitl.respond('once')
    await flush()
    c.socket.answer('approval.respond', { resolved: 0 })
    await first
    expect(console.warn).toHaveBeenCalledWith(
      'approval.respond resolved=0（已被超时/interrupt deny），卡片标为已失效:',
      'a1',
    )
    const card = c.hitl.currentApproval.value
    expect(card?.request_id).toBe('a1')
    expect(c.hitl.isExpired(card)).toBe(true)
    // An expired card takes no answer; closing it shows the next one, which still does.
    const before = c.socket.frames.length
    await c.hitl.respond('once')
    expect(c.socket.frames.length).toBe(before)
    c.hitl.dismiss(card)
    expect(c.hitl.pendingApprovals.value.map((a) => [a.request_id, c.hitl.isExpired(a)])).toEqual([['a2', false]])
  })

  it.each([
    {
      kind: 'clarify',
      raise: { type: 'clarify.request', payload: { request_id: 'q', question: 'Q?' } },
      answer: (h: HitlRequests) => h.respondClarify({ answer: 'A' }),
      method: 'clarify.respond',
      shown: (h: HitlRequests) => h.pendingClarify.value,
    },
    {
      kind: 'sudo',
      raise: { type: 'sudo.request', payload: { request_id: 's' } },
      answer: (h: HitlRequests) => h.respondSudo('pw'),
      method: 'sudo.respond',
      shown: (h: HitlRequests) => h.pendingSudo.value,
    },
    {
      kind: 'secret',
      raise: { type: 'secret.request', payload: { request_id: 'k', prompt: 'p', env_var: 'E' } },
      answer: (h: HitlRequests) => h.respondSecret('v'),
      method: 'secret.respond',
      shown: (h: HitlRequests) => h.pendingSecret.value,
    },
  ])(
    'keeps a $kind card the gateway answers as expired, marked as expired',
    async ({ raise, answer, method, shown }) => {
      const c = await composed()
      event(c.socket, raise.type, raise.payload)
      const card = shown(c.hitl)
      const answered = answer(c.hitl)
      await flush()
      c.socket.answer(method, { status: 'expired' })
      await answered
      expect(shown(c.hitl)).toBe(card)
      expect(c.hitl.isExpired(card)).toBe(true)
      c.hitl.dismiss(card)
      expect(shown(c.hitl)).toBeNull()
    },
  )

  it('keeps the card when the answer fails', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'a1', command: 'x' })
    const answer = c.hitl.respond('once')
    await flush()
    c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'gone' } })
    await expect(answer).rejects.toThrow('gone')
    expect(c.hitl.pendingApprovals.value).toHaveLength(1)
  })

  it('approve all answers with once for all and empties the list', async () => {
    const c = await composed()
    serverRequest(c.socket, 1, 'approval', { command: 'a', request_id: 'r1' })
    serverRequest(c.socket, 2, 'approval', { command: 'b', request_id: 'r2' })
    await c.hitl.approveAll()
    expect(c.hitl.pendingApprovals.value).toEqual([])
    expect(answerTo(c.socket, '2')).toEqual({ jsonrpc: '2.0', id: '2', result: { choice: 'once' } })
  })

  it('approve all settles approvals asked by events too when server requests are open beside them', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'e1', command: 'a' })
    serverRequest(c.socket, 7, 'approval', { command: 'b', request_id: 'r7' })
    event(c.socket, 'approval.request', { request_id: 'e2', command: 'c' })
    const before = c.socket.frames.length
    const all = c.hitl.approveAll()
    await flush()
    c.socket.answer('approval.respond', { resolved: 2 })
    await all
    expect(sentSince(c.socket, before)).toEqual([
      { jsonrpc: '2.0', id: '7', result: { choice: 'once' } },
      {
        jsonrpc: '2.0',
        id: expect.any(String),
        method: 'approval.respond',
        params: { session_id: 'live-1', choice: 'once', all: true },
      },
    ])
    expect(c.hitl.pendingApprovals.value).toEqual([])
  })

  it.each([
    ['a single approval', (h: HitlRequests) => h.respond('once'), [true, false]],
    ['全部批准', (h: HitlRequests) => h.approveAll(), [true, true]],
  ])(
    'shows approvals the gateway settled none of (%s) as expired, never as a tool that runs',
    async (_name, answer, expired) => {
      const c = await composed()
      event(c.socket, 'tool.start', { name: 'terminal', args: { command: 'quon import' } })
      event(c.socket, 'approval.request', { request_id: 'a1', command: 'x' })
      event(c.socket, 'approval.request', { request_id: 'a2', command: 'y' })
      const answered = answer(c.hitl)
      await flush()
      c.socket.answer('approval.respond', { resolved: 0 })
      await answered
      expect(c.hitl.pendingApprovals.value.map((a) => c.hitl.isExpired(a))).toEqual(expired)
      expect(c.hitl.toolProgress.value?.phase).not.toBe('running')
    },
  )

  describe('cards of a session the chat no longer shows', () => {
    async function resume(c: Awaited<ReturnType<typeof composed>>, storedId: string, answer: Record<string, unknown>) {
      const done = c.chat.resumeSession(storedId)
      await flush()
      c.socket.answer('session.resume', { status: 'idle', ...answer })
      await flush()
      c.socket.answer('approval.pending', { approvals: [] })
      await done
    }
    const waiting = (live: string) => ({
      session_id: live,
      status: 'waiting',
      pending_approval: { request_id: 'appr-a', command: 'quon leads export' },
      pending_clarify: { request_id: 'clar-a', question: '导出哪个市场？' },
      open_requests: [{ id: 'srv-a', method: 'sudo', params: {} }],
    })
    const shown = (h: HitlRequests) => [
      h.currentApproval.value?.request_id ?? null,
      h.pendingClarify.value?.request_id ?? null,
      h.pendingSudo.value?.request_id ?? null,
    ]

    it.each([
      [
        'another stored session',
        (c: Awaited<ReturnType<typeof composed>>) => resume(c, 'sess_b', { session_id: 'live-b' }),
      ],
      [
        'a new conversation',
        async (c: Awaited<ReturnType<typeof composed>>) => {
          const done = c.chat.newSession()
          await flush()
          c.socket.answer('session.create', { session_id: 'live-b', stored_session_id: 'sess_new' })
          await done
        },
      ],
    ])('go away with %s, come back with their session and are answered with its id', async (_name, leave) => {
      const c = await composed()
      await resume(c, 'sess_a', waiting('live-a'))
      expect(shown(c.hitl)).toEqual(['appr-a', 'clar-a', 'srv-a'])
      await leave(c)
      expect(shown(c.hitl)).toEqual([null, null, null])
      // The session shown now asks something of its own: that is what shows, answered there.
      event(c.socket, 'approval.request', { request_id: 'appr-b', command: 'ls' })
      expect(c.hitl.pendingApprovals.value.map((a) => a.request_id)).toEqual(['appr-b'])
      const own = c.hitl.respond('once')
      await flush()
      expect(c.socket.lastFrame()).toMatchObject({ method: 'approval.respond', params: { session_id: 'live-b' } })
      c.socket.answer('approval.respond', { resolved: 1 })
      await own

      await resume(c, 'sess_a', waiting('live-a2'))
      expect(shown(c.hitl)).toEqual(['appr-a', 'clar-a', 'srv-a'])
      expect(c.hitl.pendingApprovals.value).toHaveLength(1)
      const back = c.hitl.respond('once')
      await flush()
      expect(c.socket.lastFrame()).toMatchObject({
        method: 'approval.respond',
        params: { session_id: 'live-a2', request_id: 'appr-a' },
      })
      c.socket.answer('approval.respond', { resolved: 1 })
      await back
      expect(shown(c.hitl)).toEqual([null, 'clar-a', 'srv-a'])
    })

    it('a card the resumed session does not list again is still answered with the session that asked', async () => {
      const c = await composed()
      await resume(c, 'sess_a', { session_id: 'live-a' })
      event(c.socket, 'approval.request', { request_id: 'appr-turn', command: 'rm x' })
      await resume(c, 'sess_b', { session_id: 'live-b' })
      expect(c.hitl.currentApproval.value).toBeNull()
      await resume(c, 'sess_a', { session_id: 'live-a2' })
      const answered = c.hitl.respond('deny')
      await flush()
      expect(c.socket.lastFrame()).toMatchObject({
        method: 'approval.respond',
        params: { session_id: 'live-a', request_id: 'appr-turn', choice: 'deny' },
      })
      c.socket.answer('approval.respond', { resolved: 1 })
      await answered
      expect(c.hitl.currentApproval.value).toBeNull()
    })
  })

  it('keeps a multi-question request with the new answer until every question is answered', async () => {
    const c = await composed()
    serverRequest(c.socket, 'k', 'clarify', { questions: ['q1', 'q2'].map((qid) => ({ qid, question: qid })) })
    const first = c.hitl.respondClarify({ answer: 'A', questionId: 'q1' })
    await flush()
    c.socket.answer('clarify.lock', { status: 'ok', remaining: ['q2'] })
    await first
    expect(c.hitl.pendingClarify.value?.answers).toEqual({ q1: 'A' })
    const second = c.hitl.respondClarify({ answer: 'B', questionId: 'q2' })
    await flush()
    c.socket.answer('clarify.lock', { status: 'ok', remaining: ['still-listed'] })
    await second
    expect(c.hitl.pendingClarify.value).toBeNull()
  })

  it('a cancellation withdraws the card that carries the request id', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'a', command: 'x' })
    serverRequest(c.socket, 'srv', 'sudo')
    serverRequest(c.socket, 'srv2', 'secret', { prompt: 'p', env_var: 'E' })
    event(c.socket, 'request.cancel', { id: 'a' })
    event(c.socket, 'request.cancel', { id: 'srv' })
    expect(c.hitl.pendingApprovals.value).toEqual([])
    expect(c.hitl.pendingSudo.value).toBeNull()
    expect(c.hitl.pendingSecret.value?.request_id).toBe('srv2')
  })

  it('marks pending approvals as cut off while disconnected, and drops every card at log-out', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'a', command: 'x' })
    serverRequest(c.socket, 'srv', 'sudo')
    c.socket.drop()
    expect(c.hitl.approvalDisconnected.value).toBe(true)
    c.chat.disconnect()
    expect(c.hitl.pendingApprovals.value).toEqual([])
    expect(c.hitl.pendingSudo.value).toBeNull()
  })

  it('keeps every request while the chat view is away; the answer still goes on the JSON-RPC id', async () => {
    const c = await composed()
    event(c.socket, 'tool.start', { name: 'terminal', args: { command: 'quon mail send' } })
    serverRequest(c.socket, 'srv-7', 'approval', { command: 'quon mail send', request_id: 'appr-7' })
    serverRequest(c.socket, 'srv-8', 'clarify', { question: 'Q?' })
    serverRequest(c.socket, 'srv-9', 'sudo')
    serverRequest(c.socket, 'srv-10', 'secret', { prompt: 'p', env_var: 'E' })
    // The view goes away (another view is chosen) and is made again when the user comes back.
    c.scope.stop()
    const back = effectScope().run(() => useHitlRequests(c.chat))!
    expect(back.currentApproval.value?.request_id).toBe('appr-7')
    expect(back.toolProgress.value?.phase).toBe('awaiting-approval')
    expect(back.pendingClarify.value?.request_id).toBe('srv-8')
    expect(back.pendingSudo.value?.request_id).toBe('srv-9')
    expect(back.pendingSecret.value?.request_id).toBe('srv-10')
    await back.respond('once')
    expect(answerTo(c.socket, 'srv-7')).toEqual({ jsonrpc: '2.0', id: 'srv-7', result: { choice: 'once' } })
  })

  it('marks the cards of a dropped socket as expired after the reconnect, unless the resumed session asks again', async () => {
    const c = await composed()
    event(c.socket, 'approval.request', { request_id: 'gone', command: 'x' })
    serverRequest(c.socket, 'srv-1', 'approval', { request_id: 'kept', command: 'y' })
    serverRequest(c.socket, 'srv-2', 'sudo')
    c.socket.drop()
    await vi.advanceTimersByTimeAsync(1000)
    await acceptSocket(c.rec.last)
    const socket = c.rec.last
    expect(c.hitl.pendingApprovals.value.every((a) => c.hitl.isExpired(a))).toBe(true)
    socket.answer('session.resume', {
      session_id: 'live-r',
      status: 'waiting',
      open_requests: [{ id: 'srv-1', method: 'approval', params: { request_id: 'kept', command: 'y' } }],
    })
    await flush()
    socket.answer('approval.pending', { approvals: [] })
    await flush()
    expect(c.hitl.pendingApprovals.value.map((a) => [a.request_id, c.hitl.isExpired(a)])).toEqual([
      ['gone', true],
      ['kept', false],
    ])
    expect(c.hitl.isExpired(c.hitl.pendingSudo.value)).toBe(true)
    c.hitl.dismiss(c.hitl.currentApproval.value)
    await c.hitl.respond('once')
    expect(answerTo(socket, 'srv-1')).toEqual({ jsonrpc: '2.0', id: 'srv-1', result: { choice: 'once' } })
    expect(socket.frames.some((f) => f.method === 'approval.respond')).toBe(false)
  })
})
