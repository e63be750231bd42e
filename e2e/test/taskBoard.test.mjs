// The task board's actions and odd rows as a person meets them: tasks still waiting cancelled from
// their panel (one cancel answered 204), failed tasks rerun (the reruns answered 204 or with an
// empty body) but never for a lead set aside, rows that carry no task type or one the page does not
// know, and a check followed while the machine's clocks move.
import { after, afterEach, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startControllerHome, withScreenshot } from '../src/harness.mjs'
import { clickCss, waitRows } from '../src/lists.mjs'
import { requestsTo, waitForWorkbench } from '../src/reviewMail.mjs'
import { enrichFate } from '../../fakes/src/workspace/areas/enrich.mjs'

const TASKS = '.tasks-view'
const DRAWER = 'aside.drawer'
const TYPE_LABELS = { discover: '拓客', profiling: '背调', enrich: '挖掘' }
const ACTION_PATHS = {
  discover: '/api/v1/leads/tasks',
  profiling: '/api/v1/profiling/tasks',
  enrich: '/api/v1/leads/enrich/tasks',
}

describe('the task board', { timeout: 300_000 }, () => {
  let app = null
  before(async () => {
    app = await startControllerHome({ paired: true })
    await waitForWorkbench(app)
    await app.clickText('任务', { within: 'nav' })
  })
  after(async () => {
    await app?.close()
  })
  afterEach(() => app?.dataService.setSwitches({ writes: null, taskType: null }))

  const ws = () => app.dataService.workspace
  /** A request to the data service as another client of the workspace makes it: POST with a body, else GET; null for no body. */
  async function service(path, body) {
    const init = body
      ? { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }
      : {}
    const text = await (await fetch(`${app.dataService.url}${path}`, init)).text()
    return text ? JSON.parse(text) : null
  }
  const statusOf = async (taskId) =>
    (await waitRows(app, TASKS, (r) => r.some((row) => row.id === taskId), `the row of ${taskId}`)).find(
      (row) => row.id === taskId,
    ).cells[3]

  /**
   * A failed task of the type near the top of the board: the world's own for a discovery, a mining
   * run of a company whose website cannot be reached, started and ended now.
   */
  async function failedTask(type) {
    if (type === 'discover') return ws().tasks.find((t) => t.task_type === type && t.status === 'failed')
    const busy = new Set(
      ws()
        .inFlight()
        .map((t) => t.company_id),
    )
    const company = ws().companies.find(
      (c) => c.status === 'untouched' && !busy.has(c.company_id) && enrichFate(c.company_id) === 'failed',
    )
    const run = await service('/api/v1/leads/enrich/run', { company_id: company.company_id, force: true })
    ws().finishTask(run.task_id)
    // Read once, the run settles as the company's website makes it end.
    await service(`/api/v1/leads/enrich/status/${run.task_id}`)
    return ws().task(run.task_id)
  }

  /** Opens the panel of a task from its row, with the board narrowed to the task's type. */
  async function openTask(task) {
    if (await app.queryLabel('关闭下钻')) await app.clickLabel('关闭下钻')
    await app.clickText(TYPE_LABELS[task.task_type], { within: `${TASKS} [aria-label="按任务类型筛选"]` })
    await waitRows(app, TASKS, (r) => r.some((row) => row.id === task.task_id), `the row of ${task.task_id}`)
    await clickCss(app, `${TASKS} tr[data-row-id="${task.task_id}"] td:nth-child(2)`)
    await app.waitFor(() => app.queryLabel('关闭下钻'), { what: 'the task panel' })
  }

  // Every type of task still waiting can be cancelled; a cancel answered 204 went through too.
  for (const [type, answer] of [
    ['discover', null],
    ['profiling', null],
    ['enrich', 204],
  ]) {
    it(
      `cancels a waiting ${type} task${answer ? ` whose cancel is answered ${answer}` : ''}`,
      withScreenshot(
        () => app,
        `task-board-cancel-${type}`,
        async () => {
          const task = ws()
            .inFlight()
            .find((t) => t.task_type === type && ['queued', 'accepted'].includes(t.status))
          assert.ok(task, `the workspace has a ${type} task waiting`)
          const path = `${ACTION_PATHS[type]}/${task.task_id}/cancel`
          if (answer) app.dataService.setSwitches({ writes: { [`POST ${path}`]: answer } })
          await openTask(task)
          await app.clickText('取消任务', { within: DRAWER })
          await app.waitForText('取消后该任务不会开始执行，也不会计费。')
          await app.clickText('确认取消')
          await app.waitFor(async () => (await statusOf(task.task_id)).includes('已取消'), {
            what: 'the task cancelled on the board',
          })
          await app.waitForText('任务已取消', { within: DRAWER })
          await app.waitForTextGone('取消任务', { within: DRAWER })
          assert.equal(await app.textVisible('重试', { within: DRAWER }), false)
          assert.equal(await app.textVisible('取消失败，请稍后重试', { within: DRAWER }), false)
          assert.deepEqual(
            (await requestsTo(app, path)).map((r) => r.body),
            [{}],
          )
        },
      ),
    )
  }

  // A rerun starts a new task; the service answers without a body, or with an empty one.
  for (const [type, answer] of [
    ['discover', null],
    ['enrich', 'empty'],
  ]) {
    it(
      `reruns a failed ${type} task${answer ? ' whose rerun is answered with an empty body' : ''}`,
      withScreenshot(
        () => app,
        `task-board-rerun-${type}`,
        async () => {
          const task = await failedTask(type)
          const path = `${ACTION_PATHS[type]}/${task.task_id}/rerun`
          if (answer) app.dataService.setSwitches({ writes: { [`POST ${path}`]: answer } })
          await openTask(task)
          await app.clickText('重试', { within: DRAWER })
          await app.waitForText('确认重新发起？')
          await app.clickText('重新发起')
          await app.waitForText('已重新发起，正在任务板运行', { within: DRAWER })
          assert.equal((await requestsTo(app, path)).length, 1)
          const rerun = ws().tasks.find((t) => t.rerun_of === task.task_id)
          assert.ok(rerun, 'the service started the rerun')
          await app.waitForText(`重跑自 ${task.task_id}`, { within: `${TASKS} tr[data-row-id="${rerun.task_id}"]` })
        },
      ),
    )
  }

  it(
    'offers no billed rerun of a failed mining task whose lead was ignored, and says why once',
    withScreenshot(
      () => app,
      'task-board-rerun-blocked',
      async () => {
        const task = await failedTask('enrich')
        await service('/api/v1/leads/ignore', { company_id: task.company_id, reason: 'non_buyer' })
        await openTask(task)
        const blocked = '该线索已被忽略，无法发起下游动作。请先「撤销忽略」后再试。'
        await app.waitForText(blocked, { within: DRAWER })
        await app.waitForText('官网无法访问（连接超时），未能抓取页面', { within: DRAWER })
        assert.equal(await app.textVisible('重试', { within: DRAWER }), false)
        const said = await app.run(
          (text, drawer) => document.querySelector(drawer).innerText.split(text).length - 1,
          blocked,
          DRAWER,
        )
        assert.equal(said, 1)
      },
    ),
  )

  it(
    'takes a row without a task type for a discovery, and fails the page on a type it does not know',
    withScreenshot(
      () => app,
      'task-board-types',
      async () => {
        if (await app.queryLabel('关闭下钻')) await app.clickLabel('关闭下钻')
        await app.clickText('拓客', { within: `${TASKS} [aria-label="按任务类型筛选"]` })
        const [untyped, unknown] = await waitRows(
          app,
          TASKS,
          (r) => r.length === 10 && r.every((row) => row.cells[2] === '拓客'),
          'a page of discoveries',
        )
        app.dataService.setSwitches({ taskType: { [untyped.id]: null } })
        await app.clickLabel('刷新', { within: `${TASKS} .view-header` })
        await clickCss(app, `${TASKS} tr[data-row-id="${untyped.id}"] td:nth-child(2)`)
        await app.waitForText('执行搜索条件', { within: DRAWER })
        const [row] = (await waitRows(app, TASKS, (r) => r.length === 10, 'the page')).filter(
          (r) => r.id === untyped.id,
        )
        assert.equal(row.cells[2], '拓客')
        await app.clickLabel('关闭下钻')

        app.dataService.setSwitches({ taskType: { [unknown.id]: 'sourcing' } })
        await app.clickLabel('刷新', { within: `${TASKS} .view-header` })
        await app.waitForText('无法加载任务', { within: TASKS })
        await app.waitForText('task_board 数据结构不匹配: ', { exact: false, within: TASKS })
        await app.saveScreenshot('task-board-unknown-type')
        app.dataService.setSwitches({ taskType: null })
        await app.clickText('重试', { within: TASKS })
        await waitRows(app, TASKS, (r) => r.length === 10, 'the board again')
      },
    ),
  )

  // Last of the session: the page's clocks stay moved, as after a real correction.
  it(
    'follows a check through a wall clock set forward, and says a wait that ran out is no unreachable service',
    withScreenshot(
      () => app,
      'task-board-check-clocks',
      async () => {
        const busy = new Set(
          ws()
            .inFlight()
            .map((t) => t.company_id),
        )
        const company = ws().companies.find((c) => c.status === 'untouched' && !busy.has(c.company_id))
        const task = ws().startTask({ task_type: 'profiling', company_id: company.company_id, depth: 'quick' })
        await openTask(task)
        const stages = '调查阶段：身份核实 → 联网调查 → 风险分析 → 生成报告'
        await app.waitForText(stages, { within: DRAWER })
        const polls = async () => (await requestsTo(app, `/api/v1/profiling/status/${task.task_id}`)).length
        const timedOut = '背调进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查'

        // A time sync sets the wall clock 20 minutes forward: the check is followed on.
        let seen = await polls()
        await app.run(() => {
          const wall = Date.now
          Date.now = () => wall.call(Date) + 20 * 60_000
        })
        await app.waitFor(async () => (await polls()) >= seen + 2, { what: 'two polls after the wall clock moved' })
        assert.equal(await app.textVisible(timedOut, { within: DRAWER }), false)
        assert.equal(await app.textVisible(stages, { within: DRAWER }), true)

        // 15 minutes pass on the machine's own clock: the wait ends, and says so.
        await app.run(() => {
          const elapsed = performance.now.bind(performance)
          performance.now = () => elapsed() + 16 * 60_000
        })
        await app.waitForText(timedOut, { within: DRAWER })
        assert.equal(await app.textVisible('数据服务不可达', { within: DRAWER }), false)
        await app.saveScreenshot('task-board-check-wait-ended')
        seen = await polls()
        await app.clickText('重查', { within: DRAWER })
        await app.waitForText(stages, { within: DRAWER })
        await app.waitFor(async () => (await polls()) > seen, { what: 'the check followed again' })

        ws().finishTask(task.task_id)
        await app.waitForText('查看完整报告', { within: DRAWER, timeoutMs: 30_000 })
      },
    ),
  )
})
