// A lead in depth, as a person works it in the real window: opened from the leads list, passed,
// rejected and restored, ignored and brought back and then mined; decided with the keyboard alone;
// decisions whose answer was cut after the service took them; contacts mined, mined again with
// force, and mining runs the platform forgot; a background check run to its report, its summary
// written as a note, and a check run again that joined one already running; a failed check rerun
// from the task board; and an account that may not spend.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { KEYS, postControl, startControllerHome, withScreenshot } from '../src/harness.mjs'
import { enrichFate } from '../../fakes/src/workspace/areas/enrich.mjs'

const DRAWER = 'aside.drawer'
const DAY = 86_400_000

describe('the lead drill-down', { timeout: 300_000 }, () => {
  let app = null
  let leads = []

  async function fake(path, init) {
    const response = await fetch(`${app.dataService.url}${path}`, init)
    const text = await response.text()
    return text ? JSON.parse(text) : null
  }

  const requests = (path) => fake(`/__fake/requests?path=${encodeURIComponent(path)}`)

  /** A lead of the workspace as the list shows it, picked by a condition. */
  function pick(what, condition) {
    const lead = leads.find((row) => condition(row) && !row.used)
    assert.ok(lead, `the workspace has ${what}`)
    lead.used = true
    return lead
  }

  /**
   * Opens the table row with a cell of exactly that name (a search also finds "name #2") from the
   * keyboard (Enter on the focused row), wherever on the screen the row lies.
   */
  async function openRow(name) {
    await app.waitFor(
      async () => {
        try {
          const row = await app.session.executeScript(
            `return [...document.querySelectorAll('table tbody tr[data-row-id]')].find(
              (tr) =>
                [...tr.cells].some((td) => td.innerText.trim() === arguments[0]) && tr.getClientRects().length > 0,
            ) ?? null`,
            [name],
          )
          if (!row) return false
          await app.session.elementSendKeys(Object.values(row)[0], '\uE007')
          return true
        } catch (error) {
          // The list drew the row anew (its search answer arrived) before the key reached it: look again.
          if (error?.name === 'stale element reference') return false
          throw error
        }
      },
      { what: `the table row of ${name}` },
    )
  }

  async function openLead(lead) {
    await app.clickText('线索', { within: 'nav' })
    // The drawer of the last lead lies over the filter bar of a 1280 px window: close it first.
    if (await app.queryLabel('关闭下钻')) await app.clickLabel('关闭下钻')
    // The pointer leaves the table first: while it rests there the table holds its rows still.
    await app.clickLabel('搜索线索（公司名/域名/决策人姓名/邮箱）')
    // The search applies on Enter (the WebDriver key U+E007).
    await app.fillField('搜公司/域名/决策人/邮箱', `${lead.company_name}\uE007`)
    await openRow(lead.company_name)
    await app.waitForText(lead.company_name, { within: DRAWER })
    await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
  }

  const chip = () => app.run(() => document.querySelector('[data-testid="lead-decision-chip"]')?.innerText ?? null)
  const chipReads = (label) => app.waitFor(async () => (await chip()) === label, { what: `the chip ${label}` })

  /** Where focus is: "row ID", "[drawer ]ROLE-OR-TAG NAME" (name: aria-label, else the text), or "body". */
  const focused = () =>
    app.run(() => {
      const el = document.activeElement
      if (!el || el === document.body) return 'body'
      if (el.dataset.rowId) return `row ${el.dataset.rowId}`
      const name = (el.getAttribute('aria-label') ?? el.innerText ?? '').replace(/\s+/g, ' ').trim()
      const where = el.closest('aside.drawer') ? 'drawer ' : ''
      return `${where}${el.getAttribute('role') ?? el.tagName.toLowerCase()} ${name}`
    })

  async function focusReaches(want) {
    let last = null
    try {
      await app.waitFor(async () => (last = await focused()) === want, { what: `focus on "${want}"` })
    } catch (error) {
      error.message += ` (focus was on "${last}")`
      throw error
    }
  }

  before(async () => {
    app = await startControllerHome({ paired: true })
    await app.waitForText('工作台', { timeoutMs: 60_000 })
    const page = await fake('/api/v1/workspace/leads?offset=0&limit=200&sort=score&order=desc')
    leads = page.data.leads
  })
  after(async () => {
    await app?.close()
  })

  it(
    'passes a lead waiting for review through the billed confirmation',
    withScreenshot(
      () => app,
      'lead-detail-pass',
      async () => {
        const lead = pick('a lead waiting for review', (row) => row.status === 'needs_review')
        await openLead(lead)
        assert.equal(await chip(), '待复核')
        await app.clickText('通过', { within: DRAWER })
        await app.waitForText('复核通过——线索将进入交付，扣除 10 credits')
        await app.clickText('确认并通过（10 credits）')
        await app.waitFor(async () => (await chip()) === '已通过', { what: 'the chip 已通过' })
        const [decision] = await requests('/api/v1/leads/review-decision')
        assert.deepEqual(
          { company_id: decision.body.company_id, decision: decision.body.decision },
          { company_id: lead.company_id, decision: 'clear' },
        )
      },
    ),
  )

  it(
    'rejects and restores a lead, then ignores it with a reason and brings it back',
    withScreenshot(
      () => app,
      'lead-detail-reject-ignore',
      async () => {
        const lead = pick('a second lead waiting for review', (row) => row.status === 'needs_review')
        await openLead(lead)
        await app.clickText('拒绝', { within: DRAWER })
        await app.clickText('确认拒绝')
        await app.waitFor(async () => (await chip()) === '已拒绝', { what: 'the chip 已拒绝' })
        await app.clickText('撤销拒绝', { within: DRAWER })
        await app.waitFor(async () => (await chip()) === '待复核', { what: 'the chip 待复核 again' })

        await app.clickText('忽略', { within: DRAWER })
        await app.waitForText('选择忽略原因：')
        await app.saveScreenshot('lead-detail-ignore-menu')
        await app.clickText('非买家（竞争对手/供应商）')
        await app.waitFor(async () => (await chip()) === '已忽略·非买家', { what: 'the chip 已忽略·非买家' })
        const [ignored] = await requests('/api/v1/leads/ignore')
        assert.deepEqual(ignored.body, { company_id: lead.company_id, reason: 'non_buyer' })
        await app.clickText('撤销忽略', { within: DRAWER })
        await app.waitFor(async () => (await chip()) === '待复核', { what: 'the chip 待复核 after un-ignoring' })
        assert.equal((await requests('/api/v1/leads/ignore-recover')).length, 1)
      },
    ),
  )

  it(
    'decides a lead with the keyboard alone, focus going where the work goes on',
    withScreenshot(
      () => app,
      'lead-detail-keyboard',
      async () => {
        const lead = pick('a lead waiting for review to decide by keyboard', (row) => row.status === 'needs_review')
        // Enter on the row opens the lead and takes focus to its name.
        await openLead(lead)
        await focusReaches(`drawer h2 ${lead.company_name}`)
        const tabbed = []
        for (let i = 0; i < 4; i += 1) {
          await app.pressKeys(KEYS.tab)
          tabbed.push(await focused())
        }
        assert.deepEqual(tabbed, [
          'drawer button 关闭下钻',
          'drawer button 通过',
          'drawer button 拒绝',
          'drawer button 忽略',
        ])

        // One Escape closes the menu, not the drawer, and gives focus back to its button.
        await app.pressKeys(KEYS.enter)
        await focusReaches('drawer menuitem 存量客户')
        await app.pressKeys(KEYS.escape)
        await focusReaches('drawer button 忽略')
        await app.pressKeys(KEYS.enter)
        await focusReaches('drawer menuitem 存量客户')
        const scrolled = () => app.run(() => document.querySelector('aside.drawer .body').scrollTop)
        const scrolledBefore = await scrolled()
        for (const [key, lands] of [
          [KEYS.arrowDown, '非买家（竞争对手/供应商）'],
          [KEYS.arrowDown, '不相关'],
          [KEYS.end, '其他'],
          [KEYS.arrowDown, '存量客户'],
          [KEYS.arrowUp, '其他'],
          [KEYS.home, '存量客户'],
          [KEYS.arrowDown, '非买家（竞争对手/供应商）'],
          [KEYS.arrowDown, '不相关'],
        ]) {
          await app.pressKeys(key)
          await focusReaches(`drawer menuitem ${lands}`)
        }
        assert.equal(await scrolled(), scrolledBefore)
        await app.saveScreenshot('lead-detail-keyboard-menu')
        await app.pressKeys(KEYS.enter)
        await chipReads('已忽略·不相关')
        await focusReaches('drawer button 撤销忽略')
        await app.pressKeys(KEYS.enter)
        await chipReads('待复核')
        await focusReaches('drawer button 忽略')

        // A copy button gives its focus up, and the next Tab goes on after it, not from the top of the page.
        const copy = await app.session.executeScript(
          `const tabbable = [...document.querySelectorAll('a[href], button:not([disabled]), textarea, input, select, [tabindex]')]
             .filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[inert]'))
           const copy = document.querySelector('aside.drawer .clamp-copy')
           tabbable[tabbable.indexOf(copy) + 1]?.setAttribute('data-e2e-next', '')
           return copy`,
          [],
        )
        assert.ok(copy, 'the lead has a value to copy')
        await app.session.elementSendKeys(Object.values(copy)[0], KEYS.enter)
        await app.waitFor(
          () => app.run(() => document.querySelector('aside.drawer .clamp-copy')?.ariaLabel === '已复制'),
          {
            what: 'the value copied',
          },
        )
        const afterCopy = await focused()
        assert.ok(!['body', 'drawer button 已复制'].includes(afterCopy), `focus after the copy: ${afterCopy}`)
        await app.pressKeys(KEYS.tab)
        assert.equal(await app.run(() => document.activeElement?.hasAttribute('data-e2e-next') ?? false), true)
        await app.pressKeys(KEYS.escape)
        await app.waitFor(async () => !(await app.queryLabel('关闭下钻')), { what: 'the drawer to close' })
        await focusReaches(`row ${lead.company_id}`)
      },
    ),
  )

  it(
    'shows an ignore and its undo whose answers were cut after the service took them as taken, each sent once',
    withScreenshot(
      () => app,
      'lead-detail-answer-cut',
      async () => {
        const lead = pick('a lead waiting for review to ignore', (row) => row.status === 'needs_review')
        await openLead(lead)
        for (const path of ['/api/v1/leads/ignore', '/api/v1/leads/ignore-recover'])
          await postControl(app.dataService.url, 'routes', { method: 'POST', path, act: true, hangUp: true, times: 1 })
        await app.clickText('忽略', { within: DRAWER })
        await app.clickText('不相关')
        await chipReads('已忽略·不相关')
        assert.equal(await app.textVisible('忽略未生效', { exact: false, within: DRAWER }), false)
        await app.clickText('撤销忽略', { within: DRAWER })
        await chipReads('待复核')
        assert.equal(await app.textVisible('撤销未生效', { exact: false, within: DRAWER }), false)
        for (const path of ['/api/v1/leads/ignore', '/api/v1/leads/ignore-recover']) {
          const sent = (await requests(path)).filter((r) => r.body.company_id === lead.company_id)
          assert.equal(sent.length, 1, `${path} sent once`)
        }
      },
    ),
  )

  it(
    'offers mining and the background check as soon as an ignored lead is brought back, and mines it',
    withScreenshot(
      () => app,
      'lead-detail-unignore',
      async () => {
        const lead = pick(
          'an ignored lead without contacts or a check',
          (row) => row.status === 'ignored' && !row.contact_mined && !row.risk_tier,
        )
        await openLead(lead)
        const starts = () =>
          app.run(() =>
            ['[data-testid="enrich-start"]', '[data-testid="profiling-start"]']
              .map((selector) => document.querySelector(selector)?.disabled ?? null)
              .join(),
          )
        const blocked = '该线索已被忽略，无法发起下游动作。请先「撤销忽略」后再试。'
        await app.waitFor(async () => (await starts()) === 'true,true', { what: 'both runs blocked' })
        await app.waitForText(blocked, { within: DRAWER })
        await app.clickText('撤销忽略', { within: DRAWER })
        // The same drawer, never reopened.
        await app.waitFor(async () => (await starts()) === 'false,false', { what: 'mining and the check offered' })
        assert.equal(await app.textVisible(blocked, { within: DRAWER }), false)
        assert.equal(await app.textVisible(lead.company_name, { within: DRAWER }), true)
        await app.clickText('挖掘联系人', { within: DRAWER })
        await app.clickText('确认', { within: DRAWER })
        await app.waitForText('挖掘阶段：抓取官网页面 → 提取邮箱 → 挖掘决策人 → 评估可信度', { within: DRAWER })
        const runs = await requests('/api/v1/leads/enrich/run')
        assert.deepEqual(runs.at(-1).body, { company_id: lead.company_id, force: false })
      },
    ),
  )

  it(
    'mines contacts and sees them arrive',
    withScreenshot(
      () => app,
      'lead-detail-contacts',
      async () => {
        const lead = pick(
          'an unmined lead whose contacts will be found',
          (row) => row.status === 'untouched' && !row.contact_mined && enrichFate(row.company_id) === 'found',
        )
        await openLead(lead)
        await app.clickText('挖掘联系人', { within: DRAWER })
        await app.waitForText('本次挖掘挖到联系人将消耗 50 credits，未挖到不计费。', { exact: false })
        await app.clickText('确认', { within: DRAWER })
        await app.waitForText('挖掘阶段：抓取官网页面 → 提取邮箱 → 挖掘决策人 → 评估可信度', { within: DRAWER })
        const run = (await requests('/api/v1/leads/enrich/run')).at(-1)
        assert.deepEqual(run.body, { company_id: lead.company_id, force: false })
        const { task_id: taskId } = await fake(`/api/v1/leads/${lead.company_id}/enrich`).then((s) => s.inflight)
        await postControl(app.dataService.url, 'workspace/finish', { task_id: taskId })
        await app.waitForText('联系人可信度', { within: DRAWER, timeoutMs: 30_000 })
        await app.waitForText('重新挖掘', { within: DRAWER })
      },
    ),
  )

  it(
    'mines the contacts of a lead mined lately again, with force, after saying it costs again',
    withScreenshot(
      () => app,
      'lead-detail-remine',
      async () => {
        const now = app.dataService.workspace.now()
        const lead = pick(
          'a lead mined in the last 30 days',
          (row) => row.status === 'untouched' && row.contact_mined && now - Date.parse(row.contact_mined_at) < 20 * DAY,
        )
        await openLead(lead)
        await app.clickText('重新挖掘', { within: DRAWER })
        await app.waitForText('30 天内已有挖掘结果，重新挖掘将重新消耗 50 credits（未挖到不计费），确认？', {
          within: DRAWER,
        })
        await app.clickText('确认', { within: DRAWER })
        await app.waitForText('挖掘阶段：抓取官网页面 → 提取邮箱 → 挖掘决策人 → 评估可信度', { within: DRAWER })
        const runs = await requests('/api/v1/leads/enrich/run')
        assert.deepEqual(runs.at(-1).body, { company_id: lead.company_id, force: true })
      },
    ),
  )

  // Mining runs the platform no longer knows once they ended: the result or the local record says how.
  for (const [answer, shows] of [
    ['terminal', '本地记录显示该挖掘任务已终止：官网拒绝抓取（robots 限制）'],
    ['local_empty', '本次未挖到联系人'],
    ['gone_local', '联系人可信度'],
  ]) {
    it(
      `shows a mining run answered ${answer} for what it is`,
      withScreenshot(
        () => app,
        `lead-detail-mining-${answer}`,
        async () => {
          const lead = pick('an unmined lead', (row) => row.status === 'untouched' && !row.contact_mined)
          app.dataService.setSwitches({ mining: { [lead.company_id]: answer } })
          try {
            await openLead(lead)
            await app.clickText('挖掘联系人', { within: DRAWER })
            await app.clickText('确认', { within: DRAWER })
            await app.waitForText('挖掘阶段：', { exact: false, within: DRAWER })
            const { task_id: taskId } = await fake(`/api/v1/leads/${lead.company_id}/enrich`).then((s) => s.inflight)
            await postControl(app.dataService.url, 'workspace/finish', { task_id: taskId })
            await app.waitForText(shows, { within: DRAWER, timeoutMs: 30_000 })
            if (answer === 'terminal') {
              // Looked at again: the run left nothing, so mining is offered anew.
              await app.clickText('重查', { within: DRAWER })
              await app.waitForText('尚未挖掘联系人——挖掘会从该公司官网抓取邮箱并识别采购决策人。', { within: DRAWER })
            }
          } finally {
            app.dataService.setSwitches({ mining: null })
          }
        },
      ),
    )
  }

  it(
    'writes the summary of a report as a note on the lead',
    withScreenshot(
      () => app,
      'lead-detail-note',
      async () => {
        const lead = pick('a lead with a report', (row) => row.status === 'untouched' && row.risk_tier)
        await openLead(lead)
        await app.clickText('写入标记', { within: DRAWER })
        await app.waitForText('已写入标记', { within: DRAWER })
        const notes = await requests(`/api/v1/leads/${lead.company_id}/notes`)
        assert.equal(notes.length, 1)
        assert.match(notes[0].body.note, /^背调：[^，]+，.*调查于 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
      },
    ),
  )

  // A check run again that the service joined to a running one of the same name says so.
  for (const [name, message, shows] of [
    ['with its message', '已合并到同名公司正在进行的调查', '已合并到同名公司正在进行的调查'],
    ['without one', '', '已复用同名公司在跑的调查任务，未重新发起。'],
  ]) {
    it(
      `runs a recent check again and says it joined a running one, ${name}`,
      withScreenshot(
        () => app,
        `lead-detail-check-reused${message ? '' : '-default'}`,
        async () => {
          const now = app.dataService.workspace.now()
          const lead = pick(
            'a lead checked in the last 7 days',
            (row) => row.status === 'untouched' && row.profiled_at && now - Date.parse(row.profiled_at) < 6 * DAY,
          )
          app.dataService.setSwitches({ checkReused: { [lead.company_id]: message } })
          try {
            await openLead(lead)
            await app.clickText('重新调查', { within: DRAWER })
            await app.waitForText('7 天内已有报告，重新调查将重新消耗 50 credits，确认？', { within: DRAWER })
            await app.clickText('确认', { within: DRAWER })
            await app.waitForText(shows, { within: DRAWER })
            await app.waitForText('调查阶段：身份核实 → 联网调查 → 风险分析 → 生成报告', { within: DRAWER })
            const runs = (await requests('/api/v1/profiling/run')).filter((r) => r.body.company_id === lead.company_id)
            assert.equal(runs.length, 1)
            assert.equal(runs[0].body.force, true)
          } finally {
            app.dataService.setSwitches({ checkReused: null })
          }
        },
      ),
    )
  }

  it(
    'runs a standard background check to its report and opens the full report with its source appendix',
    withScreenshot(
      () => app,
      'lead-detail-report',
      async () => {
        const lead = pick('a lead without a background check', (row) => row.status === 'untouched' && !row.risk_tier)
        await openLead(lead)
        await app.clickText('发起背调', { within: DRAWER })
        await app.clickText('确认', { within: DRAWER })
        await app.waitForText('调查阶段：身份核实 → 联网调查 → 风险分析 → 生成报告', { within: DRAWER })
        const [run] = await requests('/api/v1/profiling/run')
        assert.equal(run.body.depth, 'standard')
        const { task_id: taskId } = await fake(`/api/v1/leads/${lead.company_id}/profiling`).then((s) => s.inflight)
        await postControl(app.dataService.url, 'workspace/finish', { task_id: taskId })
        await app.waitForText('查看完整报告', { within: DRAWER, timeoutMs: 30_000 })
        assert.ok(await app.queryLabel('背调概要'))
        await app.saveScreenshot('lead-detail-report-summary')

        await app.clickText('查看完整报告', { within: DRAWER })
        await app.waitForText('展开报告全文')
        await app.clickText('展开报告全文')
        await app.waitForText('1. 主体核实')
        await app.clickText('来源附录（4）', { exact: false })
        await app.waitForText('registry.example.com')
        const unsafe = await app.run(() => ({
          images: document.querySelectorAll('[data-custom-id="profiling-report"] img').length,
          scripts: document.querySelectorAll('[data-custom-id="profiling-report"] script').length,
          sourceIcons: document.querySelectorAll('[data-custom-id="profiling-report"] a.md-source-link').length,
        }))
        assert.equal(unsafe.images + unsafe.scripts, 0)
        assert.ok(unsafe.sourceIcons > 0, 'the report cites its sources with icons')
        await app.saveScreenshot('lead-detail-report-full')
        await app.clickLabel('关闭背调报告')
      },
    ),
  )

  it(
    'reruns a failed background check from the task board after confirming',
    withScreenshot(
      () => app,
      'lead-detail-rerun',
      async () => {
        const lead = pick('another lead without a check', (row) => row.status === 'untouched' && !row.risk_tier)
        const started = await postControl(app.dataService.url, 'workspace/start', {
          task_type: 'profiling',
          company_id: lead.company_id,
          depth: 'quick',
        })
        await postControl(app.dataService.url, 'routes', {
          method: 'GET',
          path: `/api/v1/profiling/status/${started.task_id}`,
          body: {
            task_id: started.task_id,
            status: 'failed',
            queue_position: null,
            error_message: '联网调查超时：目标站点长时间无响应',
            error_step: 'web_research',
            company_name: lead.company_name,
            country: null,
            website: null,
            depth: 'quick',
            failure_kind: 'transient',
          },
        })
        await app.clickText('任务', { within: 'nav' })
        await app.clickText('背调', { within: '[aria-label="按任务类型筛选"]' })
        await openRow(lead.company_name)
        await app.waitForText('任务失败', { within: DRAWER })
        await app.waitForText('失败步骤 web_research', { within: DRAWER })
        await app.clickText('重试', { within: DRAWER })
        await app.waitForText('确认重新发起？')
        await app.clickText('重新发起')
        await app.waitForText('已重新发起，正在任务板运行', { within: DRAWER })
        const [rerun] = await requests(`/api/v1/profiling/tasks/${started.task_id}/rerun`)
        assert.deepEqual(rerun.body, { company_name: lead.company_name, depth: 'quick', company_id: lead.company_id })
      },
    ),
  )

  it(
    'keeps billable buttons disabled, with the notice, for an account that may not spend',
    withScreenshot(
      () => app,
      'lead-detail-gate-closed',
      async () => {
        await postControl(app.dataService.url, 'state', { account: { usable: false } })
        // The account dialog reloads the account, and with it the consumption gate.
        await app.clickLabel('菜单')
        await app.clickText('我的账户')
        await app.waitForText('已过期', { exact: false })
        await app.clickLabel('关闭我的账户')
        const lead = pick(
          'an unmined lead without a check',
          (row) => row.status === 'untouched' && !row.risk_tier && !row.contact_mined,
        )
        await openLead(lead)
        const notice = '会员已过期，暂不可发起消费；请联系商务续费以恢复使用。'
        await app.waitForText(notice, { within: DRAWER })
        const disabled = await app.run(() =>
          ['[data-testid="enrich-start"]', '[data-testid="profiling-start"]'].map(
            (selector) => document.querySelector(selector)?.disabled ?? null,
          ),
        )
        assert.deepEqual(disabled, [true, true])
      },
    ),
  )
})
