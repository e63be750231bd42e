import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge } from '../../fakeBridge'
import { acceptSocket, connectedChat, event, flush, resetCounters, sentSince } from '../chatHarness'

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  resetCounters()
  installFakeBridge({ fetch_session_messages: () => JSON.stringify({ session_id: 's', messages: [] }) })
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeBridge()
})

type Chat = Awaited<ReturnType<typeof connectedChat>>
type Step = (c: Chat) => void | Promise<void>

// The gateway answers a stop before it streams the next turn.
const answeredStops = new WeakMap<Chat['socket'], Set<unknown>>()
function answerStops(socket: Chat['socket']): void {
  const answered = answeredStops.get(socket) ?? new Set<unknown>()
  answeredStops.set(socket, answered)
  for (const frame of socket.frames) {
    if (frame.method !== 'session.interrupt' || answered.has(frame.id)) continue
    answered.add(frame.id)
    socket.receive({ jsonrpc: '2.0', id: frame.id, result: {} })
  }
}

const send =
  (text: string): Step =>
  async ({ chat, socket }) => {
    void chat.send(text)
    await flush()
    answerStops(socket)
    await flush()
    socket.answer('prompt.submit', {})
    await flush()
  }
const delta =
  (text?: string): Step =>
  ({ socket }) =>
    event(socket, 'message.delta', text === undefined ? {} : { text })
const complete: Step = ({ socket }) => event(socket, 'message.complete')

describe('message stream assembly', () => {
  // A reply cut short is shown with its mark: [stopped] by the user or a new prompt, [dropped] with the socket.
  it.each<[string, Step[], string[], { drafting: boolean; waiting: boolean }]>([
    [
      'deltas build one reply, complete ends it',
      [send('你好'), delta('Hello'), delta(' world'), complete],
      ['user:你好', 'assistant:Hello world'],
      { drafting: false, waiting: false },
    ],
    [
      'a reply is drafting until it completes',
      [send('a'), delta('b')],
      ['user:a', 'assistant:b'],
      { drafting: true, waiting: false },
    ],
    ['a prompt waits until the first text', [send('a')], ['user:a'], { drafting: false, waiting: true }],
    [
      'a delta without text still starts the reply',
      [send('a'), delta(), delta('x')],
      ['user:a', 'assistant:x'],
      { drafting: true, waiting: false },
    ],
    [
      'text streamed after a cancel is dropped; the next send ends that reply and answers below it',
      [send('a'), delta('b'), (c) => c.chat.cancelWait(), delta('LATE'), send('c'), delta('d')],
      ['user:a', 'assistant:b[stopped]', 'user:c', 'assistant:d'],
      { drafting: true, waiting: false },
    ],
    [
      'a completion ends the suppression of a cancelled turn',
      [send('a'), (c) => c.chat.cancelWait(), delta('LATE'), complete, delta('next')],
      ['user:a', 'assistant:next'],
      { drafting: true, waiting: false },
    ],
    [
      'an interrupted reply keeps its text, marked as stopped, and the next reply is a new message',
      [send('a'), delta('part'), (c) => c.chat.interruptTurn(), send('b'), delta('new')],
      ['user:a', 'assistant:part[stopped]', 'user:b', 'assistant:new'],
      { drafting: true, waiting: false },
    ],
    [
      'a reply that never completes is ended by the next prompt, whose answer comes below it',
      [send('a'), delta('never done'), send('b'), delta('answer b'), complete],
      ['user:a', 'assistant:never done[stopped]', 'user:b', 'assistant:answer b'],
      { drafting: false, waiting: false },
    ],
    [
      'a delta after the completion is ended by the next prompt, never joined to its answer',
      [send('a'), delta('done'), complete, delta('late'), send('b'), delta('answer b')],
      ['user:a', 'assistant:done', 'assistant:late[stopped]', 'user:b', 'assistant:answer b'],
      { drafting: true, waiting: false },
    ],
    [
      'a skill prompt also ends the reply in progress',
      [
        send('a'),
        delta('part'),
        async ({ chat, socket }) => {
          void chat.sendSkillMessage('brief', 'x').catch(() => {})
          await flush()
          socket.answer('command.dispatch', { type: 'skill', message: 'EXPANDED', display: '/brief x' })
          await flush()
        },
      ],
      ['user:a', 'assistant:part[stopped]', 'user:/brief x'],
      { drafting: false, waiting: true },
    ],
    [
      'a dropped connection finishes the partial reply, marked as cut, and stops waiting',
      [send('a'), delta('part'), ({ socket }) => socket.drop()],
      ['user:a', 'assistant:part[dropped]'],
      { drafting: false, waiting: false },
    ],
    [
      'a dropped connection ends the wait for a reply that can no longer come',
      [send('a'), ({ socket }) => socket.drop()],
      ['user:a'],
      { drafting: false, waiting: false },
    ],
  ])('%s', async (_name, steps, expected, { drafting, waiting }) => {
    const c = await connectedChat()
    for (const step of steps) await step(c)
    await flush()
    const shown = c.chat.messages.value.map((m) => `${m.role}:${m.content}${m.incomplete ? `[${m.incomplete}]` : ''}`)
    expect(shown).toEqual(expected)
    expect(c.chat.draftingId.value !== null).toBe(drafting)
    expect(c.chat.isWaiting.value).toBe(waiting)
  })

  it('a prompt sent while a reply streams stops that turn, and is submitted once the gateway has taken the stop', async () => {
    const c = await connectedChat()
    await send('a')(c)
    delta('part')(c)
    const before = c.socket.frames.length
    void c.chat.send('b')
    await flush()
    const sent = () => sentSince(c.socket, before).map((f) => [f.method, f.params])
    expect(sent()).toEqual([['session.interrupt', { session_id: 'live-1' }]])
    answerStops(c.socket)
    await flush()
    expect(sent()).toEqual([
      ['session.interrupt', { session_id: 'live-1' }],
      ['prompt.submit', { session_id: 'live-1', text: 'b' }],
    ])
  })

  it('drops what the stopped turn sends after the stop was answered, until the gateway has taken the next prompt', async () => {
    const c = await connectedChat()
    const cards: string[] = []
    const progress: unknown[] = []
    c.chat.onApproval((a) => cards.push(a.request_id))
    c.chat.onToolProgress((p) => progress.push(p))
    await send('a')(c)
    delta('part')(c)
    void c.chat.send('b')
    await flush()
    answerStops(c.socket)
    await flush()
    delta(' of a')(c)
    event(c.socket, 'tool.start', { name: 'terminal', args: { command: 'quon leads rescan' } })
    event(c.socket, 'approval.request', { request_id: 'late', command: 'rm -rf ./late' })
    complete(c)
    expect(c.chat.isWaiting.value).toBe(true)
    c.socket.answer('prompt.submit', {})
    await flush()
    delta('answer b')(c)
    expect(c.chat.messages.value.map((m) => `${m.role}:${m.content}`)).toEqual([
      'user:a',
      'assistant:part',
      'user:b',
      'assistant:answer b',
    ])
    expect([cards, progress.filter((p) => p !== null)]).toEqual([[], []])
  })

  it('a stop pressed while the next prompt waits for the first stop keeps it from going out, and says so', async () => {
    const c = await connectedChat()
    await send('a')(c)
    delta('part')(c)
    const sending = c.chat.send('b')
    await flush()
    c.chat.interruptTurn()
    answerStops(c.socket)
    await sending
    expect(c.socket.frames.filter((f) => f.method === 'prompt.submit')).toHaveLength(1)
    expect(c.chat.messages.value.map((m) => `${m.content}:${m.status ?? 'ok'}`)).toEqual(['a:ok', 'part:ok', 'b:error'])
    expect([c.chat.composerText.value, c.chat.isWaiting.value]).toEqual(['b', false])
  })

  it('tells the notifier the finished text and whether the window had the focus', async () => {
    const c = await connectedChat({}, { isFocused: () => false })
    for (const step of [send('a'), delta('Done'), complete]) await step(c)
    expect(c.notify).toHaveBeenCalledWith(false, 'Done')
  })

  it('interrupting sends session.interrupt for the live session and clears the tool progress', async () => {
    const c = await connectedChat()
    const progress: unknown[] = []
    c.chat.onToolProgress((p) => progress.push(p))
    event(c.socket, 'tool.start', { name: 'terminal', args: { command: 'ls' } })
    const before = c.socket.frames.length
    c.chat.interruptTurn()
    expect(sentSince(c.socket, before)).toEqual([
      { jsonrpc: '2.0', id: expect.any(String), method: 'session.interrupt', params: { session_id: 'live-1' } },
    ])
    expect(progress.at(-1)).toBeNull()
  })
})

describe('sending', () => {
  it('marks a prompt the gateway refused and offers its text again; ends an aborted one quietly', async () => {
    const c = await connectedChat()
    void c.chat.send('refused')
    await flush()
    const submit = c.socket.lastFrame()
    c.socket.receive({ id: submit.id, error: { message: 'busy' } })
    await flush()
    expect(c.chat.composerText.value).toBe('refused')
    c.chat.composerText.value = ''
    void c.chat.send('aborted')
    await flush()
    c.chat.cancelWait()
    await flush()
    expect(c.chat.messages.value.map((m) => [m.content, m.status])).toEqual([
      ['refused', 'error'],
      ['aborted', undefined],
    ])
    expect(c.chat.composerText.value).toBe('')
    expect(console.warn).toHaveBeenCalledWith('prompt.submit failed:', expect.any(Error))
  })

  it('never puts a refused prompt over what the user is typing; a refused skill comes back with its skill', async () => {
    const c = await connectedChat()
    void c.chat.send('refused')
    await flush()
    c.chat.composerText.value = 'typing'
    c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'busy' } })
    await flush()
    expect(c.chat.composerText.value).toBe('typing')

    c.chat.composerText.value = ''
    void c.chat.sendSkillMessage('cold-mail', '写给越南客户').catch(() => {})
    await flush()
    c.socket.answer('command.dispatch', { type: 'skill', message: 'EXPANDED', name: 'cold-mail' })
    await flush()
    c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'session ended with its socket' } })
    await flush()
    expect([c.chat.composerText.value, c.chat.composerSkill.value]).toEqual(['写给越南客户', 'cold-mail'])
  })

  /** Drops the socket, then lets the reconnect open a new one, make its session and resume the shown one. */
  async function reconnected(c: Chat, { resumeAnswered = true } = {}) {
    await vi.advanceTimersByTimeAsync(1000)
    const next = c.rec.last
    await acceptSocket(next)
    if (!resumeAnswered) return next
    next.answer('session.resume', { session_id: 'live-resumed', status: 'idle' })
    await flush()
    next.answer('approval.pending', { approvals: [] })
    await flush()
    return next
  }

  it('keeps prompts written offline or before the session on the new socket is in place, and sends them in order to the resumed session', async () => {
    const c = await connectedChat()
    c.socket.drop()
    await c.chat.send('first')
    const next = await reconnected(c, { resumeAnswered: false })
    // The socket is open, but the chat still holds the session of the closed one.
    expect(c.chat.state.value).toBe('open')
    await c.chat.send('second')
    expect(c.chat.offlineQueue().map((q) => q.text)).toEqual(['first', 'second'])
    expect(next.frames.some((f) => f.method === 'prompt.submit')).toBe(false)
    next.answer('session.resume', { session_id: 'live-resumed', status: 'idle' })
    await flush()
    next.answer('approval.pending', { approvals: [] })
    await flush()
    expect(next.lastFrame()).toMatchObject({
      method: 'prompt.submit',
      params: { session_id: 'live-resumed', text: 'first' },
    })
    next.answer('prompt.submit', {})
    await flush()
    expect(next.lastFrame()).toMatchObject({ method: 'prompt.submit', params: { text: 'second' } })
    expect(c.chat.offlineQueue()).toEqual([])
  })

  it('marks a queued prompt the gateway refuses, and puts the rest back when the socket drops while sending', async () => {
    const c = await connectedChat()
    c.socket.drop()
    await c.chat.send('one')
    await c.chat.send('two')
    await c.chat.send('three')
    const next = await reconnected(c)
    next.receive({ id: next.lastFrame().id, error: { code: -32004, message: 'session ended with its socket' } })
    await flush()
    expect(next.lastFrame()).toMatchObject({ method: 'prompt.submit', params: { text: 'two' } })
    next.drop()
    await c.chat.send('four')
    await flush()
    expect(c.chat.offlineQueue().map((q) => q.text)).toEqual(['two', 'three', 'four'])
    expect(c.chat.messages.value.map((m) => [m.content, m.status])).toEqual([
      ['one', 'error'],
      ['two', undefined],
      ['three', undefined],
      ['four', undefined],
    ])
    expect(c.chat.composerText.value).toBe('one')
    expect(console.warn).toHaveBeenCalledWith('offline queue flush failed:', expect.any(Error))
  })
})

describe('skills', () => {
  it('sends the expanded skill and shows what the gateway displays', async () => {
    const c = await connectedChat()
    const sent = c.chat.sendSkillMessage('cold-mail', '写给越南客户')
    await flush()
    c.socket.answer('command.dispatch', {
      type: 'skill',
      message: 'EXPANDED',
      display: '/cold-mail 写给越南客户',
      name: 'cold-mail',
    })
    await flush()
    expect(c.socket.lastFrame()).toMatchObject({
      method: 'prompt.submit',
      params: { session_id: 'live-1', text: 'EXPANDED' },
    })
    c.socket.answer('prompt.submit', {})
    await sent
    expect(c.chat.messages.value).toEqual([
      {
        id: expect.any(String),
        role: 'user',
        content: '/cold-mail 写给越南客户',
        ts: expect.any(Number),
        skill: { name: 'cold-mail', prompt: '写给越南客户', expanded: 'EXPANDED' },
      },
    ])
  })

  it.each([
    ['a command answer', { type: 'command', message: 'x' }, 'command.dispatch 返回异常（type=command），消息未发送'],
    ['an empty expansion', { type: 'skill', message: '' }, 'command.dispatch 返回异常（type=skill），消息未发送'],
    ['no answer object', null, 'command.dispatch 返回异常（type=undefined），消息未发送'],
  ])('throws on %s, adds nothing and reloads the catalogue', async (_name, answer, text) => {
    const c = await connectedChat()
    const sent = c.chat.sendSkillMessage('cold-mail', 'x')
    const outcome = expect(sent).rejects.toThrow(text)
    await flush()
    c.socket.answer('command.dispatch', answer)
    await outcome
    expect(c.chat.messages.value).toEqual([])
    expect(c.chat.isWaiting.value).toBe(false)
    expect(c.socket.lastFrame()).toMatchObject({ method: 'commands.catalog' })
  })

  it('refuses to send a skill while offline', async () => {
    const c = await connectedChat()
    c.socket.drop()
    await expect(c.chat.sendSkillMessage('a', 'b')).rejects.toThrow('尚未连接到 korvel serve')
  })
})

describe('cards from tool results', () => {
  const payload = { type: 'weekly_overview', generated_at: '2026-12-16T08:00:00Z', data: { a: 1 } }
  it.each([
    [
      'the output text of an embed command',
      'quon embed weekly_overview --json',
      JSON.stringify({ output: JSON.stringify(payload) }),
      true,
    ],
    ['a payload object', 'quon embed x --json', payload, true],
    ['stdout of a runner', 'quon embed x', { stdout: JSON.stringify(payload) }, true],
    ['data that is a list', 'quon embed x', { ...payload, data: [] }, true],
    ['data that is null', 'quon embed x', { ...payload, data: null }, false],
    ['another command', 'quon leads list', JSON.stringify({ output: JSON.stringify(payload) }), false],
    ['text that is not JSON', 'quon embed x', 'not json', false],
  ])('%s', async (_name, command, result, card) => {
    const c = await connectedChat()
    event(c.socket, 'tool.complete', { args: { command }, result })
    const cards = c.chat.messages.value.filter((m) => m.embed)
    expect(cards).toHaveLength(card ? 1 : 0)
    if (card) expect(cards[0]).toMatchObject({ role: 'assistant', content: '', id: expect.stringMatching(/^embed-/) })
  })
})

describe('new conversation and log-out', () => {
  it('refuses while a reply streams, then starts afresh and closes the old session', async () => {
    const c = await connectedChat()
    await send('a')(c)
    delta('b')(c)
    await expect(c.chat.newSession()).rejects.toThrow('会话正忙，请等待当前回复完成后再新建对话')
    complete(c)
    const created = c.chat.newSession()
    await flush()
    c.socket.answer('session.create', { session_id: 'live-9', stored_session_id: 'sess_9' })
    await created
    expect(c.socket.lastFrame()).toMatchObject({ method: 'session.close', params: { session_id: 'live-1' } })
    expect(c.chat.messages.value).toEqual([])
    expect(c.chat.sessionId.value).toBe('live-9')
    expect(c.chat.currentStoredId.value).toBe('sess_9')
  })

  it('log-out forgets the conversation, the queue and the connection; a queued prompt never reaches the next account', async () => {
    const c = await connectedChat()
    await send('visible')(c)
    delta('reply')(c)
    c.socket.drop()
    await c.chat.send('queued while offline')
    c.chat.disconnect()
    expect(c.chat.messages.value).toEqual([])
    expect(c.chat.offlineQueue()).toEqual([])
    expect(c.chat.draftingId.value).toBeNull()
    expect(c.chat.getApiAuth()).toBeNull()
    expect(c.chat.currentStoredId.value).toBeNull()

    const login = c.chat.connect('http://127.0.0.1:9119', 'other-token')
    await flush()
    await acceptSocket(c.rec.last)
    await login
    expect(c.rec.last.frames.some((f) => f.method === 'prompt.submit')).toBe(false)
  })
})

describe('a long conversation', () => {
  const card = { type: 'weekly_overview', generated_at: '2026-12-16T08:00:00Z', data: { a: 1 } }
  const shown = (c: Chat) =>
    c.chat.messages.value.map(
      (m) =>
        `${m.role}:${m.content}${m.embed ? '[card]' : ''}${m.incomplete ? `[${m.incomplete}]` : ''}${m.status ?? ''}`,
    )

  /** Fifty turns: prompts and replies, one prompt refused, one reply stopped, one with a card. */
  async function chatAway(c: Chat, limit: number | null) {
    for (let i = 0; i < 50; i += 1) {
      if (i === 10) {
        void c.chat.send('refused')
        await flush()
        c.socket.receive({ id: c.socket.lastFrame().id, error: { message: 'busy' } })
        await flush()
      }
      await send(`q${i}`)(c)
      if (limit !== null) expect(c.chat.listed.value.length).toBeLessThanOrEqual(limit)
      delta(`a${i}`)(c)
      if (i === 20) event(c.socket, 'tool.complete', { args: { command: 'quon embed x' }, result: card })
      if (i === 30) c.chat.interruptTurn()
      else complete(c)
    }
  }

  it('streams a reply into the streamed message alone, without copying the list', async () => {
    const c = await connectedChat()
    await send('a')(c)
    delta('Hel')(c)
    const listed = c.chat.listed.value
    delta('lo')(c)
    delta(' world')(c)
    expect(c.chat.listed.value).toBe(listed)
    expect(c.chat.draft.value?.content).toBe('Hello world')
    expect(shown(c)).toEqual(['user:a', 'assistant:Hello world'])
    complete(c)
    expect(c.chat.listed.value[0]).toBe(listed[0])
    expect(c.chat.listed.value[1]?.content).toBe('Hello world')
    expect(c.chat.draft.value).toBeNull()
  })

  it('holds at most its limit and gives every message back, in order, as the user scrolls up', async () => {
    const whole = await connectedChat()
    await chatAway(whole, null)
    resetCounters()
    const c = await connectedChat({}, { listLimit: 40 })
    await chatAway(c, 40)
    expect(c.chat.hasOlderHistory.value).toBe(true)
    let pages = 0
    while (c.chat.hasOlderHistory.value && pages < 10) {
      await c.chat.loadOlderMessages()
      pages += 1
    }
    expect(shown(c)).toEqual(shown(whole))
    expect(shown(c)).toHaveLength(102)
    expect(shown(c)).toContain('user:refusederror')
  })

  it('forgets what it set aside with the conversation', async () => {
    const c = await connectedChat({}, { listLimit: 20 })
    for (let i = 0; i < 25; i += 1) await send(`q${i}`)(c)
    complete(c)
    expect(c.chat.hasOlderHistory.value).toBe(true)
    const created = c.chat.newSession()
    await flush()
    c.socket.answer('session.create', { session_id: 'live-2', stored_session_id: 'sess_2' })
    await created
    await c.chat.loadOlderMessages()
    expect(c.chat.hasOlderHistory.value).toBe(false)
    expect(c.chat.messages.value).toEqual([])
  })
})
