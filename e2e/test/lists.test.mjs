// The work lists as a person uses them: the leads list paged, sorted and filtered, the score
// quadrant, checking rows, the task board, and both lists following a task that finishes in the
// fake workspace, without a click.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startControllerHome, withScreenshot } from '../src/harness.mjs'
import {
  clickAt,
  clickCss,
  finishTask,
  KEY,
  pointAt,
  pressKeys,
  screenshotPainted,
  seen,
  sentQueries,
  shownRows,
  waitCss,
  waitRows,
  watchFor,
  workspaceState,
} from '../src/lists.mjs'

const LEADS = '.leads-view'
const TASKS = '.tasks-view'
const LEADS_PATH = '/api/v1/workspace/leads'
const listQueries = async (app) => (await sentQueries(app, LEADS_PATH)).filter((q) => !q.includes('limit=1&'))

/** Waits until the leads table shows what the data service answers for the query; answers the rows. */
async function showsAnswer(app, query) {
  const answer = await (await fetch(`${app.dataService.url}${LEADS_PATH}?${query}`)).json()
  // The table groups mined leads first, so the same rows, not the same order.
  const wanted = answer.data.leads
    .map((lead) => lead.company_id)
    .sort()
    .join()
  return waitRows(
    app,
    LEADS,
    (rows) =>
      rows
        .map((row) => row.id)
        .sort()
        .join() === wanted,
    `the leads of ${query}`,
  )
}

/** The position among the source-task options of a discovery that found grade A leads, and its id. */
async function taskWithGradeA(app) {
  const board = await (
    await fetch(
      `${app.dataService.url}/api/v1/workspace/task-board?task_type=discover&offset=0&limit=100&sort=created_at&order=desc`,
    )
  ).json()
  for (const [index, task] of board.data.tasks.entries()) {
    const leads = await (
      await fetch(`${app.dataService.url}${LEADS_PATH}?tier=A&task_id=${task.task_id}&limit=1`)
    ).json()
    if (leads.data.total > 0) return { index, taskId: task.task_id }
  }
  throw new Error('no discovery found grade A leads')
}

describe('work lists', { timeout: 300_000 }, () => {
  let app = null
  let workspace = null
  before(async () => {
    // An earlier local log-in: the page reconnects and opens the layout on the leads.
    app = await startControllerHome({ paired: true })
    workspace = await workspaceState(app)
  })
  after(async () => {
    await app?.close()
  })

  it(
    'shows the leads of the workspace, 20 to a page',
    withScreenshot(
      () => app,
      'lists-leads',
      async () => {
        const rows = await waitRows(app, LEADS, (r) => r.length === 20, '20 leads')
        assert.equal(new Set(rows.map((r) => r.id)).size, 20)
        await app.waitForText(`共 ${workspace.companies} 条`)
        await app.waitForText('全维评分')
        await app.waitFor(() => app.run(() => !document.querySelector('.boot-skeleton')), { what: 'the start to end' })
      },
    ),
  )

  it(
    'sorts by a column from its header',
    withScreenshot(
      () => app,
      'lists-leads-sorted',
      async () => {
        await app.clickText('公司', { within: `${LEADS} thead`, exact: false })
        await app.waitFor(async () => (await listQueries(app)).at(-1)?.endsWith('sort=company_name&order=desc'), {
          what: 'a load sorted by company name',
        })
        await app.clickText('公司', { within: `${LEADS} thead`, exact: false })
        await showsAnswer(app, 'offset=0&limit=20&sort=company_name&order=asc')
        assert.equal(
          await app.run(() => document.querySelector('.leads-view th[aria-sort]')?.getAttribute('aria-sort')),
          'ascending',
        )
        // Back to the default order, which the session keeps.
        await app.clickText('评分', { within: `${LEADS} thead`, exact: false })
        await app.waitFor(async () => (await listQueries(app)).at(-1)?.endsWith('sort=score&order=desc'), {
          what: 'the score order again',
        })
      },
    ),
  )

  it(
    'filters by grade and by source task',
    withScreenshot(
      () => app,
      'lists-leads-filtered',
      async () => {
        await clickCss(app, `${LEADS} select`)
        await clickCss(app, `${LEADS} select option[value="A"]`)
        await waitRows(app, LEADS, (r) => r.every((row) => row.cells[2] === 'A'), 'grade A leads only')
        await app.waitFor(() => app.queryLabel('点击清除「等级 A」'), { what: 'a chip for the grade' })

        await app.clickLabel('更多筛选')
        await app.clickLabel('来源任务：全部任务')
        const { index, taskId } = await taskWithGradeA(app)
        // The first option is "全部"; the tasks follow, newest first.
        const optionCss = `${LEADS} [role="option"]:nth-child(${index + 2})`
        await waitCss(app, optionCss)
        const option = await app.run((css) => document.querySelector(`${css} .option-label`).innerText, optionCss)
        await pressKeys(app, `${LEADS} .dropdown input`, KEY.down.repeat(index + 1) + KEY.enter)
        await app.waitFor(
          async () => (await listQueries(app)).at(-1)?.startsWith(`tier=A&task_id=${taskId}&offset=0`),
          {
            what: 'a load of grade A leads of one task',
          },
        )
        await app.waitForText(option, { within: `${LEADS} .active-filters`, exact: false })
        await showsAnswer(app, `tier=A&task_id=${taskId}&offset=0&limit=20&sort=score&order=desc`)
        await screenshotPainted(app, 'lists-leads-filter-panel')
        await app.clickLabel('更多筛选（已启用 1 项）')
        await app.clickText('清除全部')
        await waitRows(app, LEADS, (r) => r.length === 20, 'all leads again')
      },
    ),
  )

  it(
    'shows the score quadrant, and a click on a region filters the list',
    withScreenshot(
      () => app,
      'lists-quadrant-filtered',
      async () => {
        await app.clickText('象限')
        await waitCss(app, `${LEADS} canvas.dot-layer[data-drawn]`)
        const label = await app.run(() => document.querySelector('.leads-view svg.chart').getAttribute('aria-label'))
        assert.match(label, /^拓客分与背调安全分四象限分布：已背调 \d+ 家，未背调 \d+ 家，未评分 \d+ 家$/)
        await screenshotPainted(app, 'lists-quadrant')
        // Near the region's outer corner, where its label is and no dot sits.
        const region = await waitCss(app, `${LEADS} rect.region-priority`)
        const size = await app.run(() => {
          const box = document.querySelector('.leads-view rect.region-priority').getBoundingClientRect()
          return { width: box.width, height: box.height }
        })
        await clickAt(app, region, size.width / 2 - 40, -size.height / 2 + 24)
        await app.waitFor(async () => (await listQueries(app)).at(-1)?.startsWith('quadrant=priority&offset=0'), {
          what: 'the list filtered by the priority region',
        })
        await app.waitForText('优先开发', { within: `${LEADS} .active-filters`, exact: false })
        const rows = await waitRows(app, LEADS, (r) => r.length > 0, 'leads of the priority region')
        assert.ok(
          rows.every((row) => Number(row.cells[3]) >= 60),
          'every lead scores at least the threshold',
        )
        assert.ok(
          rows.every((row) => row.cells[4] !== '—'),
          'every lead has a background check',
        )
      },
    ),
  )

  it(
    'checks rows into the selection basket',
    withScreenshot(
      () => app,
      'lists-leads-checked',
      async () => {
        await app.clickText('清除全部')
        const rows = await waitRows(app, LEADS, (r) => r.length === 20, 'all leads')
        for (const row of rows.slice(0, 3))
          await clickCss(app, `${LEADS} tr[data-row-id="${row.id}"] td.check-cell input`)
        await app.waitFor(
          () =>
            app.run(() => document.querySelectorAll('.leads-view tbody input[type="checkbox"]:checked').length === 3),
          { what: 'three checked rows' },
        )
        const basket = await app.run(() => JSON.parse(localStorage.getItem('quon.leads.selection-basket.v1')))
        assert.deepEqual(
          basket.map((entry) => entry.id),
          rows.slice(0, 3).map((r) => r.id),
        )
        assert.ok(basket.every((entry) => typeof entry.company_name === 'string' && entry.company_name !== ''))
        assert.equal(
          await app.run(() => document.querySelector('input[aria-label="勾选本页全部线索"]').indeterminate),
          true,
        )
      },
    ),
  )

  it(
    'opens a lead in the side drawer',
    withScreenshot(
      () => app,
      'lists-lead-drawer',
      async () => {
        const [first] = await shownRows(app, LEADS)
        await clickCss(app, `${LEADS} tr[data-row-id="${first.id}"] td:nth-child(2)`)
        await app.waitFor(() => app.queryLabel('线索详情'), { what: 'the lead drawer' })
        assert.ok(
          await app.run(
            (id) => document.querySelector(`tr[data-row-id="${id}"]`).classList.contains('selected'),
            first.id,
          ),
        )
        await app.clickLabel('关闭下钻', { within: '.drawer' })
      },
    ),
  )

  it(
    'shows the task board, filtered by type and paged',
    withScreenshot(
      () => app,
      'lists-tasks',
      async () => {
        await app.clickText('任务', { within: 'nav' })
        const rows = await waitRows(app, TASKS, (r) => r.length === 10, 'ten tasks')
        assert.ok(
          rows.some((r) => r.cells[3].includes('进行中')),
          'running tasks show',
        )
        await app.waitForText('排队中', { exact: false, within: `${TASKS} .view-header` })
        await app.clickText('背调', { within: `${TASKS} [aria-label="按任务类型筛选"]` })
        await waitRows(app, TASKS, (r) => r.every((row) => row.cells[2] === '背调'), 'background checks only')
        const firstPage = (await shownRows(app, TASKS)).map((r) => r.id)
        await app.clickLabel('下一页')
        await waitRows(app, TASKS, (r) => !r.some((row) => firstPage.includes(row.id)), 'the second page')
        assert.ok((await shownRows(app, TASKS)).every((row) => row.cells[2] === '背调'))
        const queries = await sentQueries(app, '/api/v1/workspace/task-board')
        assert.ok(queries.includes('task_type=profiling&offset=10&limit=10&sort=created_at&order=desc'))
        await app.clickText('全部', { within: `${TASKS} [aria-label="按任务类型筛选"]` })
        await waitRows(
          app,
          TASKS,
          (r) => r.length === 10 && r.some((row) => row.cells[2] === '拓客'),
          'all tasks, page 1',
        )
      },
    ),
  )

  it(
    'follows a task that finishes: the board and the list refresh by themselves',
    withScreenshot(
      () => app,
      'lists-task-finished',
      async () => {
        const running = (await workspaceState(app)).inFlight.filter(
          (t) => t.task_type === 'discover' && t.status === 'running',
        )
        assert.ok(running.length >= 2, 'two discoveries run')
        const [first, second] = running
        await waitRows(
          app,
          TASKS,
          (r) => r.some((row) => row.id === first.task_id),
          'the running discovery on the board',
        )
        await finishTask(app, first.task_id)
        await waitRows(
          app,
          TASKS,
          (r) => /已完成|失败/.test(r.find((row) => row.id === first.task_id)?.cells[3] ?? ''),
          'the discovery finished on the board',
        )

        // Newest leads first, on page 2, with the pointer resting on the rows.
        await app.clickText('线索', { within: 'nav' })
        await app.clickText('获取时间', { within: `${LEADS} thead`, exact: false })
        await app.waitFor(async () => (await listQueries(app)).at(-1)?.endsWith('sort=created_at&order=desc'), {
          what: 'the newest leads first',
        })
        await app.clickLabel('下一页')
        await app.waitFor(
          async () => (await listQueries(app)).at(-1)?.startsWith('offset=20&limit=20&sort=created_at'),
          {
            what: 'page 2 loaded',
          },
        )
        const pageTwo = await showsAnswer(app, 'offset=20&limit=20&sort=created_at&order=desc')
        await pointAt(app, await waitCss(app, `${LEADS} tbody tr[data-row-id] td:nth-child(2)`))
        await watchFor(app, 'chip', '.new-results')
        await finishTask(app, second.task_id)
        await app.waitFor(() => seen(app, 'chip'), { what: 'the new-results chip', timeoutMs: 20_000 })
        await screenshotPainted(app, 'lists-new-results-chip')
        // After the hold the shifted rows show; the new leads are on page 1.
        const moved = await waitRows(
          app,
          LEADS,
          (r) => r.some((row) => !pageTwo.some((old) => old.id === row.id)),
          'page 2 with the shifted rows',
        )
        assert.equal(moved.length, 20)
        await app.clickLabel('第一页')
        await showsAnswer(app, 'offset=0&limit=20&sort=created_at&order=desc')
      },
    ),
  )

  it(
    'moves back to the last page with leads when the leads of the last page are decided',
    withScreenshot(
      () => app,
      'lists-leads-last-page-decided',
      async () => {
        const ignored = await (
          await fetch(`${app.dataService.url}${LEADS_PATH}?status=ignored&offset=0&limit=200&sort=score&order=desc`)
        ).json()
        const pages = Math.ceil(ignored.data.total / 20)
        assert.ok(pages >= 2, 'the workspace has more than a page of ignored leads')
        await app.clickText('线索', { within: 'nav' })
        const status = `${LEADS} .filter-bar .controls label:nth-child(2) select`
        await clickCss(app, status)
        await clickCss(app, `${status} option[value="ignored"]`)
        await waitRows(app, LEADS, (r) => r.every((row) => row.cells[5].startsWith('已忽略')), 'ignored leads only')
        await app.clickLabel('最后一页')
        const lastPage = await waitRows(
          app,
          LEADS,
          (r) => r.length === ignored.data.total - (pages - 1) * 20,
          `page ${pages} of the ignored leads`,
        )
        await watchFor(app, 'empty', `${LEADS} .empty`)

        // Someone else brings back all but one of them: the page follows the revision by itself.
        const [kept, ...others] = lastPage
        for (const row of others) {
          const recovered = await fetch(`${app.dataService.url}/api/v1/leads/ignore-recover`, {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify({ company_id: row.id }),
          })
          assert.ok(recovered.ok, `${row.id} brought back`)
        }
        await waitRows(app, LEADS, (r) => r.length === 1 && r[0].id === kept.id, 'the one lead left on the page')

        // The last one is decided here: its page is now past the end.
        await clickCss(app, `${LEADS} tr[data-row-id="${kept.id}"] td:nth-child(2)`)
        await app.waitFor(() => app.queryLabel('线索详情'), { what: 'the lead drawer' })
        await app.waitForTextGone('加载线索详情中…', { within: '.drawer' })
        await app.clickText('撤销忽略', { within: '.drawer' })
        const landed = await waitRows(app, LEADS, (r) => r.length === 20, `page ${pages - 1}, full`)
        assert.ok(!landed.some((row) => row.id === kept.id))
        await app.waitForText(`共 ${(pages - 1) * 20} 条`)
        assert.equal(
          await app.run(() => document.querySelector('.leads-view .pagination input').value),
          String(pages - 1),
        )
        assert.equal(await seen(app, 'empty'), false, 'no empty state on the way')
        await screenshotPainted(app, 'lists-leads-last-page-drawer')
        await app.clickLabel('关闭下钻', { within: '.drawer' })
      },
    ),
  )
})
