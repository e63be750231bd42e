// In the real window against the fake workspace: the resident memory of the program and its web
// processes before and after rounds of lead drill-downs (a row clicked, the detail shown, the drawer
// closed), after a warm-up. Memory that levels off grows by no more than the noise per round.
// The page's script engine logs its collections (JSC_logGC), so each reading also says how big the
// script heap was after the last one and how many full collections ran (the program has the engine
// collect the whole heap every time: what a closed drawer leaves is reclaimed only that way), and the
// processor time the program and its processes used in the round.
import { loadScenario } from '../../fakes/src/index.mjs'
import { startControllerHome } from '../src/harness.mjs'
import { processTree, programPid, readText, residentKib } from '../src/processes.mjs'
import { settle, waitCss } from '../src/lists.mjs'

const PER_ROUND = Number(process.env.QUON_BENCH_DRILLDOWNS ?? 100)
// The resident memory rises between collections and drops at one: twelve rounds show the trend.
const ROUNDS = Number(process.env.QUON_BENCH_ROUNDS ?? 12)
const WARM_UP = Number(process.env.QUON_BENCH_WARM_UP ?? 50)
// Drill-downs per page script, so each stays well inside the driver's script time-out.
const BATCH = 25

/** Resident KiB of the process tree. */
function treeRssKib(root) {
  let total = 0
  for (const pid of processTree(root)) total += residentKib(pid)
  return total
}

/** Processor seconds the process tree has used (user and system; the kernel counts 100 a second). */
function treeCpuSeconds(root) {
  let ticks = 0
  for (const pid of processTree(root)) {
    const stat = readText(`/proc/${pid}/stat`)
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    if (fields.length > 12) ticks += Number(fields[11]) + Number(fields[12])
  }
  return ticks / 100
}

/**
 * The page's collections logged in the driver's log (the program's and its web processes' standard
 * error) from character `from` on: how many, how many full, the heap in KiB after the last one and
 * after each full one. Several script engines log; the page's is the one that collects most.
 */
function collections(log, from) {
  const byEngine = new Map()
  let at = 0
  // A collection's start and its resulting size come on one line or on two.
  for (const line of log.join('').split('\n')) {
    const counted = at >= from
    at += line.length + 1
    const engine = /GC<(\w+)>/.exec(line)?.[1]
    if (!engine) continue
    if (!byEngine.has(engine)) byEngine.set(engine, { total: 0, count: 0, full: 0, afterKib: null, afterFullKib: [] })
    const seen = byEngine.get(engine)
    const start = /START \w+ \d+kb => (\w+)Collection/.exec(line)
    if (start) {
      seen.total += 1
      seen.inFull = start[1] === 'Full'
      if (counted) seen.count += 1
      if (counted && seen.inFull) seen.full += 1
    }
    const after = /=> (\d+)kb, p=/.exec(line)
    if (after && counted) {
      seen.afterKib = Number(after[1])
      if (seen.inFull) seen.afterFullKib.push(seen.afterKib)
    }
  }
  const none = { count: 0, full: 0, afterKib: null, afterFullKib: [] }
  return [...byEngine.values()].sort((a, b) => b.total - a.total)[0] ?? none
}

/**
 * From now on, keeps count of the page's listeners on lasting objects and its pending timers, so
 * each reading also says what the drill-downs left behind in the page besides memory.
 */
function countLeftovers(app) {
  return app.run(() => {
    const target = EventTarget.prototype
    const add = target.addEventListener
    const remove = target.removeEventListener
    // Listeners on elements go with their elements; those on the window, the document or another
    // long-lived object stay until removed.
    const lasting = new Map()
    const key = (self, args) => {
      if (self instanceof Element) return null
      const name = self === window ? 'window' : self === document ? 'document' : self.constructor.name
      return `${name} ${args[0]}`
    }
    target.addEventListener = function (...args) {
      const at = key(this, args)
      if (at) lasting.set(at, (lasting.get(at) ?? 0) + 1)
      return add.apply(this, args)
    }
    target.removeEventListener = function (...args) {
      const at = key(this, args)
      if (at) lasting.set(at, (lasting.get(at) ?? 0) - 1)
      return remove.apply(this, args)
    }
    const set = window.setTimeout
    const clear = window.clearTimeout
    const live = new Set()
    window.setTimeout = (fn, ...rest) => {
      const id = set(
        (...args) => {
          live.delete(id)
          if (typeof fn === 'function') fn(...args)
        },
        ...rest,
      )
      live.add(id)
      return id
    }
    window.clearTimeout = (id) => {
      live.delete(id)
      clear(id)
    }
    window.__benchLeftovers = () => ({
      listeners:
        [...lasting]
          .filter(([, n]) => n !== 0)
          .map(([at, n]) => `${at} ${n}`)
          .join('; ') || 'none',
      timers: live.size,
      elements: document.getElementsByTagName('*').length,
    })
  })
}

const leftovers = (app) => app.run(() => window.__benchLeftovers())

/** Opens and closes the drill-down of `count` rows of the list in turn, each shown with its detail. */
async function drillDowns(app, count) {
  for (let done = 0; done < count; done += BATCH) {
    await app.run(
      async (n, offset) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
        const until = async (condition) => {
          while (!condition()) await frame()
        }
        for (let i = 0; i < n; i += 1) {
          const rows = document.querySelectorAll('.leads-view tbody tr[data-row-id]')
          rows[(offset + i) % rows.length].click()
          await until(() => document.querySelector('aside.drawer section[aria-label="公司简介"]'))
          await frame()
          document.querySelector('aside.drawer [aria-label="关闭下钻"]').click()
          await until(() => !document.querySelector('aside.drawer'))
        }
      },
      Math.min(BATCH, count - done),
      done,
    )
  }
}

const mib = (kib) => (kib / 1024).toFixed(1)

/**
 * The least-squares slope of the readings per round: the memory rises between the engine's
 * collections and falls at one, so a single reading says little about the trend.
 */
function slope(values) {
  const n = values.length
  const meanX = (n - 1) / 2
  const meanY = values.reduce((sum, v) => sum + v, 0) / n
  let num = 0
  let den = 0
  values.forEach((v, x) => {
    num += (x - meanX) * (v - meanY)
    den += (x - meanX) ** 2
  })
  return den === 0 ? 0 : num / den
}

/** The heap after each full collection: each one when few ran, else their range and the last. */
function fullCollections(kibs) {
  if (kibs.length === 0) return 'none ran'
  if (kibs.length <= 6) return kibs.map((kib) => `${mib(kib)} MiB`).join(', ')
  return `${kibs.length} ran, ${mib(Math.min(...kibs))}–${mib(Math.max(...kibs))} MiB, the last ${mib(kibs.at(-1))} MiB`
}

const scenario = loadScenario('default')
scenario.dataService.workspace = { ...scenario.dataService.workspace, clock: 'manual' }
console.log(`lead drill-down memory: ${WARM_UP} to warm up, then ${ROUNDS} rounds of ${PER_ROUND}`)
const app = await startControllerHome({ scenario, env: { JSC_logGC: '1' } })
try {
  await app.clickText('连接本地', { timeoutMs: 60_000 })
  await waitCss(app, '.leads-view tbody tr[data-row-id]', { timeoutMs: 60_000 })
  const pid = programPid()
  await countLeftovers(app)
  await drillDowns(app, WARM_UP)
  await settle(app, 300)
  const readings = [treeRssKib(pid)]
  let cpuBefore = treeCpuSeconds(pid)
  let logFrom = 0
  let heapKib = null
  let heapAtWarmUp = null
  const heapAfterFull = []
  const line = async (what, total, growth) => {
    const { listeners, timers, elements } = await leftovers(app)
    const change = growth === null ? ''.padStart(12) : `${growth >= 0 ? '+' : ''}${mib(growth)} MiB`.padStart(12)
    const gc = collections(app.driverLog, logFrom)
    logFrom = app.driverLog.join('').length
    heapKib = gc.afterKib ?? heapKib
    if (growth !== null) heapAfterFull.push(...gc.afterFullKib)
    else heapAtWarmUp = heapKib
    const heap = heapKib === null ? '?' : mib(heapKib)
    const cpuNow = treeCpuSeconds(pid)
    const cpu = growth === null ? '' : `   processor ${(cpuNow - cpuBefore).toFixed(1)} s`
    cpuBefore = cpuNow
    console.log(
      `${what.padEnd(32)} ${mib(total).padStart(8)} MiB ${change}   program ${mib(residentKib(pid)).padStart(6)} MiB   script heap ${heap.padStart(5)} MiB (${gc.count} collections, ${gc.full} full)${cpu}   listeners ${listeners}, timers ${timers}, elements ${elements}`,
    )
  }
  await line('after warm-up', readings[0], null)
  for (let round = 1; round <= ROUNDS; round += 1) {
    await drillDowns(app, PER_ROUND)
    await settle(app, 300)
    readings.push(treeRssKib(pid))
    await line(`after ${round * PER_ROUND} more drill-downs`, readings[round], readings[round] - readings[round - 1])
  }
  console.log(
    `script heap after warm-up ${heapAtWarmUp === null ? '?' : mib(heapAtWarmUp)} MiB, after each full collection since: ${fullCollections(heapAfterFull)}`,
  )
  const perRound = (readings.at(-1) - readings[0]) / ROUNDS
  const half = Math.ceil(readings.length / 2)
  const range = (values) => `${mib(Math.min(...values))}–${mib(Math.max(...values))} MiB`
  console.log(
    `growth per ${PER_ROUND} drill-downs: ${mib(perRound)} MiB from first to last, ${mib(slope(readings))} MiB fitted over every reading (target: none beyond noise); the readings ranged ${range(readings.slice(0, half))} in the first half, ${range(readings.slice(half))} in the second`,
  )
} finally {
  await app.close()
}
