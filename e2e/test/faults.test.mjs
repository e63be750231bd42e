// The fault matrix: every view and settings panel of the window through every fault its service or
// the command-line program can give it, and the chat through the faults of the gateway's socket; one
// table, one test per cell. For each cell: the page still answers a bridge call, the view shows an
// error with a way to retry (or the state it has for that fault), nothing reads as still running,
// and once the fault is lifted a retry shows the data again. Each group of cells shares one running
// program (the fault is lifted between cells); the groups run side by side.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { gatewayState, lastRows, sendPromptWithEnter } from '../src/chat.mjs'
import { postControl, startControllerHome, withScreenshot } from '../src/harness.mjs'
import { waitForWorkbench } from '../src/reviewMail.mjs'
import { openPanel, openSettings, setCliRules } from '../src/settings.mjs'

const DRAWER = 'aside.drawer'

// ---- what the page shows ----

/** Signs that something still runs inside the scope: a loading text, a busy mark, a spinner, "working…". */
function runningSignsInPage(scope) {
  const root = document.querySelector(scope)
  if (!root) return []
  const LOADING = /^(加载|读取|装载|检查|检测|查询|正在|保存|提交|发起|刷新|同步|连接|切换|下载|删除|生成|搜索)\S*…$/
  const signs = []
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (el.getClientRects().length === 0 || el.closest('[inert], [aria-hidden="true"]')) continue
    if (getComputedStyle(el).visibility === 'hidden') continue
    if (el.getAttribute('aria-busy') === 'true') signs.push(`busy ${el.tagName.toLowerCase()}.${el.className}`)
    if (el.matches('.spinning, .spinner, .spinner-ring')) signs.push(`spinner .${el.className}`)
    const own = [...el.childNodes]
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.textContent)
      .join('')
      .replace(/\s+/g, ' ')
      .trim()
    if (LOADING.test(own) || own.includes('中…') || own.includes('working…')) signs.push(`text "${own}"`)
  }
  return signs
}

/**
 * What the scope shows after a failure: whether an error shows (an alert), the enabled controls that
 * retry (buttons showing one of the texts, else its refresh button), its text. With `click`, clicks them.
 */
function failureInPage(scope, texts, click) {
  const root = document.querySelector(scope)
  if (!root) return { error: false, retries: 0, text: '' }
  const shown = (el) => el.getClientRects().length > 0 && !el.closest('[inert], [aria-hidden="true"]')
  const error = [...root.querySelectorAll('[role="alert"], .ds-error')].some(shown)
  const buttons = [...root.querySelectorAll('button')].filter((b) => shown(b) && !b.disabled)
  const named = buttons.filter((b) => texts.includes(b.innerText.trim()))
  const retries = named.length > 0 ? named : buttons.filter((b) => b.getAttribute('aria-label') === '刷新').slice(0, 1)
  if (click) retries.forEach((b) => b.click())
  return { error, retries: retries.length, text: root.innerText.replace(/\s+/g, ' ').trim().slice(0, 600) }
}

/** A bridge call still answers: the window and its page are alive. */
async function assertAlive(app) {
  const status = await app.run(() => window.__QUON_AUTOMATION__.nativeCommands.loadConfig().then((r) => r.status))
  assert.equal(status, 'ok', 'a bridge call answers')
}

async function assertNothingRunning(app, scope, { timeoutMs = 5_000 } = {}) {
  // A read that has just ended may still paint its last frame: wait for the signs to go, then hold them to it.
  let signs = []
  try {
    await app.waitFor(async () => (signs = await app.run(runningSignsInPage, scope)).length === 0, {
      timeoutMs,
      what: 'nothing running',
    })
  } catch {
    assert.deepEqual(signs, [], `nothing reads as still running in ${scope}`)
  }
}

async function waitForFailure(app, scope, texts, { timeoutMs = 45_000 } = {}) {
  let last = null
  try {
    await app.waitFor(
      async () => (last = await app.run(failureInPage, scope, texts, false)).error && last.retries > 0,
      {
        timeoutMs,
        what: `an error with a way to retry in ${scope}`,
      },
    )
  } catch (error) {
    error.message += `\n(${scope} shows: ${last?.text})`
    throw error
  }
  assert.ok(!last.text.includes('\uFFFD'), `no replacement characters on screen: ${last.text}`)
}

/** Clicks each retry the scope offers (its "重试" buttons, else its refresh button). */
async function retry(app, scope, texts) {
  await app.run(failureInPage, scope, texts, true)
}

// ---- the fakes ----

const dataRoutes = (app, routes) => postControl(app.dataService.url, 'routes', routes)
const clearDataRoutes = (app) => fetch(`${app.dataService.url}/__fake/routes`, { method: 'DELETE' })
async function dataRequests(app, path) {
  return (await fetch(`${app.dataService.url}/__fake/requests?path=${encodeURIComponent(path)}`)).json()
}
async function fakeGet(app, path) {
  return (await fetch(`${app.dataService.url}${path}`)).json()
}

// A delay just past the 15 s the program waits for a read: the read times out once, and the page's
// own retry of a failed read gets the answer.
const SLOW_MS = 16_000

/** The data service's faults: each laid over the target's reads (or the whole service for "away"). */
const SERVICE_FAULTS = [
  { name: 'a 500', route: { status: 500, body: { detail: 'internal error' } } },
  { name: 'a 401', route: { status: 401, body: { detail: 'token expired' } } },
  { name: 'a body that is not JSON', route: { bodyKind: 'not-json' } },
  { name: 'a body of the wrong shape', route: { bodyKind: 'wrong-shape' } },
  { name: 'an empty body', route: { bodyKind: 'empty' } },
  { name: 'a reset mid-body', route: { resetMidBody: true } },
  { name: 'a slow answer', route: { delayMs: SLOW_MS }, slow: true },
  { name: 'the service away', away: true },
]

/** The command-line program's faults (the fake's `fault` rules); a hang ends at the runner's time-out. */
const CLI_FAULTS = ['hang', 'kill', 'partial', 'garbage', 'endless']

const socketOpens = async (app) =>
  (await (await fetch(`${app.gateway.url}/__fake/requests?path=/api/ws`)).json()).filter((r) => r.upgrade).length

/**
 * The gateway's faults, each with what the chat shows while it lasts (`shows`) and how it is lifted.
 * The reply the chat gets once the fault is lifted is the world's answer to any other prompt.
 */
const GATEWAY_FAULTS = [
  {
    name: 'sockets dropped right after they open',
    state: { dropAfterOpen: 3 },
    lift: { dropAfterOpen: 0 },
    // First, while the retry delays are at their start (1, 2, 5 s): later ones wait up to 30 s.
    async shows(app) {
      const before = await socketOpens(app)
      await postControl(app.gateway.url, 'ws/close', {})
      // Three dropped sockets, then one that stays.
      await app.waitFor(async () => (await socketOpens(app)) >= before + 4, {
        timeoutMs: 90_000,
        what: 'the page to open sockets again',
      })
    },
  },
  {
    name: 'the gateway away',
    state: { acceptSockets: false },
    lift: { acceptSockets: true },
    async shows(app) {
      await postControl(app.gateway.url, 'ws/close', {})
      await app.waitForText('已断开', { within: '.chat-view', timeoutMs: 30_000 })
      const disabled = await app.run(() => document.querySelector('.composer textarea')?.disabled)
      assert.equal(disabled, true, 'no input while offline')
    },
  },
  {
    name: 'a socket dropped mid-reply',
    state: { dropMidReply: 3 },
    lift: { dropMidReply: 0 },
    async shows(app) {
      await sendPromptWithEnter(app, '断线前的问题')
      await app.waitForText('（连接中断，回复可能不完整）', { within: '.messages .row:last-child', timeoutMs: 30_000 })
    },
  },
  {
    name: 'a reply that never completes',
    state: { noCompletion: true },
    lift: { noCompletion: false },
    async shows(app) {
      await sendPromptWithEnter(app, '没有结束的回复')
      await app.waitForText('需要图表时可以说「今日概览」', { exact: false, within: '.messages .row:last-child' })
      assert.ok(await app.queryLabel('停止生成', { within: '.composer' }), 'the open reply can be stopped')
    },
  },
  {
    name: 'a delta after the completion',
    state: { lateDelta: '迟到的一段' },
    lift: { lateDelta: null },
    async shows(app) {
      await sendPromptWithEnter(app, '完成后还有一段')
      await app.waitForText('迟到的一段', { within: '.messages .row:last-child' })
    },
  },
]

// ---- moving around ----

async function openView(app, label, scope) {
  await app.clickText(label, { within: '[aria-label="工作台导航"]' })
  await app.waitFor(() => app.run((css) => document.querySelector(css)?.getClientRects().length > 0, scope), {
    what: `the view ${label}`,
  })
}

/** Clicks the close button of what matches the selector (its aria-label begins with 关闭), if it shows. */
async function closeBy(app, selector) {
  const label = await app.run(
    (css) => document.querySelector(`${css} button[aria-label^="关闭"]`)?.getAttribute('aria-label') ?? null,
    selector,
  )
  if (label === null) return
  await app.clickLabel(label, { within: selector })
  await app.waitFor(() => app.run((css) => !document.querySelector(css), selector), { what: `${selector} to close` })
}

/** Closes what lies over the views: the review queue, a dialog, the drill-down drawer. */
async function closeOverlays(app) {
  if (await app.queryLabel('退出复核')) await app.clickLabel('退出复核')
  await closeBy(app, '.dialog')
  await closeBy(app, DRAWER)
}

const rowsShown = (app, scope) =>
  app.run((css) => document.querySelectorAll(`${css} tbody tr[data-row-id]`).length, scope)

async function waitRowsShown(app, scope) {
  await app.waitFor(async () => (await rowsShown(app, scope)) > 0, { timeoutMs: 30_000, what: `rows in ${scope}` })
}

/** Opens the row of an id in a list view from the keyboard (Enter on the row), wherever it lies. */
async function openRow(app, scope, id) {
  const selector = `${scope} tbody tr[data-row-id="${id}"]`
  await app.waitFor(
    async () => {
      try {
        const row = await app.session.executeScript(
          'const el = document.querySelector(arguments[0]); return el && el.getClientRects().length > 0 ? el : null',
          [selector],
        )
        if (!row) return false
        await app.session.elementSendKeys(Object.values(row)[0], '\uE007')
        return true
      } catch (error) {
        // Drawn anew between finding and pressing: look again.
        if (error?.name === 'stale element reference') return false
        throw error
      }
    },
    { timeoutMs: 30_000, what: `the row ${id}` },
  )
}

/** Shows the lead's row in the leads list (searching it), in list mode. */
async function findLead(app, lead) {
  await openView(app, '线索', '.leads-view')
  await app.clickText('列表', { within: '.leads-view [aria-label="线索视图切换"]' })
  if (await app.run((id) => Boolean(document.querySelector(`.leads-view tr[data-row-id="${id}"]`)), lead.company_id))
    return
  await app.clickLabel('搜索线索（公司名/域名/决策人姓名/邮箱）')
  await app.fillField('搜公司/域名/决策人/邮箱', `${lead.company_name}\uE007`)
}

/** Opens a drawer from a row of a list view afresh. */
async function reopenRow(app, scope, id) {
  await closeBy(app, DRAWER)
  await openRow(app, scope, id)
}

/** Reloads the page: the window opens again on the layout, each view read afresh when first shown. */
async function reloadPage(app) {
  await app.session.refresh()
  await waitForWorkbench(app)
}

const waitText =
  (text, within, options = {}) =>
  (app) =>
    app.waitForText(text, { within, timeoutMs: 30_000, ...options })

// ---- the table ----

/**
 * The views read from the data service. Each names its reads (`paths`), how to bring it up with
 * its data (`open`) and how to make it read afresh (`load`; `fresh` runs before the fault is laid,
 * for a view read only when first shown). A view shows one part or several (`parts`: the tabs of
 * the mail view), each with its scope and what it shows once the data is there (`shown`).
 * `awayScope`: where the failure shows when the whole service is away (a section's drawer).
 * `ctx` holds what the group picked from the fake workspace before its first cell.
 */
const VIEWS = [
  {
    name: 'the leads list',
    group: 'leads',
    paths: () => ['/api/v1/workspace/leads'],
    async open(app) {
      await openView(app, '线索', '.leads-view')
      await app.clickText('列表', { within: '.leads-view [aria-label="线索视图切换"]' })
    },
    load: (app) => app.clickLabel('刷新', { within: '.leads-view' }),
    parts: [{ scope: '.leads-view', shown: (app) => waitRowsShown(app, '.leads-view') }],
  },
  {
    name: 'the quadrant',
    group: 'leads',
    paths: () => ['/api/v1/workspace/leads/quadrant'],
    async open(app) {
      await openView(app, '线索', '.leads-view')
      await app.clickText('象限', { within: '.leads-view [aria-label="线索视图切换"]' })
    },
    load: (app) => app.clickLabel('刷新', { within: '.leads-view' }),
    parts: [
      {
        scope: '.leads-view .quadrant',
        shown: (app) =>
          app.waitFor(
            () =>
              app.run(() =>
                document
                  .querySelector('.leads-view .quadrant svg.chart')
                  ?.getAttribute('aria-label')
                  ?.startsWith('拓客分与背调安全分四象限分布'),
              ),
            { timeoutMs: 30_000, what: 'the quadrant drawn' },
          ),
      },
    ],
  },
  {
    name: 'the lead drill-down',
    group: 'leads',
    paths: (ctx) => [`/api/v1/workspace/leads/${ctx.lead.company_id}`],
    open: (app, ctx) => findLead(app, ctx.lead),
    load: (app, ctx) => reopenRow(app, '.leads-view', ctx.lead.company_id),
    parts: [{ scope: DRAWER, shown: waitText('公司简介', DRAWER) }],
  },
  {
    name: 'the background check of a lead',
    group: 'leads',
    paths: (ctx) => [`/api/v1/leads/${ctx.lead.company_id}/profiling`],
    open: (app, ctx) => findLead(app, ctx.lead),
    load: (app, ctx) => reopenRow(app, '.leads-view', ctx.lead.company_id),
    parts: [{ scope: `${DRAWER} [aria-label="背调"]`, shown: waitText('查看完整报告', DRAWER) }],
    awayScope: DRAWER,
  },
  {
    name: 'the contact mining of a lead',
    group: 'leads',
    paths: (ctx) => [`/api/v1/leads/${ctx.lead.company_id}/enrich`],
    open: (app, ctx) => findLead(app, ctx.lead),
    load: (app, ctx) => reopenRow(app, '.leads-view', ctx.lead.company_id),
    parts: [
      {
        scope: `${DRAWER} .enrich`,
        shown: (app, ctx) => app.waitForText(ctx.leadEmail, { within: DRAWER, exact: false, timeoutMs: 30_000 }),
      },
    ],
    awayScope: DRAWER,
  },
  {
    name: 'the review queue',
    group: 'leads',
    paths: () => ['/api/v1/workspace/leads'],
    async open(app) {
      await openView(app, '线索', '.leads-view')
      // The queue holds what the list's filters let through: not just the lead searched for before.
      if (await app.textVisible('清除全部', { within: '.leads-view' }))
        await app.clickText('清除全部', { within: '.leads-view' })
    },
    load: (app) => app.clickText('待复核队列', { exact: false, within: '.leads-view' }),
    parts: [{ scope: '.rq-dialog', shown: waitText('第 1 /', '.rq-dialog', { exact: false }) }],
  },
  {
    name: 'the task board',
    group: 'tasks',
    paths: () => ['/api/v1/workspace/task-board'],
    open: (app) => openView(app, '任务', '.tasks-view'),
    load: (app) => app.clickLabel('刷新', { within: '.tasks-view' }),
    parts: [{ scope: '.tasks-view', shown: (app) => waitRowsShown(app, '.tasks-view') }],
  },
  {
    name: 'the discovery drill-down',
    group: 'tasks',
    paths: (ctx) => [`/api/v1/workspace/tasks/${ctx.discover.task_id}/leads`],
    open: (app) => openView(app, '任务', '.tasks-view'),
    load: (app, ctx) => reopenRow(app, '.tasks-view', ctx.discover.task_id),
    // Its leads are a list of their own, with a sort button only once they are there.
    parts: [{ scope: DRAWER, shown: waitText('按评分排序', DRAWER) }],
  },
  {
    name: 'the status of a background-check task',
    group: 'tasks',
    paths: (ctx) => [`/api/v1/profiling/status/${ctx.profiling.task_id}`],
    open: (app) => openView(app, '任务', '.tasks-view'),
    load: (app, ctx) => reopenRow(app, '.tasks-view', ctx.profiling.task_id),
    parts: [{ scope: DRAWER, shown: waitText('查看完整报告', DRAWER) }],
  },
  {
    name: 'the report of a background-check task',
    group: 'tasks',
    paths: (ctx) => [`/api/v1/profiling/report/${ctx.profiling.task_id}`],
    open: (app) => openView(app, '任务', '.tasks-view'),
    load: (app, ctx) => reopenRow(app, '.tasks-view', ctx.profiling.task_id),
    parts: [{ scope: DRAWER, shown: waitText('查看完整报告', DRAWER) }],
  },
  {
    name: 'the mail view',
    group: 'mail',
    paths: () => [
      '/api/v1/mail/status',
      '/api/v1/mail/domain-health',
      '/api/v1/mail/dashboard',
      '/api/v1/mail/sequences',
      '/api/v1/mail/outbox',
      '/api/v1/mail/replies',
    ],
    open: () => {},
    fresh: reloadPage,
    load: (app) => openView(app, '邮件', '.mail-view'),
    parts: [
      {
        tab: '概览',
        scope: '#mail-panel-overview',
        shown: waitText('go.haishu-cnc.com', '#mail-panel-overview', { exact: false }),
      },
      {
        tab: '序列',
        scope: '#mail-panel-sequences',
        shown: waitText('人跟进中', '#mail-panel-sequences', { exact: false }),
      },
      {
        tab: '已发',
        scope: '#mail-panel-sent',
        shown: (app) =>
          app.waitFor(() => app.run(() => document.querySelectorAll('#mail-panel-sent .sent-card').length > 0), {
            timeoutMs: 30_000,
            what: 'the sent mail',
          }),
      },
      { tab: '回复', scope: '#mail-panel-replies', shown: waitText('真人回复', '#mail-panel-replies') },
    ],
  },
  {
    name: 'the account dialog',
    group: 'mail',
    paths: () => ['/api/v1/account/balance', '/api/v1/account/consumption'],
    open: () => {},
    async load(app) {
      await app.clickLabel('菜单')
      await app.clickText('我的账户')
    },
    parts: [{ scope: '.dialog', shown: waitText('可用额度', '.dialog', { exact: false }) }],
  },
  {
    name: 'the consent panel of the settings',
    group: 'settings',
    paths: () => ['/api/v1/settings/citation-consent'],
    async open(app) {
      if (!(await app.textVisible('设置项'))) await openSettings(app)
      await openPanel(app, 'Skills')
    },
    load: (app) => openPanel(app, '报告增强核验'),
    parts: [{ scope: '#settings-panel', shown: waitText('当前状态', '#settings-panel') }],
  },
]

/** The settings panels that run the command-line program, with the subcommand each runs first. */
const PANELS = [
  {
    name: 'the model panel',
    panel: '模型 / LLM',
    prefix: ['llm', 'status'],
    // Its status read checks the model and has the long time-out of 90 s.
    hangMs: 90_000,
    shown: waitText('DeepSeek / 按量付费 / deepseek-chat', '#settings-panel'),
  },
  {
    name: 'the credentials panel',
    panel: '账号凭证',
    prefix: ['mail', 'settings', 'show'],
    shown: waitText('发件域：mail.haishu-precision.com', '#settings-panel', { exact: false }),
  },
  {
    name: 'the business profile panel',
    panel: '业务画像',
    prefix: ['config', 'get', 'business'],
    shown: waitText('资料状态：已填写', '#settings-panel'),
  },
  {
    name: 'the templates panel',
    panel: '开发信模板',
    prefix: ['mail', 'template', 'list'],
    shown: waitText('首次联系', '#settings-panel'),
  },
  {
    name: 'the skills panel',
    panel: 'Skills',
    prefix: ['skills', 'list'],
    shown: waitText('当前档位：', '#settings-panel', { exact: false }),
  },
  {
    name: 'the scheduled jobs panel',
    panel: '定时任务',
    prefix: ['cron', 'list'],
    shown: waitText('只列本产品管理的定时任务', '#settings-panel', { exact: false }),
  },
  {
    name: 'the profile panel',
    panel: 'Profile',
    prefix: ['profile', 'use'],
    // A write: the form keeps what was typed and its button runs it again. It reads its outcome from
    // the exit status: a run that ended with 0 switched, whatever it wrote (output that is not text
    // is not shown).
    retry: '切换',
    doneDespite: ['partial', 'garbage'],
    async run(app) {
      await app.fillField('目标 profile 名', 'quon-agent')
      await app.clickText('切换', { within: '#settings-panel .settings-actions' })
    },
    done: waitText('已执行', '#settings-panel'),
    shown: waitText('已切换到 profile quon-agent（korvel 与 quon 归属指针已同步）', '#settings-panel'),
  },
]

/** What each group picks from the fake workspace before its first cell. */
const PICKS = {
  async leads(app) {
    const list = await fakeGet(
      app,
      '/api/v1/workspace/leads?offset=0&limit=200&sort=score&order=desc&contact_mined=true',
    )
    for (const lead of list.data.leads) {
      const profiling = await fakeGet(app, `/api/v1/leads/${lead.company_id}/profiling`)
      const enrich = await fakeGet(app, `/api/v1/leads/${lead.company_id}/enrich`)
      const email = enrich?.contact_fields?.email
      if (profiling.report_row && email && lead.status === 'untouched') return { lead, leadEmail: email }
    }
    throw new Error('the workspace has no checked and mined lead')
  },
  async tasks(app) {
    // The first page of the board as the view asks for it.
    const board = await fakeGet(app, '/api/v1/workspace/task-board?offset=0&limit=20&sort=created_at&order=desc')
    const ofType = (type) => board.data.tasks.filter((t) => t.task_type === type)
    // A discovery with leads (the first page may hold none that has completed); a completed check.
    const discover = ofType('discover').sort((a, b) => b.lead_count - a.lead_count)[0]
    const profiling = ofType('profiling').find((t) => t.status === 'completed')
    assert.ok(
      discover?.lead_count > 0 && profiling,
      'the first page of the task board has a discovery with leads and a completed check',
    )
    return { discover, profiling }
  },
}

// ---- the cells ----

async function serviceCell(app, view, fault, ctx) {
  const paths = view.paths(ctx)
  await closeOverlays(app)
  await view.open(app, ctx)
  await view.fresh?.(app, ctx)
  await clearDataRoutes(app)
  if (fault.away) await app.dataService.away()
  else
    await dataRoutes(
      app,
      paths.map((path) => ({ method: 'GET', path, ...fault.route })),
    )
  const seenBefore = fault.slow ? (await dataRequests(app, paths[0])).length : 0
  const shownAgain = async () => {
    for (const part of view.parts) {
      if (part.tab) await app.clickText(part.tab, { within: '.mail-tabs' })
      await retry(app, part.scope, ['重试'])
      await part.shown(app, ctx)
      await assertNothingRunning(app, part.scope, { timeoutMs: 30_000 })
    }
  }
  try {
    await view.load(app, ctx)
    if (fault.slow) {
      // The slow answer is under way: lift the fault, so the page's own retry of the timed-out read gets the data.
      await app.waitFor(async () => (await dataRequests(app, paths[0])).length > seenBefore, {
        what: `a read of ${paths[0]}`,
      })
      await clearDataRoutes(app)
      await assertAlive(app)
      await shownAgain()
      await assertAlive(app)
      return
    }
    for (const part of view.parts) {
      if (part.tab) await app.clickText(part.tab, { within: '.mail-tabs' })
      const scope = fault.away ? (view.awayScope ?? part.scope) : part.scope
      await waitForFailure(app, scope, ['重试'])
      await assertAlive(app)
      await assertNothingRunning(app, scope)
    }
  } finally {
    if (fault.away) await app.dataService.back()
    await clearDataRoutes(app)
  }
  if (fault.away && view.awayScope) await retry(app, view.awayScope, ['重试'])
  await shownAgain()
}

async function cliCell(app, panel, fault) {
  const scope = '#settings-panel'
  const hangMs = fault === 'hang' ? (panel.hangMs ?? 30_000) : 0
  const retryTexts = [panel.retry ?? '重试']
  if (!(await app.textVisible('设置项'))) {
    await closeOverlays(app)
    await openSettings(app)
  }
  // Another panel first, so this one reads afresh when it opens.
  await openPanel(app, '报告增强核验')
  setCliRules(app, [{ prefix: panel.prefix, fault }])
  try {
    await openPanel(app, panel.panel)
    await panel.run?.(app)
    if (panel.doneDespite?.includes(fault)) {
      await panel.done(app)
      const text = await app.run((css) => document.querySelector(css).innerText, scope)
      assert.ok(!text.includes('\uFFFD'), `no replacement characters on screen: ${text}`)
    } else await waitForFailure(app, scope, retryTexts, { timeoutMs: hangMs + 30_000 })
    await assertAlive(app)
    await assertNothingRunning(app, scope)
  } finally {
    setCliRules(app, [])
  }
  if (panel.run) await panel.run(app)
  else await retry(app, scope, retryTexts)
  await panel.shown(app)
  await assertNothingRunning(app, scope)
}

async function chatCell(app, fault, index) {
  await closeOverlays(app)
  await app.clickText('对话', { within: 'aside.rail' })
  await app.waitForText('已连接', { within: '.chat-view', timeoutMs: 60_000 })
  await gatewayState(app, fault.state)
  try {
    await fault.shows(app)
    await assertAlive(app)
  } finally {
    await gatewayState(app, fault.lift)
  }
  await app.waitForText('已连接', { within: '.chat-view', timeoutMs: 60_000 })
  // The next prompt ends whatever reply is still open and gets its answer in a bubble of its own.
  const prompt = `故障之后的问题 ${index + 1}`
  await sendPromptWithEnter(app, prompt)
  await app.waitFor(
    async () => {
      const [question, answer] = await lastRows(app, 2)
      return question?.[1] === prompt && answer?.[1].startsWith('收到。')
    },
    { timeoutMs: 30_000, what: 'the answer under its question' },
  )
  // A reply offers its copy button once it has completed.
  await app.waitForText('复制', { within: '.messages .row:last-child' })
  assert.equal(await app.queryLabel('停止生成', { within: '.composer' }), null, 'no reply reads as streaming')
  await assertNothingRunning(app, '.chat-view')
}

const CELLS = [
  ...VIEWS.flatMap((view) =>
    SERVICE_FAULTS.map((fault) => ({
      group: view.group,
      name: `${view.name}: ${fault.name}`,
      run: (app, ctx) => serviceCell(app, view, fault, ctx),
    })),
  ),
  ...PANELS.flatMap((panel, index) =>
    CLI_FAULTS.map((fault) => ({
      // A hang lasts until the time-out: the hangs take turns in two programs of their own.
      group: fault === 'hang' ? `hangs ${index % 2}` : 'settings',
      name: `${panel.name}: the program's ${fault}`,
      run: (app) => cliCell(app, panel, fault),
    })),
  ),
  ...GATEWAY_FAULTS.map((fault, index) => ({
    group: 'chat',
    name: `the chat: ${fault.name}`,
    run: (app) => chatCell(app, fault, index),
  })),
]

const GROUPS = [...new Set(CELLS.map((cell) => cell.group))]

describe('the fault matrix', { timeout: 1_200_000, concurrency: GROUPS.length }, () => {
  for (const group of GROUPS) {
    // The cells of a group take turns in their program (a suite passes its concurrency on).
    describe(group, { concurrency: 1 }, () => {
      let app = null
      let ctx = {}
      before(async () => {
        app = await startControllerHome({ paired: true })
        await waitForWorkbench(app)
        ctx = (await PICKS[group]?.(app)) ?? {}
      })
      after(async () => {
        await app?.close()
      })
      for (const cell of CELLS.filter((c) => c.group === group)) {
        it(
          cell.name,
          withScreenshot(
            () => app,
            `faults-${group}-${cell.name}`,
            () => cell.run(app, ctx),
            { onlyFailures: true },
          ),
        )
      }
    })
  }
})
