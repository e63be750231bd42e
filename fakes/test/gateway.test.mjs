// The fake gateway as the page meets it: log-in and tickets, stored sessions paged back in time,
// search, and the chat socket's turns with each kind of request, interruption and a dropped socket.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import WebSocket from 'ws'
import { loadScenario, startFakeDataService, startFakeGateway } from '../src/index.mjs'
import { WORLD_DEFAULT_TURN, worldTurns } from '../src/gatewayWorld.mjs'

const scenario = loadScenario('default')
const SERVE = { 'x-korvel-session-token': 'serve-token-local' }

async function call(base, method, path, { body, headers = {} } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: { ...(body !== undefined ? { 'content-type': 'application/json' } : {}), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  return { status: res.status, json: text ? JSON.parse(text) : undefined, headers: res.headers }
}

/** A page-side socket: requests with ids, every frame received, waiting for one that matches. */
async function openSocket(gw, query = 'token=serve-token-local') {
  const ws = new WebSocket(`${gw.url.replace('http', 'ws')}/api/ws?${query}`)
  const received = []
  const waiters = []
  ws.on('message', (data) => {
    const frame = JSON.parse(String(data))
    received.push(frame)
    for (const w of [...waiters]) {
      if (w.match(frame)) {
        waiters.splice(waiters.indexOf(w), 1)
        w.resolve(frame)
      }
    }
  })
  await new Promise((resolve, reject) => {
    ws.once('open', resolve)
    ws.once('error', reject)
  })
  let id = 0
  const socket = {
    ws,
    received,
    next(match, ms = 5000) {
      const found = received.find(match)
      if (found) return Promise.resolve(found)
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no matching frame within ${ms} ms`)), ms)
        waiters.push({ match, resolve: (f) => (clearTimeout(timer), resolve(f)) })
      })
    },
    async request(method, params = {}) {
      id += 1
      const rid = `r${id}`
      ws.send(JSON.stringify({ jsonrpc: '2.0', id: rid, method, params }))
      const frame = await socket.next((f) => f.id === rid && f.method === undefined)
      if (frame.error) throw new Error(frame.error.message)
      return frame.result
    },
    answer(serverId, result) {
      ws.send(JSON.stringify({ jsonrpc: '2.0', id: String(serverId), result }))
    },
    event: (type, after = 0) => socket.next((f) => f.params?.type === type && received.indexOf(f) >= after),
    replyText: (after = 0) =>
      received
        .slice(after)
        .filter((f) => f.params?.type === 'message.delta')
        .map((f) => f.params.payload.text)
        .join(''),
    close: () => ws.close(),
  }
  return socket
}

describe('fake gateway: HTTP', () => {
  let gw
  before(async () => {
    gw = await startFakeGateway({ scenario })
  })
  after(() => gw.close())

  it('logs in by password with the session cookie, then mints a one-time ticket', async () => {
    const login = await call(gw.url, 'POST', '/auth/password-login', {
      body: { next: '', password: 'Haishu#2026', provider: 'password', username: 'zhang.wei' },
    })
    assert.equal(login.status, 200)
    assert.ok(login.headers.getSetCookie().some((c) => c.startsWith('__Host-korvel_session_at=gw-access-zhangwei;')))
    const ticket = await call(gw.url, 'POST', '/api/auth/ws-ticket', {
      headers: { authorization: 'Bearer gw-access-zhangwei' },
    })
    const first = await openSocket(gw, `ticket=${ticket.json.ticket}`)
    first.close()
    await assert.rejects(openSocket(gw, `ticket=${ticket.json.ticket}`))
    await assert.rejects(openSocket(gw, 'token=wrong'))
  })

  it('lists the sessions that have messages, newest first, and refuses a request without the token', async () => {
    const list = await call(gw.url, 'GET', '/api/sessions?limit=100&order=recent&archived=exclude', { headers: SERVE })
    assert.equal(list.json.sessions[0].title, '越南数控车床经销商开发')
    assert.equal(list.json.total, list.json.sessions.length)
    const started = list.json.sessions.map((s) => s.started_at).filter((s) => s !== null)
    assert.deepEqual(
      started,
      [...started].sort((a, b) => b - a),
    )
    assert.ok(list.json.sessions.some((s) => s.started_at === null))
    assert.equal((await call(gw.url, 'GET', '/api/sessions?limit=100&order=recent&archived=exclude')).status, 401)
  })

  it('pages a long session back in time, each page oldest first', async () => {
    const page = (offset) =>
      call(gw.url, 'GET', `/api/sessions/sess_0101/messages?limit=20&offset=${offset}&order=latest`, { headers: SERVE })
    const newest = (await page(0)).json.messages
    const older = (await page(20)).json.messages
    assert.equal(newest.length, 20)
    assert.ok(older.at(-1).id < newest[0].id, 'the older page ends right before the newer one')
    assert.ok(newest[0].timestamp <= newest.at(-1).timestamp)
    const all = []
    for (let offset = 0; ; offset += 20) {
      const messages = (await page(offset)).json.messages
      all.unshift(...messages)
      if (messages.length < 20) break
    }
    assert.ok(all.length > 60, `a session of several pages (${all.length})`)
    assert.equal(all[0].content, '帮我找越南做数控车床代理的经销商')
  })

  it('searches titles and messages, older sessions included', async () => {
    const search = await call(gw.url, 'GET', `/api/sessions/search?q=${encodeURIComponent('墨西哥')}&limit=50`, {
      headers: SERVE,
    })
    assert.deepEqual(
      search.json.results.map((r) => r.session_id),
      ['sess_0106'],
    )
    assert.match(search.json.results[0].snippet, /墨西哥/)
  })

  it('serves the jobs, and the data service their runs', async () => {
    const jobs = await call(gw.url, 'GET', '/api/cron/jobs', { headers: SERVE })
    assert.ok(
      jobs.json.some((j) => j.id === undefined),
      'one job without an id',
    )
    const ds = await startFakeDataService({ scenario: { ...scenario, dataService: { requireToken: false } } })
    try {
      const runs = await call(ds.url, 'GET', '/api/data/cron_executions?job_id=job_daily_digest&limit=20&offset=40')
      assert.equal(runs.json.total, 45)
      assert.equal(runs.json.executions.length, 5)
    } finally {
      await ds.close()
    }
  })
})

describe('fake gateway: chat socket', () => {
  let gw
  before(async () => {
    gw = await startFakeGateway({ scenario })
  })
  after(() => gw.close())

  async function session() {
    const socket = await openSocket(gw)
    await socket.request('client.capabilities', { server_requests: true })
    const created = await socket.request('session.create', {})
    return { socket, ...created }
  }

  it('streams a reply and keeps the exchange in the stored session', async () => {
    const { socket, session_id, stored_session_id } = await session()
    assert.match(session_id, /^live-\d+$/)
    assert.match(stored_session_id, /^sess_\d{4}$/)
    await socket.request('prompt.submit', { session_id, text: '给我一份市场简报' })
    await socket.event('message.complete')
    assert.match(socket.replyText(), /^## 越南数控车床市场简报/)
    const stored = await call(
      gw.url,
      'GET',
      `/api/sessions/${stored_session_id}/messages?limit=20&offset=0&order=latest`,
      {
        headers: SERVE,
      },
    )
    assert.deepEqual(
      stored.json.messages.map((m) => m.role),
      ['user', 'assistant'],
    )
    await assert.rejects(socket.request('no.such.method'), /method no.such.method is not part of the contract/)
    socket.close()
  })

  it('draws a card through quon embed', async () => {
    const { socket, session_id } = await session()
    await socket.request('prompt.submit', { session_id, text: '给我今日概览' })
    const complete = await socket.event('tool.complete')
    assert.match(complete.params.payload.args.command, /^quon embed weekly_overview/)
    const output = JSON.parse(JSON.parse(complete.params.payload.result).output)
    assert.equal(output.type, 'weekly_overview')
    socket.close()
  })

  it('asks approval by event and goes on once approved; lists it as pending meanwhile', async () => {
    const { socket, session_id } = await session()
    await socket.request('prompt.submit', { session_id, text: '清理导出文件' })
    const asked = await socket.event('approval.request')
    const pending = await socket.request('approval.pending', { session_id })
    assert.deepEqual(
      pending.approvals.map((a) => a.request_id),
      [asked.params.payload.request_id],
    )
    const answer = await socket.request('approval.respond', { session_id, choice: 'once', all: false })
    assert.equal(answer.resolved, 1)
    await socket.event('message.complete')
    assert.match(socket.replyText(), /已删除/)
    socket.close()
  })

  it('takes answers to approvals asked by events before the turn waits for them, all at once', async () => {
    const { socket, session_id } = await session()
    await socket.request('prompt.submit', { session_id, text: '整理展会名单' })
    const asked = await socket.next((f) => f.method === 'approval')
    const pending = await socket.request('approval.pending', { session_id })
    assert.deepEqual(
      pending.approvals.map((a) => a.request_id),
      ['appr-batch-import', 'appr-batch-merge'],
    )
    socket.answer(asked.id, { choice: 'once' })
    const answer = await socket.request('approval.respond', { session_id, choice: 'once', all: true })
    assert.equal(answer.resolved, 2)
    await socket.event('message.complete')
    assert.match(socket.replyText(), /导入 128 家/)
    socket.close()
  })

  it('asks approval as a server request; a deny ends the turn', async () => {
    const { socket, session_id } = await session()
    await socket.request('prompt.submit', { session_id, text: '发送测试邮件' })
    const asked = await socket.next((f) => f.method === 'approval')
    socket.answer(asked.id, { choice: 'deny' })
    await socket.event('message.complete')
    assert.equal(socket.replyText(), '已取消发送。')
    socket.close()
  })

  it('locks a three-question clarify one question at a time and resolves it after the last', async () => {
    const { socket, session_id } = await session()
    await socket.request('prompt.submit', { session_id, text: '帮我起草开发信' })
    const asked = await socket.next((f) => f.method === 'clarify')
    const qids = asked.params.questions.map((q) => q.qid)
    const remaining = []
    for (const qid of qids) {
      const locked = await socket.request('clarify.lock', { request_id: asked.id, question_id: qid, answer: 'x' })
      remaining.push(locked.remaining.length)
    }
    assert.deepEqual(remaining, [2, 1, 0])
    await socket.event('message.complete')
    socket.close()
  })

  it('withdraws what a turn asks when it is interrupted', async () => {
    const { socket, session_id } = await session()
    await socket.request('prompt.submit', { session_id, text: '安装字体' })
    const asked = await socket.next((f) => f.method === 'sudo')
    await socket.request('session.interrupt', { session_id })
    const cancel = await socket.event('request.cancel')
    assert.equal(cancel.params.payload.id, asked.id)
    socket.close()
  })

  it('drops the socket mid-reply when the scenario says so, keeping what was streamed', async () => {
    await call(gw.url, 'POST', '/__fake/state', { body: { dropMidReply: 3 } })
    const { socket, session_id, stored_session_id } = await session()
    const closed = new Promise((resolve) => socket.ws.once('close', resolve))
    await socket.request('prompt.submit', { session_id, text: '给我一份市场简报' })
    await closed
    assert.equal(socket.received.filter((f) => f.params?.type === 'message.delta').length, 3)
    const stored = await call(
      gw.url,
      'GET',
      `/api/sessions/${stored_session_id}/messages?limit=20&offset=0&order=latest`,
      {
        headers: SERVE,
      },
    )
    assert.equal(stored.json.messages.at(-1).content, socket.replyText())
  })

  it('resumes a stored session under a new live id, with what it still waits for', async () => {
    const socket = await openSocket(gw)
    const resumed = await socket.request('session.resume', { session_id: 'sess_0104', omit_messages: true })
    assert.match(resumed.session_id, /^live-/)
    assert.equal(resumed.status, 'waiting')
    assert.equal(resumed.pending_approval.request_id, 'appr-expo-import')
    await assert.rejects(socket.request('session.delete', { session_id: 'sess_0104' }), /active session/)
    await assert.rejects(
      socket.request('session.resume', { session_id: 'nope', omit_messages: true }),
      /session not found/,
    )
    socket.close()
  })
})

describe('fake gateway: requests raised by events', () => {
  let gw
  before(async () => {
    gw = await startFakeGateway({ scenario })
  })
  after(() => gw.close())

  for (const [text, type, method, answer] of [
    ['重启数据服务', 'sudo.request', 'sudo.respond', { password: 'pw' }],
    ['配置发信密钥', 'secret.request', 'secret.respond', { value: 'v' }],
    ['优先哪个市场', 'clarify.request', 'clarify.respond', { answer: '越南' }],
  ]) {
    it(`waits for ${method} after "${text}"`, async () => {
      const socket = await openSocket(gw)
      const { session_id } = await socket.request('session.create', {})
      await socket.request('prompt.submit', { session_id, text })
      const asked = await socket.event(type)
      const status = await socket.request(method, { request_id: asked.params.payload.request_id, ...answer })
      assert.equal(status.status, 'ok')
      await socket.event('message.complete')
      socket.close()
    })
  }
})

describe('fake gateway: the contract', () => {
  let gw
  before(async () => {
    gw = await startFakeGateway({ scenario })
  })
  after(() => gw.close())

  it('refuses requests and frames outside the contract, and remembers each', async () => {
    const socket = await openSocket(gw)
    const frames = [
      [{ jsonrpc: '2.0', id: 'r1', method: 'session.create', params: { profile: '' } }, 'profile'],
      [{ jsonrpc: '2.0', id: 'r2', method: 'session.resume', params: { session_id: 's' } }, 'omit_messages'],
      [{ jsonrpc: '2.0', id: 'r3', method: 'prompt.submit', params: { session_id: 's' } }, 'text'],
      [
        {
          jsonrpc: '2.0',
          id: 'r4',
          method: 'approval.respond',
          params: { session_id: 's', choice: 'always', all: false },
        },
        'choice',
      ],
      [{ jsonrpc: '2.0', id: 'r5', method: 'approval.respond', params: { session_id: 's', choice: 'once' } }, 'all'],
      [{ jsonrpc: '2.0', id: 'r6', method: 'clarify.respond', params: { request_id: 'c', answer: 3 } }, 'answer'],
      [{ jsonrpc: '2.0', id: 'r7', method: 'commands.catalog' }, 'params'],
      [{ jsonrpc: '2.0', id: 8, method: 'commands.catalog', params: {} }, 'id'],
      [{ id: 'r9', method: 'commands.catalog', params: {} }, 'jsonrpc'],
      [{ jsonrpc: '2.0', id: 'r10', method: 'session.list', params: {} }, 'session.list'],
    ]
    for (const [frame, word] of frames) {
      socket.ws.send(JSON.stringify(frame))
      const answer = await socket.next((f) => f.id === frame.id && f.method === undefined)
      assert.ok(
        answer.error && answer.error.message.includes(word),
        `${JSON.stringify(frame)}: ${JSON.stringify(answer)}`,
      )
      const [refusal] = gw.clearRefusals()
      assert.equal(refusal.path, frame.method)
    }
    socket.close()
    const http = [
      ['/api/sessions?limit=50&order=recent&archived=exclude', 'limit'],
      ['/api/sessions/search?q=x', 'limit'],
      ['/api/sessions/s/messages?limit=20&offset=0', 'order'],
      ['/api/cron/jobs?profile=p', 'profile'],
      ['/api/sessions/s', 'not an endpoint'],
    ]
    for (const [path, word] of http) {
      const answer = await call(gw.url, 'GET', path, { headers: SERVE })
      assert.equal(answer.json.error_code, 'contract_violation', path)
      assert.match(answer.json.detail, new RegExp(word), path)
    }
    await assert.rejects(openSocket(gw, 'token=serve-token-local&ticket=t'))
    assert.equal(gw.clearRefusals().length, http.length + 1)
  })

  it('refuses a page answer outside the contract and keeps waiting for one within it', async () => {
    const ask = (params) => [{ serverRequest: { method: 'clarify', params } }, ...WORLD_DEFAULT_TURN]
    const cases = [
      ['发送测试邮件', 'approval', { choice: 'always' }, /choice/, { choice: 'once' }],
      ['单题', 'clarify', { answers: {}, answer: '是' }, /is not \{\}/, {}],
      ['单题', 'clarify', { answers: { q1: '是' } }, /is not \{\}/, {}],
      ['一个编号', 'clarify', { answers: {}, answer: '是' }, /question id: answer/, { answers: { q1: '是' } }],
      ['一个编号', 'clarify', { answers: { q9: '是' } }, /did not ask: q9/, { answers: { q1: '是' } }],
    ]
    const turns = [
      { match: '单题', steps: ask({ question: '继续吗？', choices: ['是', '否'] }) },
      { match: '一个编号', steps: ask({ questions: [{ qid: 'q1', question: '继续吗？' }] }) },
      ...worldTurns(Math.floor(Date.now() / 1000)),
    ]
    await call(gw.url, 'POST', '/__fake/state', { body: { turns } })
    for (const [prompt, method, refused, problem, accepted] of cases) {
      const socket = await openSocket(gw)
      const { session_id } = await socket.request('session.create', {})
      await socket.request('prompt.submit', { session_id, text: prompt })
      const asked = await socket.next((f) => f.method === method)
      socket.answer(asked.id, refused)
      // Frames are taken in order: once a later request is answered, the refused answer was judged.
      await socket.request('approval.pending', { session_id })
      const refusals = gw.clearRefusals()
      assert.equal(refusals.length, 1, JSON.stringify(refused))
      assert.match(refusals[0].problems.join(), problem)
      assert.equal(
        socket.received.some((f) => f.params?.type === 'message.complete'),
        false,
        'the refused answer settled nothing',
      )
      socket.answer(asked.id, accepted)
      await socket.event('message.complete')
      assert.deepEqual(gw.clearRefusals(), [])
      socket.close()
    }
    await call(gw.url, 'POST', '/__fake/scenario', { body: scenario })
  })
})

describe('fake gateway: switches of the world and faults', () => {
  let gw
  before(async () => {
    gw = await startFakeGateway({ scenario })
  })
  after(() => gw.close())
  const state = (patch) => call(gw.url, 'POST', '/__fake/state', { body: patch })

  it('resumes a session that waits for a question and an open request, answered on the new socket', async () => {
    const clarify = { request_id: 'clar-market', question: '优先哪个市场？', choices: ['越南', '泰国'] }
    const open = { id: 'srv-open-1', method: 'approval', params: { command: 'quon import --file expo.csv' } }
    await call(gw.url, 'POST', '/__fake/session', {
      body: {
        id: 'sess_wait',
        title: '等待回答',
        status: 'waiting',
        pending_clarify: clarify,
        open_requests: [open],
        messages: [{ role: 'user', content: '继续导入展会名单' }],
      },
    })
    const socket = await openSocket(gw)
    const resumed = await socket.request('session.resume', { session_id: 'sess_wait', omit_messages: true })
    assert.deepEqual([resumed.status, resumed.pending_clarify, resumed.open_requests], ['waiting', clarify, [open]])
    assert.equal((await socket.request('clarify.respond', { request_id: 'clar-market', answer: '越南' })).status, 'ok')
    socket.answer('srv-open-1', { choice: 'once' })
    const again = await socket.request('session.resume', { session_id: 'sess_wait', omit_messages: true })
    assert.deepEqual([again.status, again.pending_clarify, again.open_requests], ['idle', null, []])
    assert.deepEqual(gw.clearRefusals(), [])
    socket.close()
  })

  it('numbers its own requests, lets events of a stopped turn arrive late, and sends one for an older session', async () => {
    await state({
      numericServerRequestIds: true,
      eventsAfterInterrupt: [{ type: 'message.delta', payload: { text: '迟到' } }],
    })
    const socket = await openSocket(gw)
    const { session_id } = await socket.request('session.create', {})
    await socket.request('prompt.submit', { session_id, text: '发送测试邮件' })
    const asked = await socket.next((f) => f.method === 'approval')
    assert.equal(typeof asked.id, 'number')
    await socket.request('session.interrupt', { session_id })
    // A request sent on the answer is taken only after the late events went out.
    await socket.request('session.create', {})
    const late = await socket.next((f) => f.params?.payload?.text === '迟到')
    assert.equal(late.params.session_id, session_id)
    const log = await (await fetch(`${gw.url}/__fake/ws/frames`)).json()
    const lateAt = log.findLastIndex((f) => f.frame?.params?.payload?.text === '迟到')
    const createAt = log.findLastIndex((f) => f.direction === 'in' && f.frame?.method === 'session.create')
    assert.ok(lateAt >= 0 && lateAt < createAt, `late event at ${lateAt}, next request at ${createAt}`)
    await call(gw.url, 'POST', '/__fake/ws/event', {
      body: { type: 'message.delta', payload: { text: '旧' }, session: 'previous' },
    })
    const old = await socket.next((f) => f.params?.payload?.text === '旧')
    assert.equal(old.params.session_id, session_id)
    await state({ numericServerRequestIds: false, eventsAfterInterrupt: [] })
    socket.close()
  })

  it('answers slow methods later, after requests sent behind them', async () => {
    await state({ slowMethods: { 'session.create': 300 } })
    const socket = await openSocket(gw)
    const created = socket.request('session.create', {})
    await socket.request('commands.catalog', {})
    assert.equal(
      socket.received.some((f) => f.result?.session_id),
      false,
    )
    assert.match((await created).session_id, /^live-/)
    await state({ slowMethods: {} })
    socket.close()
  })

  it('leaves silent methods unanswered and refuses a prompt for a session whose socket closed', async () => {
    await state({ silentMethods: ['commands.catalog'], promptsFollowSocket: false })
    const first = await openSocket(gw)
    const { session_id } = await first.request('session.create', {})
    // Frames are answered in order: once a later request is answered, the silent one never will be.
    first.ws.send(JSON.stringify({ jsonrpc: '2.0', id: 'silent-1', method: 'commands.catalog', params: {} }))
    await first.request('approval.pending', { session_id })
    assert.equal(
      first.received.some((f) => f.id === 'silent-1'),
      false,
    )
    first.close()
    await new Promise((resolve) => first.ws.once('close', resolve))
    const second = await openSocket(gw)
    await assert.rejects(second.request('prompt.submit', { session_id, text: '你好' }), /ended with its socket/)
    await state({ silentMethods: [], promptsFollowSocket: true })
    second.close()
  })

  it('drops sockets after open, ends replies without completion, and sends a delta after one', async () => {
    await state({ dropAfterOpen: 1 })
    const dropped = await openSocket(gw)
    await new Promise((resolve) => dropped.ws.once('close', resolve))
    const socket = await openSocket(gw)
    const { session_id } = await socket.request('session.create', {})
    await state({ noCompletion: true })
    await socket.request('prompt.submit', { session_id, text: '给我一份市场简报' })
    const before = socket.received.length
    await call(gw.url, 'POST', '/__fake/ws/stream', { body: { parts: ['a', 'b'] } })
    await socket.next((f) => f.params?.payload?.text === 'b')
    assert.equal(
      socket.received.slice(before).some((f) => f.params?.type === 'message.complete'),
      false,
    )
    await state({ noCompletion: false, lateDelta: '尾巴' })
    await call(gw.url, 'POST', '/__fake/ws/stream', { body: { parts: ['c'] } })
    const tail = await socket.next((f) => f.params?.payload?.text === '尾巴')
    const completed = socket.received.findIndex((f, i) => i > before && f.params?.type === 'message.complete')
    assert.ok(completed >= 0 && socket.received.indexOf(tail) > completed)
    socket.close()
  })
})
