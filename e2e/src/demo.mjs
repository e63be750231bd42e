// `make demo`: the real program against the fakes, with a throw-away home, so a person can look at
// the page. Without a display it runs under its own Xvfb and saves a screenshot of the screen.
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { loadScenario, startFakeDataService, startFakeGateway } from '../../fakes/src/index.mjs'
import { makeHome, outputDir, programPath, runIpc, startXvfb } from './harness.mjs'

const binary = programPath()
if (!binary) {
  console.error('the program quon-desktop is not built yet (make native)')
  process.exit(1)
}
const scenario = loadScenario(process.env.QUON_DEMO_SCENARIO ?? 'default')
const dataService = await startFakeDataService({ port: Number(process.env.QUON_DEMO_DATA_PORT ?? 9719), scenario })
const gateway = await startFakeGateway({ port: Number(process.env.QUON_DEMO_GATEWAY_PORT ?? 9119), scenario })
const home = makeHome()
const xvfb = process.env.DISPLAY ? null : await startXvfb()
const env = { ...process.env, ...home.env, DISPLAY: process.env.DISPLAY ?? xvfb.display }
const config = runIpc(env, 'load_config', {})
runIpc(env, 'save_config', { config: { ...config, dataServiceUrl: dataService.url, gatewayUrl: gateway.url, deviceName: '演示机' } })

console.log(`fake data service ${dataService.url}, fake gateway ${gateway.url} (scenario ${scenario.name})`)
console.log(`home ${home.root}; data-service user zhang.wei / Haishu#2026; gateway serve token ${scenario.gateway?.serveToken}`)
const program = spawn(binary, [], { env, stdio: 'inherit' })

let screenshotTimer = null
if (xvfb) {
  screenshotTimer = setTimeout(() => {
    mkdirSync(outputDir, { recursive: true })
    const file = join(outputDir, 'demo.png')
    const shot = spawnSync('import', ['-window', 'root', file], { env })
    console.log(shot.status === 0 ? `screenshot ${file}` : 'screenshot failed (imagemagick import)')
  }, 6_000)
}

async function stop() {
  if (screenshotTimer) clearTimeout(screenshotTimer)
  program.kill('SIGTERM')
  xvfb?.stop()
  await Promise.all([dataService.close(), gateway.close()])
  rmSync(home.root, { recursive: true, force: true })
  process.exit(0)
}
program.on('exit', stop)
process.on('SIGINT', stop)
process.on('SIGTERM', stop)
