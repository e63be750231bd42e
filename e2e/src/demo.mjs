// `make demo`: the real program on a new machine, against the fakes, so a person can walk through
// the first run (install, controller role), the local log-in and the layout. The home is thrown away
// at the end. Without a display it runs under its own Xvfb and saves a screenshot of the screen.
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import {
  firstRunCliScenario,
  loadScenario,
  readFakeCliLog,
  startFakeDataService,
  startFakeGateway,
  startFakeReleaseServer,
  writeFakeCliScenario,
} from '../../fakes/src/index.mjs'
import { fakeCliPath, makeHome, outputDir, programPath, startXvfb } from './harness.mjs'

const binary = programPath()
const fakeCli = fakeCliPath()
if (!binary || !fakeCli) {
  console.error('the program quon-desktop or the fake command-line program is not built yet (make native)')
  process.exit(1)
}

async function listen(what, start) {
  try {
    return await start()
  } catch (error) {
    if (error.code === 'EADDRINUSE') {
      console.error(
        `${what}: port ${error.port} is taken; choose another with the QUON_DEMO_* variables (README, Development)`,
      )
      process.exit(1)
    }
    throw error
  }
}

const scenario = loadScenario(process.env.QUON_DEMO_SCENARIO ?? 'default')
// This machine's own data service serves its page without a token (the local log-in stores none).
scenario.dataService = { ...(scenario.dataService ?? {}), requireToken: false }
// The workspace lives: its tasks finish and new leads arrive while the demo runs.
if (scenario.dataService.workspace)
  scenario.dataService.workspace = { ...scenario.dataService.workspace, clock: 'real' }
const serveToken = scenario.gateway?.serveToken ?? 'serve-token'
const dataService = await listen('fake data service', () =>
  startFakeDataService({ port: Number(process.env.QUON_DEMO_DATA_PORT ?? 9719), scenario }),
)
const gateway = await listen('fake gateway', () =>
  startFakeGateway({ port: Number(process.env.QUON_DEMO_GATEWAY_PORT ?? 9119), scenario }),
)
const releaseServer = await listen('fake release server', () =>
  startFakeReleaseServer({ binaryPath: fakeCli, port: Number(process.env.QUON_DEMO_RELEASE_PORT ?? 0) }),
)
const home = makeHome()
const cli = writeFakeCliScenario(
  join(home.root, 'fake-cli'),
  firstRunCliScenario({
    serveToken,
    gatewayPort: gateway.port,
    dataPort: dataService.port,
    upgrade: { availableVersion: '1.5.0', notes: '演示：平台组件 1.5.0' },
  }),
)
const xvfb = process.env.DISPLAY ? null : await startXvfb()
const env = {
  ...process.env,
  ...home.env,
  DISPLAY: process.env.DISPLAY ?? xvfb.display,
  QUON_INSTALL_BASE_URL: releaseServer.url,
  // Read only under --automation: the demo's release is signed with a key pair made for this run.
  QUON_AUTOMATION_RELEASE_PUBLIC_KEY: releaseServer.publicKey,
  QUON_UPDATER_ENDPOINTS: releaseServer.desktopUpdateUrl,
  ...cli.env,
}

const user = scenario.gateway?.users?.[0]
console.log(`
Quon Desktop demo: a new machine (empty home ${home.root})
  fake data service  ${dataService.url}
  fake gateway       ${gateway.url}   (local serve token ${serveToken})
  release server     ${releaseServer.url}   (signed for this run, key ${releaseServer.publicKey})

What to click:
  1. 「设置这台电脑」: choose 「主控（含桌面）」 and click 「开始安装」.
     The program downloads quon.exe from the release server, checks its signature and installs it in
     ${join(home.env.QUON_HOME, 'bin', 'quon.exe')}; then it runs \`quon profile use quon-agent\` and
     \`quon serve start\`, which publish the fake services in serve.json.
  2. 「设置完成」: click 「稍后」.
  3. 「连接到 Gateway」, mode 「本机」: Gateway ${gateway.url}, 数据服务 ${dataService.url},
     Profile quon-agent. Click 「连接本地」.
  4. The layout: the sidebar, the four views; the menu at the bottom left has 「关于」 (an upgrade of the
     platform components to 1.5.0 is offered), 「我的账户」, 「连接状态」 and 「切换角色」.
  5. 「设置」 in that menu: every panel runs the fake command-line program, which keeps what is saved
     in ${join(home.env.QUON_HOME, 'fake-settings-state.json')} (「配置向导」 lists the steps).
  6. 「线索」: a few hundred leads of the fake workspace, 20 to a page; sort by a column, filter (等级, 状态,
     更多筛选), switch to 「象限」 and click a region; 「任务」: every task, filtered by type. Tasks in flight
     finish over the next minutes and a new one is queued every 2½ minutes; both lists follow by themselves.
  7. 「对话」: the suggestion chips ask for data cards; the agent also answers 「市场简报」 (a streamed
     Markdown answer), 「清理导出文件」 (an approval), 「帮我起草开发信」 (three questions), 「安装字体」 (sudo),
     「配置企业查询」 (a secret), 「全量扫描」 (a tool that stays silent) and 「断线测试」 (the connection drops).
     The rail lists and searches past sessions; 「定时任务」 at the bottom of the workbench opens a job's runs.
  8. 「邮件」: 「概览」, 「序列」 with their members, 「已发」 and 「回复」. In 「线索」, tick leads and click
     「开发信」: the enrolment wizard previews every mail, lets you edit drafts and enrols them.
  Remote instead: mode 「远程」, Gateway 地址 ${gateway.url}, 数据服务地址 ${dataService.url},
  user ${user?.username ?? '—'} / ${user?.password ?? '—'} (the gateway accepts both modes here).
Close the window or press Ctrl+C to end; the home is removed.
`)

// --automation only for the test key above; no WebDriver session drives the window.
const program = spawn(binary, ['--automation'], { env, stdio: 'inherit' })

let screenshotTimer = null
if (xvfb) {
  screenshotTimer = setTimeout(() => {
    mkdirSync(outputDir, { recursive: true })
    const file = join(outputDir, 'demo.png')
    const shot = spawnSync('import', ['-window', 'root', file], { env })
    console.log(shot.status === 0 ? `screenshot ${file}` : 'screenshot failed (imagemagick import)')
  }, 6_000)
}

let stopping = false
async function stop() {
  if (stopping) return
  stopping = true
  if (screenshotTimer) clearTimeout(screenshotTimer)
  program.kill('SIGTERM')
  const ran = readFakeCliLog(cli.logPath)
  if (ran.length > 0)
    console.log(`the command-line program ran:\n${ran.map((args) => `  quon ${args.join(' ')}`).join('\n')}`)
  xvfb?.stop()
  await Promise.all([dataService.close(), gateway.close(), releaseServer.close()])
  rmSync(home.root, { recursive: true, force: true })
  process.exit(0)
}
program.on('exit', stop)
process.on('SIGINT', stop)
process.on('SIGTERM', stop)
