import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { parseSkillInvocation, projectHistory, type StoredMessage } from '../../../src/chat/history/historyProjection'
import { redactSecrets } from '../../../src/chat/requests/redaction'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { acceptSocket, connectedChat, event, flush, resetCounters } from '../chatHarness'

const skillText = (name: string, tail: string) => `[IMPORTANT: The user has invoked the "${name}"${tail}`
const LOADED = ' skill. The full skill content is loaded below.]\n\n# body'
const INSTRUCTION = 'The user has provided the following instruction alongside the skill invocation: '

describe('parseSkillInvocation', () => {
  it.each([
    [
      'a skill with an instruction',
      skillText('/cold-mail', `${LOADED}\n\n${INSTRUCTION}写给越南客户\n\n[Runtime note: x]`),
      { slug: 'cold-mail', instruction: '写给越南客户' },
    ],
    ['a name without "/"', skillText('brief', `${LOADED}\n\n${INSTRUCTION}  a  `), { slug: 'brief', instruction: 'a' }],
    [
      'the last instruction counts',
      skillText('a', `${LOADED} ${INSTRUCTION}old ${INSTRUCTION}new`),
      { slug: 'a', instruction: 'new' },
    ],
    ['no instruction sentence', skillText('a', LOADED), { slug: 'a', instruction: '' }],
    ['a skill bundle', skillText('/pack', ' skill bundle, with parts'), { slug: 'pack', instruction: '' }],
    ['a text without the loaded mark', skillText('a', ' skill.'), null],
    ['an empty name', skillText('', LOADED), null],
    ['plain text', '帮我找越南的经销商', null],
  ])('%s', (_name, text, expected) => {
    expect(parseSkillInvocation(text)).toEqual(expected)
  })
})

describe('projectHistory', () => {
  const m = (id: number, role: string, content: string | null, timestamp: number | null = 100): StoredMessage => ({
    id,
    role,
    content,
    timestamp,
  })

  it('hides the page-sent embed commands and the replies that follow them', () => {
    const stored = [
      m(1, 'user', '请运行 shell 命令 quon embed task_leads --task-id t1 --json'),
      m(2, 'assistant', 'card'),
      m(3, 'tool', '{}'),
      m(4, 'assistant', 'about the card'),
      m(5, 'user', 'A'),
      m(6, 'assistant', 'B'),
    ]
    expect(projectHistory(stored).map((x) => `${x.id}:${x.content}`)).toEqual(['5:A', '6:B'])
  })

  it('keeps a user text that only looks like an embed command', () => {
    const stored = [m(1, 'user', '请运行 shell 命令 quon embed a b --json'), m(2, 'assistant', 'ok')]
    expect(projectHistory(stored)).toHaveLength(2)
  })

  it('shows skills as typed, ids as text, times in milliseconds, missing content as empty', () => {
    const stored = [
      m(7, 'user', skillText('/cold-mail', `${LOADED}\n${INSTRUCTION}hi`), 1.5),
      m(8, 'user', skillText('/pack', ' skill bundle,'), null),
      m(9, 'assistant', null, 2),
    ]
    expect(projectHistory(stored, new Map(), 50)).toEqual([
      {
        id: '7',
        role: 'user',
        content: '/cold-mail hi',
        ts: 1500,
        skill: { name: 'cold-mail', prompt: 'hi', expanded: '' },
      },
      { id: '8', role: 'user', content: '/pack', ts: 50_000, skill: { name: 'pack', prompt: '', expanded: '' } },
      { id: '9', role: 'assistant', content: '', ts: 2000 },
    ])
  })
})

describe('redactSecrets', () => {
  it.each([
    ['a provider key', 'export OPENAI_API_KEY=sk-abcDEF1234567890xyz', 'export OPENAI_API_KEY=[REDACTED]'],
    ['a project key with dashes', 'sk-proj-AbC_123-456789012345', '[REDACTED]'],
    ['a short key stays', 'sk-abc123', 'sk-abc123'],
    [
      'GitHub tokens of every kind',
      'ghp_abcdefghijklmnopqrstu gho_abcdefghijklmnopqrstu ghs_abcdefghijklmnopqrstu',
      '[REDACTED] [REDACTED] [REDACTED]',
    ],
    ['a Slack app token', 'xapp-1-A0123456789-abcdefghijklmnop', '[REDACTED]'],
    ['a Slack bot token', 'token=xoxb-1234567890-abcdefghijkl', 'token=[REDACTED]'],
    ['a Hugging Face token', 'hf_abcdefghijklmnopqrstuvwx', '[REDACTED]'],
    ['a GitLab token', 'glpat-abcdefghij_klmnopqrst', '[REDACTED]'],
    [
      'a bearer token keeps the word',
      'Authorization: bearer   eyJhbGciOiJIUzI1NiJ9.payload.sig',
      'Authorization: bearer   [REDACTED]',
    ],
    ['part of a longer word stays', 'mask-abcdefghijklmnopqrstuvwxyz', 'mask-abcdefghijklmnopqrstuvwxyz'],
    ['nothing to hide', 'rm -rf ./exports', 'rm -rf ./exports'],
  ])('%s', (_name, text, shown) => {
    expect(redactSecrets(text)).toBe(shown)
  })
})

const CARD = { type: 'weekly_overview', generated_at: '', data: { total_new: 3 } }

describe('resuming a stored session', () => {
  let bridge: FakeBridge
  let pages: Record<number, unknown>

  const page = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => ({
      id: from + i,
      role: (from + i) % 2 ? 'user' : 'assistant',
      content: `m${from + i}`,
      timestamp: from + i,
    }))

  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    resetCounters()
    pages = { 0: page(100, 20), 20: page(80, 20), 40: page(73, 7) }
    bridge = installFakeBridge({
      fetch_session_messages: (args) => {
        const body = pages[args.offset as number]
        if (body === 'refuse') rejectWith('korvel /api/sessions/s/messages failed: HTTP 404 Not Found')
        return typeof body === 'string' ? body : JSON.stringify({ session_id: args.sessionId, messages: body ?? [] })
      },
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeBridge()
  })

  async function resumed(answer: Record<string, unknown> = {}, options = {}) {
    const c = await connectedChat(options)
    const done = c.chat.resumeSession('sess_9')
    // Tests that expect a failure await it later; until then it must not count as unhandled.
    done.catch(() => {})
    await flush()
    c.socket.answer('session.resume', { session_id: 'live-r', status: 'idle', ...answer })
    await flush()
    return { ...c, done }
  }

  /** The resume ends after its best-effort approval back-fill. */
  async function settled(c: Awaited<ReturnType<typeof resumed>>) {
    c.socket.answer('approval.pending', { approvals: [] })
    await c.done
  }

  it('shows the newest page, then pages back, keeping what is shown and what came live', async () => {
    const c = await resumed({}, { profile: 'acme' })
    c.socket.answer('approval.pending', { approvals: [] })
    await c.done
    expect(bridge.callsOf('fetch_session_messages')[0]).toEqual({
      gatewayUrl: 'http://127.0.0.1:9119',
      sessionToken: 'serve-token',
      mode: 'loopback',
      sessionId: 'sess_9',
      profile: 'acme',
      limit: 20,
      offset: 0,
    })
    expect(c.chat.sessionId.value).toBe('live-r')
    expect(c.chat.currentStoredId.value).toBe('sess_9')
    expect(c.chat.hasOlderHistory.value).toBe(true)
    const firstShown = c.chat.messages.value[0]

    event(c.socket, 'message.delta', { text: 'live' })
    event(c.socket, 'message.complete')
    await c.chat.loadOlderMessages()
    expect(c.chat.messages.value.map((m) => m.content).slice(0, 2)).toEqual(['m80', 'm81'])
    expect(c.chat.messages.value.at(-1)?.content).toBe('live')
    expect(c.chat.messages.value[20]).toBe(firstShown)
    expect(c.chat.hasOlderHistory.value).toBe(true)

    await c.chat.loadOlderMessages()
    expect(c.chat.messages.value).toHaveLength(48)
    expect(c.chat.hasOlderHistory.value).toBe(false)
    await c.chat.loadOlderMessages()
    // The reply added live made the chat look again where its newest stored message sits (offset 0).
    expect(bridge.callsOf('fetch_session_messages').map((call) => call.offset)).toEqual([0, 0, 20, 40])
  })

  it('pages neither twice nor short through a session that had more than a page of messages added live', async () => {
    // The gateway's own list: 47 stored messages, then what the live conversation adds, newest last.
    const gateway = page(1, 47)
    bridge.on('fetch_session_messages', (args) => {
      const end = gateway.length - (args.offset as number)
      const messages = gateway.slice(Math.max(0, end - (args.limit as number)), Math.max(0, end))
      return JSON.stringify({ session_id: 'sess_9', messages })
    })
    const c = await resumed()
    await settled(c)
    for (let turn = 0; turn < 13; turn += 1) {
      void c.chat.send(`q${turn}`)
      await flush()
      c.socket.answer('prompt.submit', {})
      event(c.socket, 'message.delta', { text: `a${turn}` })
      event(c.socket, 'message.complete')
      // The gateway stores the prompt, a tool's output and the reply.
      gateway.push(
        { id: 1000 + turn * 3, role: 'user', content: `q${turn}`, timestamp: 0 },
        { id: 1001 + turn * 3, role: 'tool', content: '{}', timestamp: 0 },
        { id: 1002 + turn * 3, role: 'assistant', content: `a${turn}`, timestamp: 0 },
      )
    }
    while (c.chat.hasOlderHistory.value) await c.chat.loadOlderMessages()
    const live = Array.from({ length: 13 }, (_, turn) => [`q${turn}`, `a${turn}`]).flat()
    expect(c.chat.messages.value.map((m) => m.content)).toEqual([...page(1, 47).map((m) => m.content), ...live])
    expect(c.chat.historyTruncated.value).toBe(false)
  })

  it('stops paging when a page brings nothing new, and marks 500 stored messages as truncated', async () => {
    pages[20] = page(100, 20)
    const c = await resumed()
    await settled(c)
    await c.chat.loadOlderMessages()
    expect(c.chat.hasOlderHistory.value).toBe(false)
    expect(c.chat.historyTruncated.value).toBe(false)

    pages[0] = page(1000, 20)
    pages[20] = page(500, 480)
    const d = await resumed()
    await settled(d)
    await d.chat.loadOlderMessages()
    expect(d.chat.historyTruncated.value).toBe(true)
    expect(d.chat.hasOlderHistory.value).toBe(false)
  })

  it('drops an older page of a session no longer shown, and a failed page can be retried', async () => {
    const c = await resumed()
    await settled(c)
    pages[20] = 'refuse'
    await c.chat.loadOlderMessages()
    expect(c.chat.historyLoadFailed.value).toBe(true)
    expect(c.chat.loadingOlder.value).toBe(false)

    pages[20] = page(80, 20)
    const older = c.chat.loadOlderMessages()
    const created = c.chat.newSession()
    await flush()
    c.socket.answer('session.create', { session_id: 'live-n', stored_session_id: 'sess_n' })
    await created
    await older
    expect(c.chat.messages.value).toEqual([])
    expect(c.chat.historyLoadFailed.value).toBe(false)
  })

  /** Holds the answer for the older page at that offset until the test releases it. */
  function holdOlderPage(offset: number) {
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    const serve = bridge.handlers.get('fetch_session_messages')!
    bridge.on('fetch_session_messages', async (args) => {
      if (args.offset === offset) await held
      return serve(args)
    })
    return release
  }

  it.each([
    [
      'fails',
      async (c: Awaited<ReturnType<typeof resumed>>) => {
        const other = c.chat.resumeSession('sess_other')
        await flush()
        c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'session not found' } })
        await expect(other).rejects.toThrow('session not found')
      },
    ],
    [
      'is overtaken by a resume that fails',
      async (c: Awaited<ReturnType<typeof resumed>>) => {
        const overtaken = c.chat.resumeSession('sess_a')
        await flush()
        const first = c.socket.lastFrame()
        const failing = c.chat.resumeSession('sess_b')
        await flush()
        c.socket.receive({ id: first.id, result: { session_id: 'live-a' } })
        c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'session not found' } })
        await overtaken
        await expect(failing).rejects.toThrow('session not found')
      },
    ],
  ])('a resume that %s while older history loads leaves the shown session paging on', async (_name, resume) => {
    const c = await resumed()
    await settled(c)
    const release = holdOlderPage(20)
    const older = c.chat.loadOlderMessages()
    await flush()
    expect(c.chat.loadingOlder.value).toBe(true)
    await resume(c)
    release()
    await older
    expect(c.chat.loadingOlder.value).toBe(false)
    expect(c.chat.messages.value).toHaveLength(40)
    await c.chat.loadOlderMessages()
    expect(c.chat.messages.value).toHaveLength(47)
    expect(c.chat.hasOlderHistory.value).toBe(false)
  })

  it('a resume overtaken by another never adds its back-filled approvals to the newer session', async () => {
    const approvals: string[] = []
    const c = await connectedChat()
    c.chat.onApproval((a) => approvals.push(a.command))
    const overtaken = c.chat.resumeSession('sess_a')
    await flush()
    c.socket.answer('session.resume', { session_id: 'live-a', status: 'idle' })
    await flush()
    const backfill = c.socket.lastFrame()
    expect(backfill).toMatchObject({ method: 'approval.pending', params: { session_id: 'live-a' } })
    const newer = c.chat.resumeSession('sess_b')
    await flush()
    c.socket.answer('session.resume', { session_id: 'live-b', status: 'idle' })
    await flush()
    c.socket.receive({
      id: backfill.id,
      result: { approvals: [{ command: 'rm -rf sess_a-exports', request_id: 'a' }] },
    })
    c.socket.answer('approval.pending', { approvals: [] })
    await overtaken
    await newer
    expect(approvals).toEqual([])
    expect(c.chat.sessionId.value).toBe('live-b')
  })

  it('an automatic reconnect keeps what is on screen, cards and marks included, and pages on through the session', async () => {
    const c = await resumed()
    await settled(c)
    const card = { type: 'weekly_overview', generated_at: '2026-03-02T08:00:00Z', data: { total_new: 3 } }
    event(c.socket, 'tool.complete', {
      args: { command: 'quon embed weekly_overview --json' },
      result: JSON.stringify(card),
    })
    event(c.socket, 'message.delta', { text: 'cut by the drop' })
    c.socket.drop()
    const shown = c.chat.messages.value
    expect(shown.slice(-2).map((m) => [m.embed?.type, m.incomplete])).toEqual([
      ['weekly_overview', undefined],
      [undefined, 'dropped'],
    ])

    await vi.advanceTimersByTimeAsync(1000)
    await acceptSocket(c.rec.last)
    c.rec.last.answer('session.resume', { session_id: 'live-again', status: 'idle' })
    await flush()
    c.rec.last.answer('approval.pending', { approvals: [] })
    await flush()
    expect(c.chat.sessionId.value).toBe('live-again')
    expect(c.chat.currentStoredId.value).toBe('sess_9')
    expect(c.chat.messages.value).toEqual(shown)
    expect(bridge.callsOf('fetch_session_messages')).toHaveLength(1)

    await c.chat.loadOlderMessages()
    expect(bridge.callsOf('fetch_session_messages').at(-1)).toMatchObject({ sessionId: 'sess_9', offset: 20 })
    expect(c.chat.messages.value.slice(20)).toEqual(shown)
  })

  it('an older page landing after a send set messages aside comes after them, and loses none', async () => {
    const c = await connectedChat({}, { listLimit: 20 })
    const done = c.chat.resumeSession('sess_9')
    await flush()
    c.socket.answer('session.resume', { session_id: 'live-r', status: 'idle' })
    await flush()
    c.socket.answer('approval.pending', { approvals: [] })
    await done
    for (let i = 0; i < 21; i += 1) {
      event(c.socket, 'tool.complete', { args: { command: 'quon embed x' }, result: { ...CARD, generated_at: `${i}` } })
    }
    const release = holdOlderPage(20)
    const older = c.chat.loadOlderMessages()
    await flush()
    void c.chat.send('new')
    await flush()
    c.socket.answer('prompt.submit', {})
    release()
    await older
    while (c.chat.hasOlderHistory.value) await c.chat.loadOlderMessages()
    const shown = c.chat.messages.value.map((m) => m.embed?.generated_at ?? m.content)
    expect(shown).toEqual([
      ...page(73, 47).map((m) => m.content),
      ...Array.from({ length: 21 }, (_, i) => `${i}`),
      'new',
    ])
    // Each batch of messages added live has the chat look again where its newest stored one sits.
    expect(bridge.callsOf('fetch_session_messages').map((call) => call.offset)).toEqual([0, 0, 20, 0, 20, 40])
  })

  it.each([
    ['an error answer', 'refuse', 'korvel /api/sessions/s/messages failed: HTTP 404 Not Found'],
    ['a body that is not JSON', '<html>', '会话消息数据结构不匹配: '],
    [
      'a message without a role',
      JSON.stringify({ session_id: 's', messages: [{ id: 1 }] }),
      '会话消息数据结构不匹配: ',
    ],
  ])('fails on %s', async (_name, body, text) => {
    pages[0] = body
    const c = await resumed()
    await expect(c.done).rejects.toThrow(text)
  })

  it('refuses while a reply streams, and sends nothing', async () => {
    const c = await connectedChat()
    void c.chat.send('a')
    await flush()
    event(c.socket, 'message.delta', { text: 'b' })
    const before = c.socket.frames.length
    await expect(c.chat.resumeSession('sess_9')).rejects.toThrow('会话正忙，请等待当前回复完成后再切换会话')
    expect(c.socket.frames.length).toBe(before)
  })

  it('brings back what the session still asks, redacted, and knows when it waits for an input it cannot show', async () => {
    const approvals: string[] = []
    const clarifies: string[] = []
    const sudos: string[] = []
    const c = await connectedChat()
    c.chat.onApproval((a) => approvals.push(a.command))
    c.chat.onClarify((q) => clarifies.push(q.request_id))
    c.chat.onSudo((s) => sudos.push(s.request_id))
    const done = c.chat.resumeSession('sess_9')
    await flush()
    c.socket.answer('session.resume', {
      session_id: 'live-r',
      status: 'waiting',
      pending_approval: { command: 'deploy --token ghp_abcdefghijklmnopqrstuvwxyz', request_id: 'p1' },
      pending_clarify: { request_id: 'c1', question: 'Q?' },
      open_requests: [
        { id: 'srv-4', method: 'sudo' },
        { id: '', method: 'sudo' },
        { id: 'x', method: 7 },
      ],
    })
    await flush()
    expect(c.socket.lastFrame()).toMatchObject({ method: 'approval.pending', params: { session_id: 'live-r' } })
    c.socket.answer('approval.pending', {
      approvals: [{ command: 'sk-abcdefghijklmnopqrstuv run' }, { request_id: 'no-command' }],
    })
    await done
    expect(approvals).toEqual(['deploy --token [REDACTED]', '[REDACTED] run'])
    expect(clarifies).toEqual(['c1'])
    expect(sudos).toEqual(['srv-4'])
    expect(c.chat.sessionWaitingInput.value).toBe(false)
    expect(console.warn).toHaveBeenCalledWith('approval.pending 条目缺 command 字段，跳过扇出:', {
      request_id: 'no-command',
    })
  })

  it.each([
    ['waiting with nothing to show', { status: 'waiting' }, true],
    ['waiting on an open sudo request', { status: 'waiting', open_requests: [{ id: 's', method: 'sudo' }] }, false],
    ['idle', { status: 'idle' }, false],
  ])('sessionWaitingInput: %s', async (_name, answer, waiting) => {
    const c = await resumed(answer)
    c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'no approvals' } })
    await c.done
    expect(c.chat.sessionWaitingInput.value).toBe(waiting)
    expect(console.warn).toHaveBeenCalledWith(
      'approval.pending 补全失败（快照卡已重建，best-effort 忽略）:',
      expect.any(Error),
    )
  })
})
