// In the real window against a fake workspace of 20,000 companies: the time from a click on
// "线索" to 20 rows painted, and from a click on "象限" to the chart painted, each beside the bare
// bridge call for the same data from the same page in the same run.
import { loadScenario } from '../../fakes/src/index.mjs'
import { startControllerHome } from '../src/harness.mjs'
import { clickCss, settle, waitCss } from '../src/lists.mjs'

const COMPANIES = Number(process.env.QUON_BENCH_COMPANIES ?? 20_000)
const SAMPLES = Number(process.env.QUON_BENCH_SAMPLES ?? 5)
const LEADS_QUERY = 'offset=0&limit=20&sort=score&order=desc'
const QUADRANT_PATH = '/api/v1/workspace/leads/quadrant'
const TARGETS = { rows: 1.5, quadrant: 3 }
const NAV_LEADS = 'nav[aria-label="工作台导航"] button:first-child'
const NAV_TASKS = 'nav[aria-label="工作台导航"] button:nth-child(2)'
const LEAD_ROWS = '.leads-view tbody tr[data-row-id]'
const QUADRANT_TOGGLE = '.leads-view button[data-mode="quadrant"]'

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

/**
 * Arms a timer in the page: it starts with the next click on the element matching `trigger` and
 * stops on the animation frame after `count` elements match `shown` (the frame that showed them is painted).
 */
function armTimer(app, trigger, shown, count) {
  return app.run(
    (triggerCss, shownCss, wanted) => {
      window.__benchResult = null
      const onClick = (event) => {
        if (!event.target.closest(triggerCss)) return
        document.removeEventListener('click', onClick, true)
        const started = performance.now()
        const shown = () => {
          const found = document.querySelectorAll(shownCss)
          // Rows of a hidden view are in the document but not drawn.
          return found.length >= wanted && found[0].getClientRects().length > 0
        }
        const check = () => {
          if (!shown()) return requestAnimationFrame(check)
          requestAnimationFrame(() => {
            window.__benchResult = performance.now() - started
          })
        }
        requestAnimationFrame(check)
      }
      document.addEventListener('click', onClick, true)
    },
    trigger,
    shown,
    count,
  )
}

async function timedClick(app, clickSelector, shown, count) {
  await armTimer(app, clickSelector, shown, count)
  await clickCss(app, clickSelector)
  return app.waitFor(() => app.run(() => window.__benchResult), { timeoutMs: 60_000, what: 'the painted result' })
}

/** The bare bridge call, timed in the page: the command alone, no validation, no drawing. */
function bareCall(app, command, args) {
  return app.run(
    async (name, values) => {
      const config = await window.__QUON__.invoke('load_config', {})
      const started = performance.now()
      await window.__QUON__.invoke(name, { ...values, dataServiceUrl: config.dataServiceUrl, token: null })
      return performance.now() - started
    },
    command,
    args,
  )
}

const scenario = loadScenario('default')
scenario.dataService.workspace = { ...scenario.dataService.workspace, companies: COMPANIES, clock: 'manual' }
console.log(`lists bench: a workspace of ${COMPANIES} companies, ${SAMPLES} samples each (medians)`)
const app = await startControllerHome({ scenario })
try {
  await app.waitForText('连接本地', { timeoutMs: 60_000 })
  const rows = []
  const rowsAgain = []
  const rowsBare = []
  for (let i = 0; i < SAMPLES; i += 1) {
    // Each sample opens a new layout on the task board, so the leads view mounts and loads on the click.
    await app.run(() => window.__QUON_AUTOMATION__.switchView('tasks'))
    await app.clickText('连接本地')
    await waitCss(app, '.tasks-view tbody tr[data-row-id]', { timeoutMs: 60_000 })
    await settle(app)
    rowsBare.push(await bareCall(app, 'fetch_data_view', { viewType: 'leads_list', taskId: null, query: LEADS_QUERY }))
    rows.push(await timedClick(app, NAV_LEADS, LEAD_ROWS, 20))
    // Back from the task board: the list kept its rows while hidden.
    await clickCss(app, NAV_TASKS)
    await waitCss(app, '.tasks-view tbody tr[data-row-id]')
    await settle(app)
    rowsAgain.push(await timedClick(app, NAV_LEADS, LEAD_ROWS, 20))
    await app.clickLabel('菜单')
    await app.clickText('退出登录')
    await app.waitForText('连接本地', { timeoutMs: 60_000 })
  }

  await app.run(() => window.__QUON_AUTOMATION__.switchView('leads'))
  await app.clickText('连接本地')
  await waitCss(app, '.leads-view tbody tr[data-row-id]', { timeoutMs: 60_000 })
  const quadrant = []
  const quadrantBare = []
  for (let i = 0; i < SAMPLES; i += 1) {
    await settle(app)
    quadrantBare.push(await bareCall(app, 'get_data_service_raw', { path: QUADRANT_PATH }))
    quadrant.push(await timedClick(app, QUADRANT_TOGGLE, '.leads-view canvas.dot-layer[data-drawn]', 1))
    await clickCss(app, '.leads-view button[data-mode="list"]')
    await waitCss(app, '.leads-view tbody tr[data-row-id]')
  }
  await app.saveScreenshot('bench-lists-quadrant')

  // What any click costs before its result can be seen: the click, a frame to notice, a frame to paint.
  const floor = []
  for (let i = 0; i < SAMPLES; i += 1) floor.push(await timedClick(app, '.leads-view .view-title', '.leads-view', 1))

  const report = (what, measured, bare, target) => {
    const ratio = median(measured) / median(bare)
    console.log(
      `${what.padEnd(46)} ${median(measured).toFixed(1).padStart(8)} ms   bare call ${median(bare).toFixed(1).padStart(8)} ms   ratio ${ratio.toFixed(2)} (target <= ${target})`,
    )
  }
  console.log(`${'a click that changes nothing → painted'.padEnd(46)} ${median(floor).toFixed(1).padStart(8)} ms`)
  report('click "线索" (first time) → 20 rows painted', rows, rowsBare, TARGETS.rows)
  report('click "线索" (again) → 20 rows painted', rowsAgain, rowsBare, TARGETS.rows)
  report(`click "象限" → chart of ${COMPANIES} painted`, quadrant, quadrantBare, TARGETS.quadrant)
} finally {
  await app.close()
}
