// The leads view's ways in and out that the list scenarios leave alone: the quadrant's band and
// dots, a view the service answers from a stale copy, and a lead opened where no list row is at
// hand (from the quadrant, a mail reply, a chat card), whose decision bar follows the lead's detail.
import { after, afterEach, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startControllerHome, withScreenshot } from '../src/harness.mjs'
import { clickAt, clickCss, KEY, pressKeys, sentQueries, waitCss, waitRows } from '../src/lists.mjs'
import { clickCardLead, openChat, sendPrompt, waitForAnswer } from '../src/chat.mjs'
import { requestsTo, waitForWorkbench } from '../src/reviewMail.mjs'

const LEADS = '.leads-view'
const DRAWER = 'aside.drawer'
const BAR = '[data-testid="lead-decision-bar"]'
// The chart's drawing area (its view box) and the inner plot the scores map onto.
const VIEW = { width: 720, height: 508 }
const INNER = { left: 126.5, right: 693.5, top: 25.5, bottom: 350.5 }
const BAND_Y = 398

describe('the leads view', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    app = await startControllerHome({ paired: true })
    await waitForWorkbench(app)
  })
  after(async () => {
    await app?.close()
  })
  afterEach(() => app?.dataService.setSwitches({ envelope: null }))

  const companyOf = (id) => app.dataService.workspace.company(id)
  const busy = () => new Set(app.dataService.workspace.inFlight().map((t) => t.company_id))

  async function closeDrawer() {
    if (await app.queryLabel('关闭下钻')) await app.clickLabel('关闭下钻')
  }

  async function showQuadrant() {
    await closeDrawer()
    await app.clickText('象限', { within: `${LEADS} [aria-label="线索视图切换"]` })
    await waitCss(app, `${LEADS} canvas.dot-layer[data-drawn]`)
  }

  /** The list shown, the drawer closed; answers its rows. */
  async function showList() {
    await closeDrawer()
    await app.clickText('列表', { within: `${LEADS} [aria-label="线索视图切换"]` })
    return waitRows(app, LEADS, (r) => r.length > 0, 'the list')
  }

  /** Clicks the chart at a point of its view box. */
  async function clickChart(x, y) {
    const svg = await waitCss(app, `${LEADS} svg.chart`)
    const box = await app.run(() => {
      const rect = document.querySelector('.leads-view svg.chart').getBoundingClientRect()
      return { width: rect.width, height: rect.height }
    })
    await clickAt(app, svg, (x / VIEW.width - 0.5) * box.width, (y / VIEW.height - 0.5) * box.height)
  }

  /** Waits until the drawer shows the lead's detail (its own name, never a stand-in). */
  async function drawerShows(company) {
    await app.waitForText(company.company_name, { within: `${DRAWER} header` })
    await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
  }

  const chip = () => app.run(() => document.querySelector('[data-testid="lead-decision-chip"]')?.innerText ?? null)
  const barShown = () => app.run((css) => document.querySelector(css) !== null, BAR)

  it(
    'filters the list by the band of unchecked leads',
    withScreenshot(
      () => app,
      'leads-quadrant-band',
      async () => {
        await showQuadrant()
        // Left in the band, where no lead scores low enough to sit.
        await clickChart(INNER.left + 20, BAND_Y)
        await app.waitFor(
          async () =>
            (await sentQueries(app, '/api/v1/workspace/leads'))
              .filter((q) => !q.includes('limit=1&'))
              .at(-1)
              ?.startsWith('quadrant=unprofiled&offset=0'),
          {
            what: 'the list filtered by the band',
          },
        )
        await app.waitForText('未背调', { within: `${LEADS} .active-filters`, exact: false })
        const rows = await waitRows(app, LEADS, (r) => r.length > 0, 'unchecked leads')
        assert.ok(
          rows.every((row) => row.cells[4] === '—'),
          'no lead of the band has a background check',
        )
        await app.clickText('清除全部')
      },
    ),
  )

  it(
    'starts the background check of a lead from its dot in the band',
    withScreenshot(
      () => app,
      'leads-quadrant-dot-check',
      async () => {
        await showQuadrant()
        // The keyboard walks the dots from the left; the first unchecked lead free to check is taken.
        const dot = `${LEADS} circle.focus-dot`
        let name = null
        await app.waitFor(
          async () => {
            const label = await app.run((css) => document.querySelector(css)?.getAttribute('aria-label'), dot)
            const match = /^(.+)，拓客分 [\d.]+，未背调$/.exec(label ?? '')
            const company = match && app.dataService.workspace.companies.find((c) => c.company_name === match[1])
            if (company && company.status === 'untouched' && !busy().has(company.company_id)) {
              name = match[1]
              return true
            }
            await pressKeys(app, dot, '\uE014') // ArrowRight
            return false
          },
          { what: 'an unchecked lead free to check', timeoutMs: 60_000 },
        )
        const company = app.dataService.workspace.companies.find((c) => c.company_name === name)
        await pressKeys(app, dot, KEY.enter)
        await drawerShows(company)
        // The drawer comes with the check's start in focus.
        await app.waitFor(() => app.run(() => document.activeElement?.dataset.testid === 'profiling-start'), {
          what: 'the check offered in focus',
        })
        await app.clickText('发起背调', { within: DRAWER })
        await app.clickText('确认', { within: DRAWER })
        await app.waitForText('调查阶段：身份核实 → 联网调查 → 风险分析 → 生成报告', { within: DRAWER })
        const runs = await requestsTo(app, '/api/v1/profiling/run')
        assert.deepEqual(
          runs.map((r) => r.body.company_id),
          [company.company_id],
        )
      },
    ),
  )

  it(
    'says when the list comes from a stale copy, and since when',
    withScreenshot(
      () => app,
      'leads-stale',
      async () => {
        await showList()
        const since = '2026-12-17T08:30:00+08:00'
        app.dataService.setSwitches({ envelope: { leads_list: { stale: true, stale_since: since } } })
        await app.clickLabel('刷新', { within: `${LEADS} .view-header` })
        await app.waitForText(`数据可能不是最新 上次同步：${since}`, { within: LEADS })
        await waitRows(app, LEADS, (r) => r.length === 20, 'the rows of the stale copy')
        await app.saveScreenshot('leads-stale-notice')
        app.dataService.setSwitches({ envelope: null })
        await app.clickLabel('刷新', { within: `${LEADS} .view-header` })
        await app.waitForTextGone('数据可能不是最新', { exact: false, within: LEADS })
      },
    ),
  )

  /** From a lead of the list, its drawer's link to the task that found it: the task's drill-down. */
  async function openSourceTask(leadId) {
    await clickCss(app, `${LEADS} tr[data-row-id="${leadId}"] td:nth-child(2)`)
    await app.waitForTextGone('加载线索详情中…', { within: DRAWER })
    await app.clickText('查看来源任务 →', { within: DRAWER })
    await app.waitForText('本任务全部线索', { within: DRAWER })
  }

  const listQueries = async () =>
    (await sentQueries(app, '/api/v1/workspace/leads')).filter((q) => !q.includes('limit=1&'))

  it(
    'shows a task’s leads as they are now each time they are handed over, and at once while the list shows',
    withScreenshot(
      () => app,
      'leads-task-handover',
      async () => {
        const [first] = await showList()
        const taskId = companyOf(first.id).task_id
        const ofTask = (rows) => rows.length > 0 && rows.every((row) => companyOf(row.id).task_id === taskId)
        await openSourceTask(first.id)
        await app.clickText('本任务全部线索', { within: DRAWER })
        const [lead] = await waitRows(app, LEADS, ofTask, 'the leads of the task')

        // Renamed while the list is hidden; the same filter handed over again shows the new name.
        await openSourceTask(lead.id)
        const company = companyOf(lead.id)
        const name = company.company_name
        company.company_name = `${name}（已更名）`
        try {
          const before = (await listQueries()).length
          await app.clickText('本任务全部线索', { within: DRAWER })
          await waitRows(
            app,
            LEADS,
            (r) => ofTask(r) && r.some((row) => row.id === lead.id && row.cells[1].includes('（已更名）')),
            'the renamed lead',
          )
          assert.ok((await listQueries()).length > before, 'the list was asked again')
        } finally {
          company.company_name = name
        }

        // The task's drill-down kept open beside the list: its hand-over applies without leaving it.
        await openSourceTask(lead.id)
        await app.clickText('线索', { within: 'nav' })
        await app.clickText('去线索列表逐条复核', { within: DRAWER })
        await app.waitFor(
          async () => (await listQueries()).at(-1)?.startsWith(`status=needs_review&task_id=${taskId}&offset=0`),
          { what: 'the task’s leads waiting for review asked for' },
        )
        await waitRows(
          app,
          LEADS,
          (r) => r.every((row) => companyOf(row.id).task_id === taskId && row.cells[5].startsWith('待复核')),
          'the task’s leads waiting for review',
        )
        await app.clickText('清除全部')
      },
    ),
  )

  // Opened without a list row, a lead gets no invented status: its decision bar follows its detail.
  const ENTRIES = [
    {
      from: 'a dot of the quadrant',
      async open() {
        const answer = await (await fetch(`${app.dataService.url}/api/v1/workspace/leads/quadrant`)).json()
        const { x: tx } = answer.threshold
        const place = (c) => ({
          x: INNER.left + (Math.min(100, c.composite_score) / 100) * (INNER.right - INNER.left),
          y: INNER.bottom - (Math.min(100, c.profiling.overall_score ?? 0) / 100) * (INNER.bottom - INNER.top),
        })
        const checked = answer.companies.filter((c) => c.profiling && c.composite_score !== null)
        const target = checked.find((c) => {
          const at = place(c)
          return (
            companyOf(c.company_id).status === 'needs_review' &&
            c.composite_score >= tx &&
            checked.every((o) => o === c || Math.hypot(place(o).x - at.x, place(o).y - at.y) > 4)
          )
        })
        assert.ok(target, 'a checked lead waiting for review stands alone on the chart')
        await showQuadrant()
        const at = place(target)
        await clickChart(at.x, at.y)
        return { company: companyOf(target.company_id), bar: '待复核' }
      },
    },
    {
      from: 'a mail reply',
      async open() {
        await app.clickText('邮件', { within: 'nav' })
        await app.clickText('回复', { within: '[role="tablist"]' })
        await app.waitForText('条回复', { exact: false })
        const replies = await (await fetch(`${app.dataService.url}/api/v1/mail/replies?limit=100`)).json()
        const first = replies.replies[0]
        await clickCss(app, '.reply-card .mail-link')
        // A lead that answered was mailed: no decision is left to take on it here.
        return { company: companyOf(first.company_id), bar: null }
      },
    },
    {
      from: 'a chat card',
      async open() {
        await openChat(app)
        await sendPrompt(app, '线索明细')
        await waitForAnswer(app, '线索明细')
        await waitCss(app, '.chat-view li.clickable[role="button"]', { timeoutMs: 30_000 })
        const names = await app.run(() =>
          [...document.querySelectorAll('.chat-view li.clickable .name')].map((el) => el.innerText.trim()),
        )
        const labels = { needs_review: '待复核', rejected: '已拒绝' }
        const index = names.findIndex(
          (n) => labels[app.dataService.workspace.companies.find((c) => c.company_name === n)?.status],
        )
        assert.ok(index >= 0, 'the card lists a lead waiting for review or rejected')
        const company = app.dataService.workspace.companies.find((c) => c.company_name === names[index])
        await clickCardLead(app, company.company_name)
        return { company, bar: labels[company.status] }
      },
    },
  ]

  for (const entry of ENTRIES) {
    it(
      `opens a lead from ${entry.from} with the decision bar its detail calls for`,
      withScreenshot(
        () => app,
        `leads-opened-from-${entry.from.split(' ').at(-1)}`,
        async () => {
          await closeDrawer()
          const { company, bar } = await entry.open()
          await drawerShows(company)
          if (bar === null) assert.equal(await barShown(), false)
          else {
            assert.equal(await chip(), bar)
            // Without its list row the lead's status is unknown: nothing is offered to act on.
            const buttons = await app.run(
              (css) => [...document.querySelectorAll(`${css} button`)].map((b) => b.disabled),
              BAR,
            )
            assert.ok(buttons.length > 0 && buttons.every(Boolean))
          }
        },
      ),
    )
  }
})
