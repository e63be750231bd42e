// In the real window against fake workspaces: the time from a click on "线索" to 20 rows painted,
// from a click on the next page to its rows painted, and from a click on "象限" to the chart
// painted (in workspaces of 20,000, 50,000 and 100,000 companies), each beside the bare bridge call
// for the same data from the same page in the same run; and the web process's memory back on the
// list after the chart was opened 14 times, in the smallest and the largest workspace (two windows
// each, in turns).
import { readdirSync, readlinkSync } from 'node:fs'
import { loadScenario } from '../../fakes/src/index.mjs'
import { startControllerHome } from '../src/harness.mjs'
import { clickCss, settle, waitCss } from '../src/lists.mjs'
import { readText, residentKib } from '../src/processes.mjs'

const COMPANIES = Number(process.env.QUON_BENCH_COMPANIES ?? 20_000)
const QUADRANT_SIZES = (process.env.QUON_BENCH_QUADRANT_SIZES ?? '20000,50000,100000').split(',').map(Number)
const SAMPLES = Number(process.env.QUON_BENCH_SAMPLES ?? 5)
// Page turns are cheap to repeat, and the bare call beside them varies most from one sample to the
// next (25–53 ms within one quiet run): more of them steady both medians.
const TURNS = Number(process.env.QUON_BENCH_TURNS ?? 11)
const OPENINGS = Number(process.env.QUON_BENCH_OPENINGS ?? 14)
const MEMORY_WINDOWS = Number(process.env.QUON_BENCH_MEMORY_WINDOWS ?? 2)
const LEADS_QUERY = (page) => `offset=${(page - 1) * 20}&limit=20&sort=score&order=desc`
const QUADRANT_PATH = '/api/v1/workspace/leads/quadrant'
const TARGETS = { rows: 1.5, nextPage: 1.5, quadrant: 2 }
const NAV_LEADS = 'nav[aria-label="工作台导航"] button:first-child'
const NAV_TASKS = 'nav[aria-label="工作台导航"] button:nth-child(2)'
const LEAD_ROWS = '.leads-view tbody tr[data-row-id]'
const NEXT_PAGE = '.leads-view button[aria-label="下一页"]'
const QUADRANT_TOGGLE = '.leads-view button[data-mode="quadrant"]'
const LIST_TOGGLE = '.leads-view button[data-mode="list"]'
const CHART_DRAWN = '.leads-view canvas.dot-layer[data-drawn]'

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

/** The web process of the program on this display (each run has a display of its own). */
function webProcessPid(display) {
  const exe = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`)
    } catch {
      return ''
    }
  }
  const web = readdirSync('/proc').find(
    (name) =>
      /^\d+$/.test(name) &&
      exe(name).endsWith('WebKitWebProcess') &&
      readText(`/proc/${name}/environ`).split('\0').includes(`DISPLAY=${display}`),
  )
  if (!web) throw new Error(`no web process on display ${display}`)
  return web
}

const residentMib = (pid) => residentKib(pid) / 1024

/** Resident memory once a second: `count` readings. */
async function readings(pid, count) {
  const values = []
  for (let i = 0; i < count; i += 1) {
    if (i > 0) await sleep(1_000)
    values.push(residentMib(pid))
  }
  return values
}

/** Reads once a second until five readings in a row set no new low (at most a minute): the last five. */
async function settledReadings(pid) {
  const values = [residentMib(pid)]
  let low = values[0]
  let sinceLow = 0
  while (sinceLow < 5 && values.length < 60) {
    await sleep(1_000)
    const value = residentMib(pid)
    values.push(value)
    if (value < low - 0.5) {
      low = value
      sinceLow = 0
    } else {
      sinceLow += 1
    }
  }
  return values.slice(-5)
}

/**
 * Arms a timer in the page: it starts with the next click on the element matching `trigger` and
 * stops on the animation frame after `count` elements match `shown` (the frame that showed them is
 * painted). With `changedFrom`, the first of them must also carry another row id than that.
 */
function armTimer(app, trigger, shown, count, changedFrom = null) {
  return app.run(
    (triggerCss, shownCss, wanted, previous) => {
      window.__benchResult = null
      const onClick = (event) => {
        if (!event.target.closest(triggerCss)) return
        document.removeEventListener('click', onClick, true)
        const started = performance.now()
        const shown = () => {
          const found = document.querySelectorAll(shownCss)
          // Rows of a hidden view are in the document but not drawn.
          if (found.length < wanted || found[0].getClientRects().length === 0) return false
          return previous === null || found[0].dataset.rowId !== previous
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
    changedFrom,
  )
}

async function timedClick(app, clickSelector, shown, count, changedFrom) {
  await armTimer(app, clickSelector, shown, count, changedFrom)
  await clickCss(app, clickSelector)
  return app.waitFor(() => app.run(() => window.__benchResult), { timeoutMs: 120_000, what: 'the painted result' })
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

async function startWorkspace(companies) {
  const scenario = loadScenario('default')
  scenario.dataService.workspace = { ...scenario.dataService.workspace, companies, clock: 'manual' }
  const app = await startControllerHome({ scenario })
  await app.waitForText('连接本地', { timeoutMs: 120_000 })
  return app
}

async function signInOnLeads(app) {
  await app.run(() => window.__QUON_AUTOMATION__.switchView('leads'))
  await app.clickText('连接本地')
  await waitCss(app, LEAD_ROWS, { timeoutMs: 120_000 })
}

/** The leads list: its first opening, the kept view, and the next page. */
async function measureLists(app) {
  const rows = []
  const rowsAgain = []
  const rowsBare = []
  for (let i = 0; i < SAMPLES; i += 1) {
    // Each sample opens a new layout on the task board, so the leads view mounts and loads on the click.
    await app.run(() => window.__QUON_AUTOMATION__.switchView('tasks'))
    await app.clickText('连接本地')
    await waitCss(app, '.tasks-view tbody tr[data-row-id]', { timeoutMs: 120_000 })
    await settle(app)
    rowsBare.push(
      await bareCall(app, 'fetch_data_view', { viewType: 'leads_list', taskId: null, query: LEADS_QUERY(1) }),
    )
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

  await signInOnLeads(app)
  // Each sample turns to a page not shown yet: the list fetched it ahead once the page before it was painted.
  const next = []
  const nextBare = []
  for (let page = 2; page < 2 + TURNS; page += 1) {
    await settle(app)
    nextBare.push(
      await bareCall(app, 'fetch_data_view', { viewType: 'leads_list', taskId: null, query: LEADS_QUERY(page) }),
    )
    const first = await app.run((css) => document.querySelector(css)?.dataset.rowId ?? null, LEAD_ROWS)
    next.push(await timedClick(app, NEXT_PAGE, LEAD_ROWS, 20, first))
  }
  return { rows, rowsAgain, rowsBare, next, nextBare }
}

async function measureQuadrant(app) {
  const quadrant = []
  const quadrantBare = []
  for (let i = 0; i < SAMPLES; i += 1) {
    await settle(app)
    quadrantBare.push(await bareCall(app, 'get_data_service_raw', { path: QUADRANT_PATH }))
    quadrant.push(await timedClick(app, QUADRANT_TOGGLE, CHART_DRAWN, 1))
    await clickCss(app, LIST_TOGGLE)
    await waitCss(app, LEAD_ROWS)
  }
  return { quadrant, quadrantBare }
}

/** The web process at rest on the list before the chart was first opened in this window. */
async function memoryAtRest(app) {
  await settle(app)
  return readings(webProcessPid(app.env.DISPLAY), 5)
}

/**
 * Opens the chart until it was opened half of `OPENINGS` times in all and reads the memory back on
 * the list, then again until `OPENINGS`: memory given back stays level between the two.
 */
async function memoryAfterOpenings(app) {
  const readAfter = async (from, to) => {
    for (let i = from; i < to; i += 1) {
      await clickCss(app, QUADRANT_TOGGLE)
      await waitCss(app, CHART_DRAWN, { timeoutMs: 120_000 })
      await clickCss(app, LIST_TOGGLE)
      await waitCss(app, LEAD_ROWS)
    }
    await settle(app)
    return settledReadings(webProcessPid(app.env.DISPLAY))
  }
  const half = Math.floor(OPENINGS / 2)
  const halfway = await readAfter(0, half)
  return { halfway, after: await readAfter(half, OPENINGS) }
}

const report = (what, measured, bare, target) => {
  const ratio = median(measured) / median(bare)
  const verdict = ratio <= target ? 'met' : 'MISSED'
  console.log(
    `${what.padEnd(46)} ${median(measured).toFixed(1).padStart(8)} ms   bare call ${median(bare).toFixed(1).padStart(8)} ms   ratio ${ratio.toFixed(2)} (target <= ${target}: ${verdict})`,
  )
}
const sizes = [...new Set([COMPANIES, ...QUADRANT_SIZES])].sort((a, b) => a - b)
const smallest = sizes[0]
const largest = sizes.at(-1)

console.log(
  `lists bench: lists in a workspace of ${COMPANIES} companies, the chart in ${QUADRANT_SIZES.join(', ')}; ${SAMPLES} samples each, ${TURNS} page turns (medians)`,
)
const results = new Map()
for (const companies of sizes) {
  const app = await startWorkspace(companies)
  try {
    const result = {}
    if (companies === COMPANIES) {
      Object.assign(result, await measureLists(app))
    } else {
      await signInOnLeads(app)
    }
    if (QUADRANT_SIZES.includes(companies)) {
      Object.assign(result, await measureQuadrant(app))
      await app.saveScreenshot(`bench-lists-quadrant-${companies}`)
    }
    if (companies === COMPANIES) {
      // What any click costs before its result can be seen: the click, a frame to notice, a frame to paint.
      result.floor = []
      for (let i = 0; i < SAMPLES; i += 1) {
        result.floor.push(await timedClick(app, '.leads-view .view-title', '.leads-view', 1))
      }
    }
    results.set(companies, result)
  } finally {
    await app.close()
  }
}

// The memory the chart leaves, in windows of their own that take the same steps (sign in, then the
// openings), two for each of the smallest and the largest workspace in turns: what a window keeps
// differs by several MiB from one window to the next, more than within one window, so one window a
// size cannot tell the chart's own from that.
const memoryRuns = new Map(
  sizes.length > 1 && MEMORY_WINDOWS > 0 ? [smallest, largest].map((companies) => [companies, []]) : [],
)
for (let round = 0; round < MEMORY_WINDOWS && memoryRuns.size > 0; round += 1) {
  for (const [companies, runs] of memoryRuns) {
    const app = await startWorkspace(companies)
    try {
      await signInOnLeads(app)
      const rest = await memoryAtRest(app)
      runs.push({ rest, ...(await memoryAfterOpenings(app)) })
    } finally {
      await app.close()
    }
  }
}

const lists = results.get(COMPANIES)
console.log(`${'a click that changes nothing → painted'.padEnd(46)} ${median(lists.floor).toFixed(1).padStart(8)} ms`)
report('click "线索" (first time) → 20 rows painted', lists.rows, lists.rowsBare, TARGETS.rows)
report('click "线索" (again) → 20 rows painted', lists.rowsAgain, lists.rowsBare, TARGETS.rows)
report('click "下一页" → the next 20 rows painted', lists.next, lists.nextBare, TARGETS.nextPage)
for (const companies of QUADRANT_SIZES) {
  const { quadrant, quadrantBare } = results.get(companies)
  report(`click "象限" → chart of ${companies} painted`, quadrant, quadrantBare, TARGETS.quadrant)
}
if (memoryRuns.size > 0) {
  // The chart gives its memory back when it is left if what the web process keeps stays level as the
  // chart is opened again (half the openings against all of them), and the largest chart leaves it
  // where the smallest does, within that noise and the spread between windows of one size.
  const grown = (readings, memory) => median(readings) - median(memory.rest)
  const spread = (values) => Math.max(...values) - Math.min(...values)
  const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length
  const signed = (value) => `${value >= 0 ? '+' : ''}${value.toFixed(1)}`
  const kept = (runs) => runs.map((m) => grown(m.after, m))
  const small = memoryRuns.get(smallest)
  const large = memoryRuns.get(largest)
  const noise = Math.max(
    2,
    spread(kept(small)),
    spread(kept(large)),
    ...[...small, ...large].flatMap((m) => [
      Math.abs(grown(m.after, m) - grown(m.halfway, m)),
      spread(m.rest),
      spread(m.halfway),
      spread(m.after),
    ]),
  )
  for (const [companies, runs] of memoryRuns) {
    for (const memory of runs) {
      console.log(
        `web process, ${companies} companies: ${median(memory.rest).toFixed(1)} MiB at rest on the list; back on it after ${Math.floor(OPENINGS / 2)} openings of the chart ${signed(grown(memory.halfway, memory))}, after ${OPENINGS} ${signed(grown(memory.after, memory))} MiB`,
      )
    }
  }
  const excess = mean(kept(large)) - mean(kept(small))
  console.log(
    `memory kept by the chart of ${largest} beyond that of ${smallest}: ${excess.toFixed(1)} MiB (target: within the noise, ${noise.toFixed(1)} MiB: ${excess <= noise ? 'met' : 'MISSED'})`,
  )
}
