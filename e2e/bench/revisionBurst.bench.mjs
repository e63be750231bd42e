// In the real window, signed in to the fake workspace with the leads list shown: what a burst of
// revision frames on the data service's stream costs, at two rates. Per rate, over the burst: the
// "revision-signal" events the page receives a second (one call into the web process each), the
// data-service requests the page sends a second, and the share of a core the program and its web
// process take. The workspace's clock is paused, so the burst is the only change.
import { readdirSync, readFileSync } from 'node:fs'
import { postControl, startControllerHome } from '../src/harness.mjs'

const RATES = (process.env.QUON_BENCH_BURST_RATES ?? '100,1000').split(',').map(Number)
const SECONDS = Number(process.env.QUON_BENCH_BURST_SECONDS ?? 10)
// One event a display frame.
const EVENTS_TARGET = 60
// One refresh of the leads view a second (its rows, the review count, the facets, the task
// session) and the revision poll while tasks run: a bound that holds at every rate.
const REQUESTS_TARGET = 5
const TICKS_PER_SECOND = 100

/** The program and its web process, started with this home (both carry it in their environment). */
function processes(homeDir) {
  const wanted = `HOME=${homeDir}`
  const found = {}
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const comm = readFileSync(`/proc/${entry}/comm`, 'utf8').trim()
      const role = comm === 'quon-desktop' ? 'program' : comm.startsWith('WebKitWebProces') ? 'web' : null
      if (!role) continue
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(wanted)) found[role] = Number(entry)
    } catch {
      // A process that ended meanwhile.
    }
  }
  return found
}

/** Processor time the process has used, in seconds (user and system). */
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND
}

async function requestLog(url) {
  return (await fetch(`${url}/__fake/requests`)).json()
}

const app = await startControllerHome()
try {
  const ds = app.dataService.url
  await app.waitForText('连接本地', { timeoutMs: 60_000 })
  await app.clickText('连接本地')
  await app.waitFor(async () => (await (await fetch(`${ds}/__fake/streams`)).json()).streams > 0, {
    timeoutMs: 60_000,
    what: 'the revision stream',
  })
  await app.run(() => window.__QUON_AUTOMATION__.switchView('leads'))
  await postControl(ds, 'workspace/clock', { paused: true })
  const pids = processes(app.env.HOME)
  if (!pids.program || !pids.web) throw new Error('the program or its web process was not found')
  // A page without the count (an older build) gives null.
  const signals = () => app.run(() => window.__QUON_AUTOMATION__.revision.snapshot().signalsReceived ?? null)
  // A first burst as long as a measured one: the web process's first one costs it about twice
  // what the later ones do, whatever their rate.
  await postControl(ds, 'revision/burst', { domain: 'leads', perSecond: RATES[0], ms: SECONDS * 1_000 })

  const rows = []
  for (const rate of RATES) {
    await new Promise((resolve) => setTimeout(resolve, 2_000))
    await fetch(`${ds}/__fake/requests`, { method: 'DELETE' })
    const signalsBefore = await signals()
    const program = cpuSeconds(pids.program)
    const web = cpuSeconds(pids.web)
    const started = performance.now()
    const { frames } = await postControl(ds, 'revision/burst', {
      domain: 'leads',
      perSecond: rate,
      ms: SECONDS * 1_000,
    })
    const seconds = (performance.now() - started) / 1_000
    const programShare = (cpuSeconds(pids.program) - program) / seconds
    const webShare = (cpuSeconds(pids.web) - web) / seconds
    const requests = (await requestLog(ds)).filter((r) => !r.path.endsWith('/revision/stream')).length
    const signalsAfter = await signals()
    const events = signalsAfter === null ? NaN : signalsAfter - signalsBefore
    rows.push({ rate, frames, seconds, events, requests, programShare, webShare })
    console.log(
      `revision burst bench: ${frames} frames at ${rate} a second for ${seconds.toFixed(1)} s: ` +
        `${Number.isNaN(events) ? 'n/a' : (events / seconds).toFixed(1)} page events a second (target <= ${EVENTS_TARGET}), ` +
        `${(requests / seconds).toFixed(1)} data-service requests a second (target <= ${REQUESTS_TARGET} at every rate), ` +
        `program ${(programShare * 100).toFixed(0)} % of a core, web process ${(webShare * 100).toFixed(0)} %`,
    )
  }
  const met = rows.every((r) => r.events / r.seconds <= EVENTS_TARGET && r.requests / r.seconds <= REQUESTS_TARGET)
  console.log(`revision burst bench: ${met ? 'every rate within its targets' : 'a target missed'}`)
} finally {
  await app.close()
}
