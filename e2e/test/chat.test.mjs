// The chat as a person uses it, in the real window against the fake gateway: a streamed Markdown
// reply, each kind of request the agent makes (also while the user is in another view), replies cut
// short, a dropped connection, past sessions, data cards, scheduled jobs, and log-out.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { WORLD_DEFAULT_TURN } from '../../fakes/src/gatewayWorld.mjs'
import { postControl, startRemoteGateway, switchTheme, withScreenshot } from '../src/harness.mjs'
import {
  clickCardLead,
  gatewayFrames,
  gatewayRequests,
  gatewayState,
  lastReply,
  lastRows,
  leaveChatAndReturn,
  logInRemote,
  openChat,
  pageAnswers,
  pageRequests,
  sendPrompt,
  sendPromptWithEnter,
  startChatApp,
  storedSessions,
  waitForAnswer,
} from '../src/chat.mjs'

describe('the chat', { timeout: 600_000 }, () => {
  let app = null
  before(async () => {
    app = await startChatApp()
  })
  after(async () => {
    await app?.close()
  })

  it(
    'streams a Markdown reply: the text grows, then shows as formatted text with HTML as text',
    withScreenshot(
      () => app,
      'chat-stream',
      async () => {
        await openChat(app)
        await app.waitForText('今日概览')
        await sendPrompt(app, '给我一份市场简报')
        await app.waitForText('给我一份市场简报', { within: '.messages' })
        const partial = await app.waitFor(
          async () => {
            const text = await lastReply(app)
            return text.length > 0 && !text.includes('如需我直接为 A 级线索起草开发信') ? text : null
          },
          { what: 'part of the reply' },
        )
        await app.waitForText('如需我直接为 A 级线索起草开发信，请告诉我产品线。', { within: '.messages' })
        const full = await lastReply(app)
        assert.ok(full.length > partial.length, 'the reply grew while it streamed')
        const shown = await app.run(() => {
          const bubble = [...document.querySelectorAll('.chat-view .row[data-role="assistant"]')].at(-1)
          return {
            heading: bubble.querySelector('h2')?.textContent,
            tableRows: bubble.querySelectorAll('table tr').length,
            bold: bubble.querySelector('b') !== null,
            images: bubble.querySelectorAll('img').length,
            link: bubble.querySelector('a')?.getAttribute('href'),
          }
        })
        assert.deepEqual(shown, {
          heading: '越南数控车床市场简报',
          tableRows: 4,
          bold: false,
          images: 0,
          link: 'https://www.customs.gov.vn/',
        })
        assert.ok(full.includes('<b>HTML 标签</b>'), 'the HTML tag shows as text')
        await app.waitForText('复制', { within: '.messages' })
      },
    ),
  )

  it(
    'shows a data card and opens the lead it lists',
    withScreenshot(
      () => app,
      'chat-card-lead',
      async () => {
        await sendPrompt(app, '看看线索明细')
        await app.waitForText('线索明细', { within: '.messages .card' })
        await app.waitForText('这个任务目前的线索如上，点公司名可以查看详情。', { within: '.messages' })
        const company = await app.run(
          () => document.querySelector('.chat-view .card li.clickable .name')?.textContent ?? null,
        )
        assert.ok(company, 'the card lists a company')
        await clickCardLead(app, company)
        await app.waitForText(company, { within: 'aside.drawer header' })
        assert.ok(await app.queryLabel('对话', { within: 'main' }), 'the chat stays beside the drawer')
        await app.clickLabel('关闭下钻')
      },
    ),
  )

  it(
    'asks approval for a command, hiding the token in it, and goes on once approved',
    withScreenshot(
      () => app,
      'chat-approval',
      async () => {
        await sendPrompt(app, '帮我清理导出文件')
        await app.waitForText('删除上月导出的 CSV 文件')
        const command = await app.run(() => document.querySelector('.hitl .command')?.textContent ?? '')
        assert.match(command, /Authorization: Bearer \[REDACTED\]/)
        assert.ok(!command.includes('eyJhbGciOiJIUzI1NiJ9'), 'the token is hidden')
        await app.saveScreenshot('chat-approval-card')
        await app.clickText('允许一次')
        await app.waitForText('已删除 ./exports/2026-11 下的 14 个文件。', { exact: false, within: '.messages' })
        await app.waitForTextGone('删除上月导出的 CSV 文件')
        const responds = await pageRequests(app, 'approval.respond')
        assert.deepEqual(responds.at(-1).params, {
          session_id: responds.at(-1).params.session_id,
          request_id: 'appr-export-cleanup',
          choice: 'once',
          all: false,
        })
      },
    ),
  )

  it(
    'answers a three-question clarify one question at a time; in a small window the card scrolls, the input stays in view',
    withScreenshot(
      () => app,
      'chat-clarify',
      async () => {
        // A card of three questions in a small window: it scrolls in its own area, the input and the
        // stop button stay in view, and the conversation keeps its room.
        await app.setWindowSize(1024, 700)
        try {
          await sendPrompt(app, '帮我起草开发信')
          await app.waitForText('已答 0/3 · 全部完成后自动继续')
          const layout = () =>
            app.run(() => {
              const box = (el) => el?.getBoundingClientRect() ?? null
              const input = box(document.querySelector('.composer textarea[aria-label="消息"]'))
              const stop = box(document.querySelector('.composer [aria-label="停止生成"]'))
              const requests = document.querySelector('.composer .requests')
              const inView = (r) =>
                r !== null && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth
              return {
                inputInView: inView(input),
                stopInView: inView(stop),
                listHeight: Math.round(box(document.querySelector('.chat-view .messages')).height),
                requestsScroll: requests !== null && requests.scrollHeight > requests.clientHeight,
              }
            })
          for (const theme of ['深色', '浅色']) {
            await switchTheme(app, theme)
            await app.saveScreenshot(`chat-clarify-small-${theme === '深色' ? 'dark' : 'light'}`)
          }
          const small = await layout()
          assert.deepEqual(
            { ...small, listHeight: small.listHeight >= 200 },
            { inputInView: true, stopInView: true, listHeight: true, requestsScroll: true },
            JSON.stringify(small),
          )
        } finally {
          await app.setWindowSize(1280, 800)
        }
        await app.waitForText('推荐', { within: '.clarify' })
        await app.clickText('数控车床', { within: '.clarify' })
        await app.clickText('确定', { within: '.clarify' })
        await app.waitForText('已答 1/3 · 全部完成后自动继续')
        await app.clickText('简洁直接', { within: '.clarify' })
        await app.clickText('确定', { within: '.clarify' })
        await app.waitForText('已答 2/3 · 全部完成后自动继续')
        await app.saveScreenshot('chat-clarify-two-answered')
        await app.fillField('还有什么一定要提到的卖点？', '30 天到港')
        await app.clickText('确定', { within: '.clarify' })
        await app.waitForText('开发信草稿已按你的选择生成，并保存为模板「越南经销商首轮」。', { within: '.messages' })
        assert.equal(await app.textVisible('已答 3/3 · 全部完成后自动继续'), false)
        const locks = await pageRequests(app, 'clarify.lock')
        assert.deepEqual(
          locks.slice(-3).map((f) => [f.params.question_id, f.params.answer]),
          [
            ['q_product', '数控车床 (Recommended)'],
            ['q_tone', '简洁直接'],
            ['q_points', '30 天到港'],
          ],
        )
      },
    ),
  )

  it(
    'withdraws a sudo request when the user stops the turn instead of giving the password',
    withScreenshot(
      () => app,
      'chat-sudo',
      async () => {
        await sendPrompt(app, '安装字体')
        await app.waitForText('会话请求 sudo 权限提升，请输入密码')
        await app.saveScreenshot('chat-sudo-card')
        const answersBefore = (await pageAnswers(app)).length
        await app.clickLabel('停止生成')
        await app.waitForTextGone('会话请求 sudo 权限提升，请输入密码')
        const interrupts = await pageRequests(app, 'session.interrupt')
        assert.ok(interrupts.length > 0, 'the turn was interrupted')
        assert.equal((await pageAnswers(app)).length, answersBefore, 'no password was sent')
      },
    ),
  )

  it(
    'stores a secret without showing it',
    withScreenshot(
      () => app,
      'chat-secret',
      async () => {
        await sendPrompt(app, '配置企业查询')
        await app.waitForText('请输入企业信息查询服务的 API Key')
        await app.fillField('值（存为 COMPANY_LOOKUP_API_KEY）', 'lk-live-7f2a9c')
        await app.saveScreenshot('chat-secret-card')
        await app.clickText('提交', { within: '.composer' })
        await app.waitForText('已保存到 COMPANY_LOOKUP_API_KEY，之后的背调会自动使用。', { within: '.messages' })
        const answers = await pageAnswers(app)
        assert.deepEqual(answers.at(-1).result, { value: 'lk-live-7f2a9c' })
        assert.ok(!(await app.pageText()).includes('lk-live-7f2a9c'), 'the value is not on screen')
      },
    ),
  )

  it(
    'sends with a skill chosen from the picker: the gateway gets the expansion, the chat shows what the user typed',
    withScreenshot(
      () => app,
      'chat-skill',
      async () => {
        await app.fillField('消息', '/cold')
        await app.clickText('/cold-mail', { within: '[aria-label="Skills 选择器"]' })
        await app.waitForText('⚡ /cold-mail', { within: '.composer' })
        await sendPrompt(app, '给越南经销商写第一封信')
        await app.waitForText('/cold-mail 给越南经销商写第一封信', { within: '.messages' })
        await app.waitForText('查看 skill 展开全文', { within: '.messages' })
        await app.waitForText('需要图表时可以说「今日概览」', {
          exact: false,
          within: '.messages .rows > .row:last-child',
        })
        const [dispatch] = (await pageRequests(app, 'command.dispatch')).slice(-1)
        assert.deepEqual(dispatch.params, { name: 'cold-mail', arg: '给越南经销商写第一封信' })
        const [submit] = (await pageRequests(app, 'prompt.submit')).slice(-1)
        assert.match(submit.params.text, /^\[IMPORTANT: The user has invoked the "\/cold-mail" skill\./)
        assert.match(submit.params.text, /instruction alongside the skill invocation: 给越南经销商写第一封信/)
      },
    ),
  )

  it(
    'approves several requests at once, whether asked by events or as a server request',
    withScreenshot(
      () => app,
      'chat-approve-all',
      async () => {
        await sendPrompt(app, '整理展会名单')
        await app.waitForText('+2 待审', { within: '.composer' })
        await app.saveScreenshot('chat-approve-all-cards')
        await app.clickText('全部批准', { within: '.composer' })
        await app.waitForText('展会名单已整理：导入 128 家，合并 4 家重复，均已标记来源。', { within: '.messages' })
        assert.equal(await app.textVisible('允许一次', { within: '.composer' }), false, 'no card is left')
        const asked = (await gatewayFrames(app)).filter((f) => f.direction === 'out' && f.frame?.method === 'approval')
        const serverId = asked.at(-1).frame.id
        assert.deepEqual(
          (await pageAnswers(app)).filter((a) => a.id === serverId),
          [{ jsonrpc: '2.0', id: serverId, result: { choice: 'once' } }],
        )
        const [respond] = (await pageRequests(app, 'approval.respond')).slice(-1)
        assert.deepEqual(respond.params, { session_id: respond.params.session_id, choice: 'once', all: true })
      },
    ),
  )

  it(
    'shows approvals that 全部批准 settled none of as expired, never as a tool that runs',
    withScreenshot(
      () => app,
      'chat-approve-all-none',
      async () => {
        const approval = (n) => ({
          type: 'approval.request',
          payload: {
            request_id: `appr-batch-${n}`,
            command: `quon leads import --file expo-${n}.csv`,
            description: `导入第 ${n} 批`,
          },
        })
        await gatewayState(app, {
          defaultTurn: [
            { type: 'tool.start', payload: { name: 'terminal', args: { command: 'quon leads import' } } },
            approval(1),
            approval(2),
            { waitFor: 'approval', request_id: 'appr-batch-1' },
            { waitFor: 'approval', request_id: 'appr-batch-2' },
            ...WORLD_DEFAULT_TURN,
          ],
          rpcResults: { 'approval.respond': { resolved: 0 } },
        })
        try {
          await sendPrompt(app, '分两批导入展会名单')
          await app.waitForText('+1 待审', { within: '.composer' })
          await app.clickText('全部批准', { within: '.composer' })
          await app.waitForText('已失效', { within: '.composer' })
          const [respond] = (await pageRequests(app, 'approval.respond')).slice(-1)
          assert.deepEqual(respond.params, { session_id: respond.params.session_id, choice: 'once', all: true })
          assert.equal(await app.textVisible('执行中', { exact: false, within: '.composer' }), false)
          await app.saveScreenshot('chat-approve-all-none-cards')
          for (const n of [1, 2]) {
            await app.waitForText(`导入第 ${n} 批`, { within: '.composer' })
            assert.ok(await app.textVisible('已失效', { within: '.composer' }), `batch ${n} says it expired`)
            await app.clickText('关闭', { within: '.composer' })
          }
          await app.waitForTextGone('导入第 2 批', { within: '.composer' })
          // The gateway still waits: the user stops the turn.
          const stops = (await pageRequests(app, 'session.interrupt')).length
          await app.clickLabel('停止生成')
          await app.waitFor(async () => (await pageRequests(app, 'session.interrupt')).length > stops, {
            what: 'the stop',
          })
          await app.waitFor(async () => !(await app.queryLabel('停止生成', { within: '.composer' })), {
            what: 'the turn to end',
          })
        } finally {
          await gatewayState(app, { defaultTurn: WORLD_DEFAULT_TURN, rpcResults: {} })
        }
      },
    ),
  )

  it(
    'shows a tool that stays silent as stalled, with a way to cancel, then the reply once it goes on',
    withScreenshot(
      () => app,
      'chat-stalled-tool',
      async () => {
        await sendPrompt(app, '全量扫描')
        await app.waitForText('执行中: terminal', { within: '.composer' })
        // The page calls a tool stalled after 15 s without a sign of it; the fake's stays silent for 17 s.
        await app.waitForText('无输出', { exact: false, within: '.composer', timeoutMs: 30_000 })
        assert.ok(await app.textVisible('取消', { within: '.composer .progress' }), 'a stalled tool can be cancelled')
        await app.saveScreenshot('chat-stalled-tool-card')
        await app.waitForText('全量扫描完成，共 412 条线索。', { within: '.messages', timeoutMs: 30_000 })
        await app.waitFor(() => app.run(() => document.querySelector('.composer .progress') === null), {
          what: 'the progress card to go',
        })
      },
    ),
  )

  it(
    'keeps an open approval and the prompt being written while the user is in another view; answers on the request id',
    withScreenshot(
      () => app,
      'chat-request-kept',
      async () => {
        await sendPrompt(app, '发送测试邮件')
        await app.waitForText('向自己的邮箱发送一封测试邮件')
        const asked = (await gatewayFrames(app)).filter((f) => f.direction === 'out' && f.frame?.method === 'approval')
        const requestId = asked.at(-1).frame.id
        await app.fillField('消息', '顺便把测试结果发给我')
        await app.clickText('工作台', { within: 'aside.rail' })
        await app.waitForTextGone('向自己的邮箱发送一封测试邮件')
        await app.clickText('对话', { within: 'aside.rail' })
        await app.waitForText('向自己的邮箱发送一封测试邮件', { within: '.composer' })
        const draft = await app.run(() => document.querySelector('.composer textarea').value)
        assert.equal(draft, '顺便把测试结果发给我', 'the prompt being written is kept too')
        await app.clickText('允许一次', { within: '.composer' })
        await app.waitForText('测试邮件已发送到 zhang.wei@haishu-cnc.cn，请查收。', { within: '.messages' })
        const answers = (await pageAnswers(app)).filter((a) => a.id === requestId)
        assert.deepEqual(answers, [{ jsonrpc: '2.0', id: requestId, result: { choice: 'once' } }])
        await app.fillField('消息', '')
      },
    ),
  )

  it(
    'offers to stop a reply while it streams, and a reply that never completes gives way to the next prompt',
    withScreenshot(
      () => app,
      'chat-reply-cut',
      async () => {
        const newSessionEnabled = () =>
          app.run(() => {
            const button = [...document.querySelectorAll('aside.rail button')].find((b) =>
              b.textContent.includes('新建对话'),
            )
            return button !== undefined && !button.disabled
          })
        await gatewayState(app, {
          defaultTurn: [
            { stream: { text: '越南市场的情况比较复杂，我分几个方面来讲。'.repeat(4), deltas: 40, delayMs: 250 } },
          ],
        })
        await sendPrompt(app, '先说说越南市场')
        await app.waitFor(
          async () => {
            const [question, reply] = await lastRows(app, 2)
            return question?.[1] === '先说说越南市场' && reply?.[0] === 'assistant' && reply[1] !== ''
          },
          { what: 'the reply to stream' },
        )
        await app.clickLabel('停止生成')
        await app.waitForText('（已停止）', { within: '.messages' })
        assert.equal(await newSessionEnabled(), true, 'a stopped reply lets a new conversation start')

        // A turn whose completion never comes: the reply stays open until the next prompt ends it.
        await gatewayState(app, {
          defaultTurn: [{ stream: { text: '泰国这边的回复没有结束标记', deltas: 3, delayMs: 40 } }],
        })
        await sendPrompt(app, '再说说泰国市场')
        await app.waitForText('泰国这边的回复没有结束标记', { within: '.messages' })
        assert.ok(await app.queryLabel('停止生成', { within: '.composer' }), 'the open reply can be stopped')
        await gatewayState(app, { defaultTurn: WORLD_DEFAULT_TURN })
        await sendPromptWithEnter(app, '那马来西亚呢')
        await app.waitForText('需要图表时可以说「今日概览」', { exact: false, within: '.messages .row:last-child' })
        const rows = await lastRows(app, 4)
        assert.deepEqual(rows.slice(0, 3), [
          ['user', '再说说泰国市场'],
          ['assistant', '泰国这边的回复没有结束标记 （已停止）'],
          ['user', '那马来西亚呢'],
        ])
        assert.ok(rows[3][1].startsWith('收到。'), rows[3][1])
        await app.waitFor(newSessionEnabled, { what: 'the new-conversation button to be enabled' })
      },
    ),
  )

  it(
    'drops what a turn stopped by the next prompt still sends after the stop was answered, and what an older session sends',
    withScreenshot(
      () => app,
      'chat-late-events',
      async () => {
        const late = [
          { type: 'message.delta', payload: { text: '停止后才到的文字' } },
          { type: 'tool.start', payload: { name: 'terminal', args: { command: 'quon leads rescan --all' } } },
          {
            type: 'approval.request',
            payload: { request_id: 'appr-late', command: 'rm -rf ./late', description: '停止后才到的审批' },
          },
        ]
        await gatewayState(app, {
          defaultTurn: [{ stream: { text: '越南市场的经销商可以分成三类。'.repeat(4), deltas: 40, delayMs: 250 } }],
          eventsAfterInterrupt: late,
        })
        try {
          await sendPrompt(app, '讲讲越南经销商')
          await app.waitForText('越南市场的经销商', { exact: false, within: '.messages .rows > .row:last-child' })
          await postControl(app.gateway.url, 'ws/event', {
            type: 'message.delta',
            payload: { text: '旧会话的文字' },
            session: 'previous',
          })
          // The next prompt, sent while the reply streams, stops that turn.
          await gatewayState(app, { defaultTurn: WORLD_DEFAULT_TURN })
          await sendPromptWithEnter(app, '那泰国呢')
          await waitForAnswer(app, '那泰国呢')
        } finally {
          await gatewayState(app, { defaultTurn: WORLD_DEFAULT_TURN, eventsAfterInterrupt: [] })
        }
        await app.waitForText('需要图表时可以说「今日概览」', {
          exact: false,
          within: '.messages .rows > .row:last-child',
        })
        const rows = await lastRows(app, 4)
        assert.deepEqual(
          rows.slice(0, 3).map(([role, text]) => [role, text.endsWith('（已停止）') ? '（已停止）' : text]),
          [
            ['user', '讲讲越南经销商'],
            ['assistant', '（已停止）'],
            ['user', '那泰国呢'],
          ],
        )
        assert.ok(rows[3][1].startsWith('收到。'), rows[3][1])
        const text = await app.pageText()
        assert.ok(
          !text.includes('停止后才到') && !text.includes('旧会话的文字'),
          'no late or older-session event shows',
        )
        assert.equal(await app.run(() => document.querySelector('.composer .requests') === null), true)
        // The order on the socket: the stop answered, then the stopped turn's late events, then the prompt.
        const frames = await gatewayFrames(app)
        const stopAsked = frames.findLastIndex((f) => f.direction === 'in' && f.frame?.method === 'session.interrupt')
        const at = (match) => frames.findIndex((f, i) => i > stopAsked && match(f))
        const stopAnswered = at((f) => f.direction === 'out' && f.frame?.id === frames[stopAsked].frame.id)
        const lateSent = late.map((e) =>
          at((f) => f.direction === 'out' && JSON.stringify(f.frame?.params?.payload) === JSON.stringify(e.payload)),
        )
        const prompt = at((f) => f.direction === 'in' && f.frame?.params?.text === '那泰国呢')
        assert.ok(
          stopAnswered >= 0 && lateSent.every((i) => i > stopAnswered && i < prompt),
          `socket order ${[stopAnswered, ...lateSent, prompt]}`,
        )
      },
    ),
  )

  it(
    'answers a server request with a numeric id on that id',
    withScreenshot(
      () => app,
      'chat-numeric-id',
      async () => {
        await gatewayState(app, { numericServerRequestIds: true })
        try {
          await sendPrompt(app, '发送测试邮件')
          await app.clickText('允许一次', { within: '.composer' })
          await app.waitForText('测试邮件已发送到 zhang.wei@haishu-cnc.cn，请查收。', {
            within: '.messages .rows > .row:last-child',
          })
        } finally {
          await gatewayState(app, { numericServerRequestIds: false })
        }
        const asked = (await gatewayFrames(app)).filter((f) => f.direction === 'out' && f.frame?.method === 'approval')
        const id = asked.at(-1).frame.id
        assert.equal(typeof id, 'number')
        assert.deepEqual(
          (await pageAnswers(app)).filter((a) => a.id === String(id)),
          [{ jsonrpc: '2.0', id: String(id), result: { choice: 'once' } }],
        )
      },
    ),
  )

  it(
    'marks an approval asked on a dropped socket as expired once reconnected, never as answered',
    withScreenshot(
      () => app,
      'chat-approval-expired',
      async () => {
        await sendPrompt(app, '发送测试邮件')
        await app.waitForText('向自己的邮箱发送一封测试邮件', { within: '.composer' })
        await postControl(app.gateway.url, 'ws/close', {})
        await app.waitForText('已失效', { within: '.composer', timeoutMs: 30_000 })
        await app.waitForText('已连接', { within: '.chat-view', timeoutMs: 30_000 })
        assert.equal(
          await app.textVisible('允许一次', { within: '.composer' }),
          false,
          'an expired card takes no answer',
        )
        await app.saveScreenshot('chat-approval-expired-card')
        await app.clickText('关闭', { within: '.composer' })
        await app.waitForTextGone('向自己的邮箱发送一封测试邮件')
      },
    ),
  )

  it(
    'keeps the partial reply when the connection drops, reconnects and answers again',
    withScreenshot(
      () => app,
      'chat-drop',
      async () => {
        // The card of an earlier answer may be scrolled out of the drawn part of the list: count the conversation's.
        const cards = () =>
          app.run(() => window.__QUON_AUTOMATION__.chat.messages.value.filter((message) => message.embed).length)
        const cardsBefore = await cards()
        assert.ok(cardsBefore > 0, 'the data card of an earlier answer is in the conversation')
        await gatewayState(app, { acceptSockets: false })
        await sendPrompt(app, '断线测试')
        await app.waitForText('已断开', { within: '.chat-view', timeoutMs: 20_000 })
        await app.waitForText('（连接中断，回复可能不完整）', { within: '.messages .row:last-child' })
        const partial = await lastReply(app)
        assert.ok(partial.startsWith('我先整理一下越南经销商的名单'), partial)
        assert.equal(
          await app.run(() => document.querySelector('.composer textarea').disabled),
          true,
          'no input while offline',
        )
        await app.saveScreenshot('chat-drop-offline')
        await gatewayState(app, { acceptSockets: true })
        await app.waitForText('已连接', { within: '.chat-view', timeoutMs: 60_000 })
        assert.ok((await app.pageText()).includes(partial), 'the partial reply is still shown')
        assert.equal(await cards(), cardsBefore, 'the reconnect keeps the data cards on screen')
        await sendPrompt(app, '你好')
        // The text of an earlier answer is on screen too, and the question itself can be copied: the
        // newest row must be this answer, finished (a session can be switched only then).
        await app.waitForText('需要图表时可以说「今日概览」', {
          exact: false,
          within: '.messages .rows > .row:last-child',
        })
        await app.waitForText('复制', { within: '.messages .rows > .row:last-child' })
      },
    ),
  )

  it(
    'keeps a prompt written while the reconnected session is not yet in place, and one the gateway refuses',
    withScreenshot(
      () => app,
      'chat-prompt-kept',
      async () => {
        // A gateway that ends a session with its socket and is slow to start a new one: a prompt written
        // once the new socket is open must wait for the chat's session on it, not go to the ended one.
        await gatewayState(app, { promptsFollowSocket: false, slowMethods: { 'session.create': 1500 } })
        try {
          await postControl(app.gateway.url, 'ws/close', {})
          await app.waitForText('已断开', { within: '.chat-view', timeoutMs: 20_000 })
          await app.waitForText('已连接', { within: '.chat-view', timeoutMs: 30_000 })
          await sendPrompt(app, '重连后的第一句')
          const first = await waitForAnswer(app, '重连后的第一句')
          const [resumed] = (await gatewayFrames(app)).filter((f) => f.frame?.result?.session_id).slice(-1)
          assert.equal(first.params.session_id, resumed.frame.result.session_id, 'the prompt went to the new session')
          assert.equal(await app.textVisible('发送失败', { within: '.messages' }), false)

          await gatewayState(app, {
            rpcResults: { 'prompt.submit': { __error: { code: -32004, message: 'session ended with its socket' } } },
          })
          await sendPrompt(app, '这句会被拒绝')
          await app.waitForText('发送失败', { within: '.messages .rows > .row:last-child' })
          assert.equal(await app.run(() => document.querySelector('.composer textarea').value), '这句会被拒绝')
        } finally {
          await gatewayState(app, { promptsFollowSocket: true, slowMethods: {}, rpcResults: {} })
        }
        await app.clickText('发送', { within: '.composer' })
        await waitForAnswer(app, '这句会被拒绝')
        await app.waitForText('复制', { within: '.messages .rows > .row:last-child' })
      },
    ),
  )

  it(
    'opens a past session from the rail and pages back through its history',
    withScreenshot(
      () => app,
      'chat-history',
      async () => {
        await app.clickText('越南数控车床经销商开发', { within: 'aside.rail' })
        await app.waitForText('最后帮我确认一下明天要做的事', { within: '.messages' })
        // Only the messages near the viewport are drawn; each row says how many the list holds.
        const count = () =>
          app.run(() => Number(document.querySelector('.chat-view .messages .row')?.getAttribute('aria-setsize') ?? 0))
        const first = await count()
        assert.equal(first, 20)
        // Scrolling to the top, again while the user is up there, loads page after page. A list
        // already at the top fires no scroll event, so there the user turns the wheel up.
        for (let round = 0; round < 6 && !(await app.textVisible('已加载全部历史')); round += 1) {
          const before = await count()
          await app.waitFor(
            async () => {
              await app.run(() => {
                const list = document.querySelector('.chat-view .messages')
                if (list.scrollTop > 0) list.scrollTop = 0
                else list.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }))
              })
              return (await count()) > before || (await app.textVisible('已加载全部历史'))
            },
            { what: 'older messages', intervalMs: 300, timeoutMs: 30_000 },
          )
        }
        await app.waitForText('已加载全部历史')
        // Only the messages near the viewport are drawn: the user scrolls up to the first one.
        await app.waitFor(
          async () => {
            await app.run(() => (document.querySelector('.chat-view .messages').scrollTop = 0))
            return app.textVisible('帮我找越南做数控车床代理的经销商', { within: '.messages' })
          },
          { what: 'the first message at the top', intervalMs: 300 },
        )
        // The page's own card request and its answers are not part of the conversation shown.
        assert.equal(await app.textVisible('（卡片已显示）', { exact: false }), false)
        await app.waitForText('/lead-brief 给 Minh Phát 做一份简报', { within: '.messages' })
      },
    ),
  )

  it(
    'comes back to the message the user was reading, and to the newest one when the user followed it',
    withScreenshot(
      () => app,
      'chat-come-back',
      async () => {
        // Where a message sits: its position in the conversation and its top below the list's top.
        const rowAt = () =>
          app.run(() => {
            const list = document.querySelector('.chat-view .messages').getBoundingClientRect()
            const row = [...document.querySelectorAll('.chat-view .messages .rows > .row')].find(
              (r) => r.getBoundingClientRect().bottom > list.top,
            )
            if (!row) return [0, 0]
            return [Number(row.getAttribute('aria-posinset')), Math.round(row.getBoundingClientRect().top - list.top)]
          })
        await app.run(() => {
          const list = document.querySelector('.chat-view .messages')
          list.scrollTop = list.scrollHeight / 2
        })
        const reading = await app.waitFor(
          async () => {
            const [first, second] = [await rowAt(), await rowAt()]
            return first[0] > 0 && first[0] === second[0] && first[1] === second[1] ? first : null
          },
          { what: 'the list to settle', intervalMs: 200 },
        )
        assert.ok(reading[0] > 10, `the user reads the middle of the conversation (${reading})`)
        await leaveChatAndReturn(app)
        await app.waitFor(
          async () => {
            const [index, top] = await rowAt()
            return index === reading[0] && Math.abs(top - reading[1]) <= 2
          },
          { what: `message ${reading[0]} back at ${reading[1]} px` },
        )

        const newest = () =>
          app.run(() => {
            const list = document.querySelector('.chat-view .messages')
            const row = list.querySelector('.rows > .row:last-child')
            const box = row?.getBoundingClientRect()
            const view = list.getBoundingClientRect()
            const shown = row && row.getAttribute('aria-posinset') === row.getAttribute('aria-setsize')
            return Boolean(shown && box.bottom <= view.bottom + 1 && box.bottom > view.top)
          })
        await app.waitFor(
          async () => {
            await app.run(() => {
              const list = document.querySelector('.chat-view .messages')
              list.scrollTop = list.scrollHeight
            })
            return newest()
          },
          { what: 'the newest message in view', intervalMs: 200 },
        )
        await leaveChatAndReturn(app)
        await app.waitFor(newest, { what: 'the newest message in view after coming back' })
      },
    ),
  )

  it(
    'opens a stored session that waits for an approval and an answer: both show and are answered',
    withScreenshot(
      () => app,
      'chat-resume-waiting',
      async () => {
        await postControl(app.gateway.url, 'session', {
          id: 'sess_0190',
          title: '越南线索导出待确认',
          started_at: Math.floor(Date.now() / 1000) - 600,
          status: 'waiting',
          pending_clarify: {
            request_id: 'clar-export-market',
            question: '导出哪个市场的线索？',
            choices: ['越南', '泰国'],
          },
          open_requests: [
            {
              id: 'srv-export-1',
              method: 'approval',
              params: {
                request_id: 'appr-export-vn',
                command: 'quon leads export --market vn',
                description: '导出越南线索',
              },
            },
          ],
          messages: [
            { role: 'user', content: '把越南的线索导出一份' },
            { role: 'assistant', content: '导出前需要你确认两件事。' },
          ],
        })
        // The rail lists the sessions again when the chat is opened.
        await leaveChatAndReturn(app)
        await app.clickText('越南线索导出待确认', { within: 'aside.rail' })
        await app.waitForText('导出前需要你确认两件事。', { within: '.messages' })
        await app.waitForText('导出越南线索', { within: '.composer' })
        await app.waitForText('导出哪个市场的线索？', { within: '.composer' })
        assert.equal(await app.textVisible('会话正在等待输入', { exact: false }), false)
        await app.saveScreenshot('chat-resume-waiting-cards')
        await app.clickText('允许一次', { within: '.composer' })
        await app.waitForTextGone('导出越南线索', { within: '.composer' })
        await app.clickText('越南', { within: '.clarify' })
        await app.clickText('继续', { within: '.clarify' })
        await app.waitForTextGone('导出哪个市场的线索？', { within: '.composer' })
        assert.deepEqual(
          (await pageAnswers(app)).filter((a) => a.id === 'srv-export-1'),
          [{ jsonrpc: '2.0', id: 'srv-export-1', result: { choice: 'once' } }],
        )
        const [respond] = (await pageRequests(app, 'clarify.respond')).slice(-1)
        assert.deepEqual(respond.params, { request_id: 'clar-export-market', answer: '越南' })
        const stored = (await storedSessions(app)).find((s) => s.id === 'sess_0190')
        assert.deepEqual([stored.status, stored.pendingClarify, stored.openRequests], ['idle', null, []])
      },
    ),
  )

  it(
    'keeps a session’s request card with it: gone in another session and a new conversation, back and answered with it',
    withScreenshot(
      () => app,
      'chat-request-session',
      async () => {
        await postControl(app.gateway.url, 'session', {
          id: 'sess_0191',
          title: '泰国线索导入待确认',
          started_at: Math.floor(Date.now() / 1000) - 300,
          status: 'waiting',
          pending_approval: {
            request_id: 'appr-import-th',
            command: 'quon leads import --market th',
            description: '导入泰国线索',
          },
          messages: [
            { role: 'user', content: '把泰国展会的名单导进来' },
            { role: 'assistant', content: '导入前需要你批准。' },
          ],
        })
        await leaveChatAndReturn(app)
        await app.clickText('泰国线索导入待确认', { within: 'aside.rail' })
        await app.waitForText('导入泰国线索', { within: '.composer' })

        await app.clickText('越南数控车床经销商开发', { within: 'aside.rail' })
        await app.waitForText('最后帮我确认一下明天要做的事', { within: '.messages' })
        assert.equal(await app.textVisible('导入泰国线索'), false, 'another session shows none of its cards')
        await app.clickText('＋ 新建对话', { within: 'aside.rail' })
        await app.waitForText('今日概览', { within: '.chat-view .welcome' })
        assert.equal(await app.textVisible('导入泰国线索'), false, 'a new conversation shows none of its cards')

        await app.clickText('泰国线索导入待确认', { within: 'aside.rail' })
        await app.waitForText('导入泰国线索', { within: '.composer' })
        await app.clickText('允许一次', { within: '.composer' })
        await app.waitForTextGone('导入泰国线索', { within: '.composer' })
        assert.equal(await app.textVisible('已失效', { within: '.composer' }), false)
        const [resumed] = (await gatewayFrames(app))
          .filter((f) => f.direction === 'out' && f.frame?.result?.session_id && 'pending_approval' in f.frame.result)
          .slice(-1)
        const [respond] = (await pageRequests(app, 'approval.respond')).slice(-1)
        assert.deepEqual(respond.params, {
          session_id: resumed.frame.result.session_id,
          request_id: 'appr-import-th',
          choice: 'once',
          all: false,
        })
        const stored = (await storedSessions(app)).find((s) => s.id === 'sess_0191')
        assert.deepEqual([stored.status, stored.pendingApproval], ['idle', null])
      },
    ),
  )

  it(
    'starts a new conversation, then deletes it from the rail while it is shown',
    withScreenshot(
      () => app,
      'chat-new-delete',
      async () => {
        await app.clickText('＋ 新建对话', { within: 'aside.rail' })
        await app.waitForText('今日概览', { within: '.chat-view .welcome' })
        await sendPrompt(app, '新话题：马来西亚展会复盘')
        await app.waitForText('需要图表时可以说「今日概览」', {
          exact: false,
          within: '.messages .rows > .row:last-child',
        })
        await app.waitForText('复制', { within: '.messages .rows > .row:last-child' })
        const storedId = await app.run(() => window.__QUON_AUTOMATION__.chat.currentStoredId.value)
        await leaveChatAndReturn(app)
        await app.clickLabel('删除会话：新话题：马来西亚展会复盘', { within: 'aside.rail' })
        await app.waitForText('将永久删除该会话及全部消息记录，不可恢复。')
        await app.saveScreenshot('chat-delete-confirm')
        await app.clickText('删除', { within: '[role="dialog"]' })
        await app.waitForTextGone('新话题：马来西亚展会复盘')
        await app.waitForText('今日概览', { within: '.chat-view .welcome' })
        assert.equal(
          (await storedSessions(app)).some((s) => s.id === storedId),
          false,
          'the gateway deleted it',
        )
        assert.notEqual(await app.run(() => window.__QUON_AUTOMATION__.chat.currentStoredId.value), storedId)
      },
    ),
  )

  it(
    'searches all sessions, older ones included',
    withScreenshot(
      () => app,
      'chat-search',
      async () => {
        assert.equal(await app.textVisible('墨西哥机床代理商初筛'), false, 'older than 30 days: not listed')
        await app.fillField('搜索会话', '墨西哥')
        await app.waitForText('墨西哥机床代理商初筛', { within: 'aside.rail' })
        await app.clickText('墨西哥机床代理商初筛', { within: 'aside.rail' })
        await app.waitForText('蒙特雷与克雷塔罗是主要聚集地，初筛出 12 家代理商。', { within: '.messages' })
        await app.fillField('搜索会话', '')
      },
    ),
  )

  it(
    'opens a scheduled job’s runs and loads more of them',
    withScreenshot(
      () => app,
      'chat-cron-runs',
      async () => {
        await app.clickText('工作台', { within: 'aside.rail' })
        await app.clickText('定时任务 · 5', { exact: false })
        await app.clickText('每日线索摘要')
        await app.waitForText('最近 20 次中失败', { exact: false })
        await app.clickText('加载更多')
        await app.waitForText('最近 40 次中失败', { exact: false })
        await app.clickText('临时导出（旧版）')
        await app.waitForText('该任务缺少 job id，无法查询执行历史')
        await app.clickLabel('关闭下钻')
      },
    ),
  )

  it(
    'opens a discovery task from the task board with its conditions, summary and leads',
    withScreenshot(
      () => app,
      'chat-task-drilldown',
      async () => {
        await app.clickText('任务', { within: 'nav' })
        await app.clickText('拓客', { within: '[aria-label="按任务类型筛选"]' })
        const product = await app.waitFor(
          () =>
            app.run(() => {
              const rows = [...document.querySelectorAll('.tasks-view tbody tr[tabindex="0"]')]
              // The filter has applied once every row on the board is a discovery.
              if (rows.length === 0 || !rows.every((r) => r.innerText.includes('拓客'))) return null
              const row = rows.find((r) => /已完成/.test(r.innerText) && !/重跑/.test(r.innerText))
              return row?.querySelector('td')?.innerText.trim() || null
            }),
          { what: 'a completed discovery task on the board' },
        )
        await app.clickText(product, { within: '.tasks-view tbody' })
        await app.waitForText('执行搜索条件', { within: 'aside.drawer' })
        await app.waitForText('执行摘要', { within: 'aside.drawer' })
        await app.waitForText('线索明细', { within: 'aside.drawer' })
        await app.waitFor(() => app.run(() => /待复核 \d+/.test(document.querySelector('aside.drawer').innerText)), {
          what: 'the review backlog count',
        })
        await app.saveScreenshot('chat-task-drilldown-open')
        await app.clickText('B', { within: 'aside.drawer [aria-label="tier 筛选与评分排序"]' })
        await app.waitFor(
          () =>
            app.run(() => {
              const tiers = [...document.querySelectorAll('aside.drawer .card li .tier')].map((t) => t.textContent)
              return tiers.length > 0 && tiers.every((t) => t === 'B')
            }),
          { what: 'only tier B leads' },
        )
        await app.clickLabel('关闭下钻')
        await app.waitFor(() => app.run(() => document.querySelector('aside.drawer') === null), {
          what: 'the drawer to close',
        })
      },
    ),
  )

  it(
    'logs out and finds the chat empty after the next log-in',
    withScreenshot(
      () => app,
      'chat-logout',
      async () => {
        await app.clickText('对话', { within: 'aside.rail' })
        await app.waitForText('已连接', { within: '.chat-view' })
        assert.ok((await app.run(() => document.querySelectorAll('.chat-view .messages .row').length)) > 0)
        await app.clickLabel('菜单')
        await app.clickText('退出登录')
        await app.waitForText('连接到 Gateway')
        await app.clickText('连接本地')
        await app.waitForText('工作台')
        assert.ok(await app.queryLabel('工作台导航'), 'the layout starts on the workbench')
        await app.clickText('对话', { within: 'aside.rail' })
        await app.waitForText('今日概览', { within: '.chat-view' })
        assert.equal(await app.run(() => document.querySelectorAll('.chat-view .messages .row').length), 0)
        const frames = await gatewayFrames(app)
        assert.ok(frames.length > 0)
      },
    ),
  )
})

describe('the chat through a gateway that asks for a password', { timeout: 240_000 }, () => {
  let app = null
  before(async () => {
    app = await startRemoteGateway()
  })
  after(async () => {
    await app?.close()
  })

  it(
    'opens each socket with a ticket of its own, also after a dropped connection',
    withScreenshot(
      () => app,
      'chat-gated-reconnect',
      async () => {
        await logInRemote(app)
        await openChat(app)
        await sendPrompt(app, '你好')
        await app.waitForText('需要图表时可以说「今日概览」', {
          exact: false,
          within: '.messages .rows > .row:last-child',
        })
        await postControl(app.gateway.url, 'ws/close', {})
        await app.waitForText('已断开', { within: '.chat-view', timeoutMs: 20_000 })
        await app.waitForText('已连接', { within: '.chat-view', timeoutMs: 30_000 })
        await sendPrompt(app, '重连后还在吗')
        await waitForAnswer(app, '重连后还在吗')
        assert.ok((await app.pageText()).includes('你好'), 'the conversation stays on screen')
        const minted = await gatewayRequests(app, '/api/auth/ws-ticket')
        const sockets = (await gatewayRequests(app, '/api/ws')).filter((r) => r.upgrade)
        assert.equal(sockets.length, 2)
        assert.equal(minted.length, 2)
        assert.ok(
          sockets.every((r) => r.query.ticket && r.query.token === undefined),
          'no socket carries a token',
        )
        assert.notEqual(sockets[0].query.ticket, sockets[1].query.ticket)
      },
    ),
  )
})
