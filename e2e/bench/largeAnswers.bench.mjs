// In the real window: what answers that are large, or not text, cost the program and its web process.
// The page makes each call itself through the bridge (the data service's account read the page makes
// at start, the skills panel's list) while the resident memory of both processes is sampled; each row
// prints what the page got and how far each process rose above where it stood before the call. The
// last row runs a command-line program that writes without end several times in turn and prints the
// program's memory after each run: a run cut at the cap must give back what it used.
import { postControl, startControllerHome } from '../src/harness.mjs'
import { descendantsNamed, programPid, residentKib } from '../src/processes.mjs'
import { setCliRules } from '../src/settings.mjs'

const MIB = 1024 * 1024
const SAMPLE_MS = 5
const ENDLESS_RUNS = Number(process.env.QUON_BENCH_RUNS ?? 4)

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`
const webKib = () => descendantsNamed('WebKitWebProces').reduce((sum, pid) => sum + residentKib(pid), 0)

/** Runs the command from the page; answers what the page got, in short (never the answer itself). */
function callFromPage(app, command, args) {
  return app.run(
    async (name, values) => {
      const started = performance.now()
      const took = () => Math.round(performance.now() - started)
      try {
        const value = await window.__QUON__.invoke(name, values)
        if (typeof value === 'string') return `a text of ${value.length} characters, ${took()} ms`
        const { exitCode, outputCut, stdout, stderr } = value
        return `exit ${exitCode}${outputCut ? ', cut' : ''}, standard output ${stdout.length} and error ${stderr.length} characters, ${took()} ms`
      } catch (error) {
        const text = typeof error === 'string' ? error : `${error.kind}: ${error.detail}`
        return `refused (${text}), ${took()} ms`
      }
    },
    command,
    args,
  )
}

/** The call's answer and how far the program and the web process rose above their level before it. */
async function peaksDuring(call) {
  const program = programPid()
  const before = { program: residentKib(program), web: webKib() }
  const peak = { ...before }
  const timer = setInterval(() => {
    peak.program = Math.max(peak.program, residentKib(program))
    peak.web = Math.max(peak.web, webKib())
  }, SAMPLE_MS)
  try {
    const answer = await call()
    return { answer, program: peak.program - before.program, web: peak.web - before.web }
  } finally {
    clearInterval(timer)
  }
}

const endless = [{ prefix: ['skills', 'list'], fault: 'endless' }]
const CASES = [
  {
    name: 'data service: 64 MiB of NUL',
    prepare: (app) =>
      postControl(app.dataService.url, 'routes', {
        method: 'GET',
        path: '/api/v1/account/balance',
        rawBody: '\u0000'.repeat(64 * 1024),
        bodyRepeat: 1024,
        times: 1,
      }),
    command: 'get_data_service_raw',
    args: (app) => ({ dataServiceUrl: app.dataService.url, path: '/api/v1/account/balance', token: null }),
  },
  {
    name: 'command line: 15.6 MiB of NUL, 16.4 MiB of 0xFF',
    prepare: (app) =>
      setCliRules(app, [
        {
          prefix: ['skills', 'list'],
          stdoutHex: '00',
          stdoutRepeat: Math.round(15.6 * MIB),
          stderrHex: 'ff',
          stderrRepeat: Math.round(16.4 * MIB),
        },
      ]),
    command: 'spawn_quon_skills_list',
    args: () => ({}),
  },
  {
    name: 'command line: text without end',
    prepare: (app) => setCliRules(app, endless),
    command: 'spawn_quon_skills_list',
    args: () => ({}),
  },
]

const app = await startControllerHome()
try {
  await app.waitForText('连接本地', { timeoutMs: 60_000 })
  console.log('large answers: peak rise of resident memory during the call, above the level before it')
  for (const c of CASES) {
    await c.prepare(app)
    const { answer, program, web } = await peaksDuring(() => callFromPage(app, c.command, c.args(app)))
    console.log(
      `  ${c.name.padEnd(48)} program +${mib(program).padStart(9)}   web process +${mib(web).padStart(9)}   ${answer}`,
    )
  }
  setCliRules(app, endless)
  const readings = [mib(residentKib(programPid()))]
  for (let run = 0; run < ENDLESS_RUNS; run += 1) {
    await callFromPage(app, 'spawn_quon_skills_list', {})
    // The program gives memory back once its loop is idle; two frames of the page leave it so.
    await app.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    readings.push(mib(residentKib(programPid())))
  }
  console.log(`  program before and after each of ${ENDLESS_RUNS} runs of text without end: ${readings.join(', ')}`)
} finally {
  await app.close()
}
