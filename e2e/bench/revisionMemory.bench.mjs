// In the real window, signed in to the fake workspace: the web process's resident memory after
// rounds of revision events sent on the data service's stream, after a warm-up round. Each round's
// growth per 10,000 events is printed; a page that keeps something per event grows every round.
import { readdirSync, readFileSync } from 'node:fs'
import { postControl, startControllerHome } from '../src/harness.mjs'

const WARM_UP = Number(process.env.QUON_BENCH_WARM_UP ?? 10_000)
const EVENTS = Number(process.env.QUON_BENCH_EVENTS ?? 20_000)
const ROUNDS = Number(process.env.QUON_BENCH_ROUNDS ?? 3)
// Frames per write to the stream; the page catches up with each write before the next.
const BATCH = 1_000
// Above any revision the fake workspace reaches by itself.
const FIRST_REVISION = 1_000_000

/** The web process of the program started with this home (it inherits the program's environment). */
function webProcessPid(homeDir) {
  const wanted = `HOME=${homeDir}`
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(wanted)) return Number(entry)
    } catch {
      // A process that ended meanwhile.
    }
  }
  return null
}

function residentMiB(pid) {
  const match = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
  return Number(match[1]) / 1024
}

const app = await startControllerHome()
let next = FIRST_REVISION
/** Sends `count` leads revisions and waits until the page's dispatcher has seen the last one. */
async function send(count) {
  for (let sent = 0; sent < count; sent += BATCH) {
    let text = ''
    for (let i = 0; i < BATCH; i += 1) text += `event: revision\ndata: {"domain":"leads","revision":${++next}}\n\n`
    const last = next
    // The page polls the revisions while tasks run; the service answers what the stream says.
    await postControl(app.dataService.url, 'state', { revisions: { tasks: FIRST_REVISION, leads: last } })
    await postControl(app.dataService.url, 'sse', { text })
    await app.waitFor(
      () => app.run((wanted) => window.__QUON_AUTOMATION__.revision.snapshot().baseline?.leads === wanted, last),
      { timeoutMs: 60_000, intervalMs: 50, what: `revision ${last} in the page` },
    )
  }
}
/** Memory once the page has been left alone for a moment, so its collector has had its turn. */
async function settledMiB(pid) {
  await new Promise((resolve) => setTimeout(resolve, 5_000))
  return residentMiB(pid)
}

try {
  await app.waitForText('连接本地', { timeoutMs: 60_000 })
  await app.clickText('连接本地')
  await app.waitFor(async () => (await (await fetch(`${app.dataService.url}/__fake/streams`)).json()).streams > 0, {
    timeoutMs: 60_000,
    what: 'the revision stream',
  })
  const pid = webProcessPid(app.env.HOME)
  if (!pid) throw new Error('no web process of the program found')
  await send(WARM_UP)
  let before = await settledMiB(pid)
  console.log(`revision memory bench: web process ${before.toFixed(1)} MiB after ${WARM_UP} warm-up events`)
  for (let round = 1; round <= ROUNDS; round += 1) {
    await send(EVENTS)
    const after = await settledMiB(pid)
    const per10k = ((after - before) * 10_000) / EVENTS
    console.log(
      `round ${round}: ${EVENTS} events, ${before.toFixed(1)} → ${after.toFixed(1)} MiB, ${per10k.toFixed(2)} MiB per 10,000 events`,
    )
    before = after
  }
} finally {
  await app.close()
}
