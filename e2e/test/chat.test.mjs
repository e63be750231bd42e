// The chat as a person uses it, in the real window against the fake gateway: a streamed Markdown
// reply, each kind of request the agent makes (also while the user is in another view), replies cut
// short, a dropped connection, past sessions, data cards, scheduled jobs, and log-out.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { WORLD_DEFAULT_TURN } from '../../fakes/src/gatewayWorld.mjs'
import { postControl, withScreenshot } from '../src/harness.mjs'
import {
  gatewayFrames,
  gatewayState,
  lastReply,
  lastRows,
  openChat,
  pageAnswers,
  pageRequests,
  sendPrompt,
  sendPromptWithEnter,
  startChatApp,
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
        await app.clickText(company, { within: '.messages .card' })
        await app.waitFor(() => app.run(() => document.querySelector('aside.drawer') !== null), {
          what: 'the lead drawer',
        })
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
    'answers a three-question clarify one question at a time',
    withScreenshot(
      () => app,
      'chat-clarify',
      async () => {
        await sendPrompt(app, '帮我起草开发信')
        await app.waitForText('已答 0/3 · 全部完成后自动继续')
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
        await app.waitForText('需要图表时可以说「今日概览」', { exact: false, within: '.messages' })
        // A session can be switched only once the reply has finished.
        await app.waitForText('复制', { within: '.messages .row:last-child' })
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
