// Starts the real program under Xvfb through WebKitWebDriver, with a throw-away home and the fakes.
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import WebDriver from 'webdriver'
import {
  firstRunCliScenario,
  loadScenario,
  readFakeCliLog,
  readFakeCliRuns,
  startFakeDataService,
  startFakeGateway,
  startFakeReleaseServer,
  writeFakeCliScenario,
} from '../../fakes/src/index.mjs'

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
const buildDir = resolve(repoRoot, process.env.BUILD_DIR ?? 'build')
export const outputDir = join(repoRoot, 'test-output', 'e2e')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function findExecutable(root, name) {
  if (!existsSync(root)) return null
  const stack = [root]
  while (stack.length) {
    const dir = stack.pop()
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name)
      if (entry.isDirectory() && entry.name !== 'CMakeFiles') stack.push(full)
      else if (entry.isFile() && entry.name === name && (statSync(full).mode & 0o111) !== 0) return full
    }
  }
  return null
}

export function programPath() {
  return process.env.QUON_DESKTOP_BIN ?? findExecutable(buildDir, 'quon-desktop')
}

function ipcPath() {
  return process.env.QUON_IPC_BIN ?? findExecutable(join(buildDir, 'tools'), 'quon-ipc')
}

/** The fake command-line program the release server publishes (built with the program). */
export function fakeCliPath() {
  return process.env.QUON_FAKE_CLI_BIN ?? findExecutable(join(buildDir, 'fakes'), 'fake-quon-exe')
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

/** Xvfb on a display it picks itself (-displayfd), so parallel runs never collide. */
export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  const display = await new Promise((resolveDisplay, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display within 10 s')), 10_000)
    child.stdio[3].on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) {
        clearTimeout(timer)
        resolveDisplay(`:${text.trim()}`)
      }
    })
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)))
  })
  return { display, stop: () => child.kill('SIGTERM') }
}

/** Waits until `port` takes connections; fails at once if `child`, which should listen there, exits. */
async function waitForPort(port, timeoutMs, child) {
  const until = Date.now() + timeoutMs
  let exited = null
  child.once('exit', (code, signal) => {
    exited = signal ?? code
  })
  while (Date.now() < until) {
    if (exited !== null) throw new Error(`the process for port ${port} exited (${exited}) before it listened`)
    const ok = await new Promise((r) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end()
        r(true)
      })
      socket.once('error', () => r(false))
    })
    if (ok) return
    await sleep(100)
  }
  throw new Error(`nothing listens on port ${port} after ${timeoutMs} ms`)
}

let startQueue = Promise.resolve()
/** Runs `step` after every step handed over before it has ended (a queue of one). */
function oneAtATime(step) {
  const run = startQueue.then(step)
  startQueue = run.catch(() => {})
  return run
}

/** A throw-away HOME, XDG directories and QUON_HOME for one program run. */
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'quon-e2e-'))
  const dirs = {
    HOME: join(root, 'home'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    QUON_HOME: join(root, 'home', '.quon'),
  }
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 })
  return { root, env: dirs }
}

export function runIpc(env, command, args) {
  const ipc = ipcPath()
  if (!ipc) throw new Error('quon-ipc is not built')
  const result = spawnSync(ipc, [command, JSON.stringify(args)], { env, encoding: 'utf8' })
  if (result.status !== 0) throw new Error(`quon-ipc ${command} failed: ${result.stdout}${result.stderr}`)
  return JSON.parse(result.stdout)
}

/**
 * How the home looks when the program starts:
 * - "configured": config.json points at the fakes, nothing else (no command-line program);
 * - "first-run": an empty home, a new machine: the page's guide installs the command-line program
 *   from the fake release server and applies a role;
 * - "controller": the fake command-line program installed, its services published (serve.json and
 *   active_profile, pointing at the fakes) and the role recorded: the log-in page offers the local
 *   log-in (with `paired`, the pairing of an earlier local log-in is saved too, so the start reconnects);
 * - "desktop": a desktop-only machine (role recorded, no command-line program) for a remote log-in.
 */
export const HOME_KINDS = ['configured', 'first-run', 'controller', 'desktop']

/** The program's own folders under XDG_CONFIG_HOME (config.json) and XDG_DATA_HOME (the vault). */
const APP_FOLDER = 'com.quonapp.desktop'

/**
 * Makes folders unwritable for the program, as a read-only or full disk would: by their mode for a
 * user, by the immutable attribute for root (whom modes do not stop). Answers the undo, which must
 * run before the home is removed; throws when the file system offers neither.
 */
export function lockFolders(dirs) {
  const asRoot = process.getuid?.() === 0
  const locked = []
  const release = () => {
    for (const dir of locked.splice(0).reverse()) {
      if (asRoot) spawnSync('chattr', ['-i', dir])
      else chmodSync(dir, 0o700)
    }
  }
  try {
    for (const dir of dirs) {
      if (asRoot) execFileSync('chattr', ['+i', dir], { stdio: 'pipe' })
      else chmodSync(dir, 0o500)
      locked.push(dir)
    }
  } catch (error) {
    release()
    throw error
  }
  return release
}

/** The profile the fake command-line program activates (`profile use quon-agent`). */
export const LOCAL_PROFILE = 'quon-agent'

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'
/** WebDriver key codes for app.pressKeys. */
export const KEYS = Object.freeze({
  tab: '\uE004',
  enter: '\uE007',
  shift: '\uE008',
  escape: '\uE00C',
  end: '\uE010',
  home: '\uE011',
  arrowUp: '\uE013',
  arrowDown: '\uE015',
})
const clone = (value) => JSON.parse(JSON.stringify(value))

function prepareHome(kind, { env, home, fakeCli, cli, dataService, gateway, serveToken, paired }) {
  const chosenAt = new Date().toISOString()
  if (kind === 'configured') {
    // The program reads the data-service address from its configuration; write it through the real command.
    const config = runIpc(env, 'load_config', {})
    runIpc(env, 'save_config', {
      config: { ...config, dataServiceUrl: dataService.url, gatewayUrl: gateway.url, deviceName: 'e2e 测试机' },
    })
  } else if (kind === 'controller') {
    // What the first run leaves behind: the program in bin/, its services published, the role recorded.
    const bin = join(env.QUON_HOME, 'bin')
    mkdirSync(bin, { recursive: true })
    const exe = join(bin, 'quon.exe')
    copyFileSync(fakeCli, exe)
    const prepareEnv = { ...env, QUON_FAKE_CLI_LOG: join(home.root, 'fake-cli', 'prepare-log.jsonl') }
    execFileSync(exe, ['profile', 'use', LOCAL_PROFILE], { env: prepareEnv })
    execFileSync(exe, ['serve', 'start'], { env: prepareEnv })
    runIpc(env, 'save_install_role', { record: { role: 'controller', chosenAt } })
    if (paired) {
      runIpc(env, 'save_onboard_pairing', { gatewayUrl: gateway.url, sessionToken: serveToken, profile: LOCAL_PROFILE })
      const config = runIpc(env, 'load_config', {})
      runIpc(env, 'save_config', {
        config: {
          ...config,
          gatewayUrl: gateway.url,
          dataServiceUrl: dataService.url,
          hasAuthToken: false,
          deviceName: 'e2e 测试机',
        },
      })
    }
  } else if (kind === 'desktop') {
    runIpc(env, 'save_install_role', { record: { role: 'desktop', chosenAt } })
  }
  return cli
}

/** Finds the innermost visible element whose visible text is the given text (blanks folded). */
function findByTextInPage(text, within, exact) {
  const fold = (value) => (value ?? '').replace(/\s+/g, ' ').trim()
  const wanted = fold(text)
  const root = within ? document.querySelector(within) : document.body
  if (!root || wanted === '') return null
  const shown = (el) => {
    if (el.closest('[inert], [aria-hidden="true"]')) return false
    if (el.getClientRects().length === 0) return false
    const style = getComputedStyle(el)
    return style.visibility !== 'hidden' && style.display !== 'none'
  }
  const ownText = (el) =>
    el instanceof HTMLInputElement && ['button', 'submit', 'reset'].includes(el.type) ? el.value : el.innerText
  const matches = (el) => {
    const folded = fold(ownText(el))
    return exact ? folded === wanted : folded.includes(wanted)
  }
  const candidates = [root, ...root.querySelectorAll('*')].filter(
    (el) =>
      el instanceof HTMLElement && fold(el.textContent + (el.value ?? '')).includes(wanted) && matches(el) && shown(el),
  )
  const innermost = candidates.filter((el) => !candidates.some((other) => other !== el && el.contains(other)))
  return innermost[0] ?? null
}

/** Finds the first visible element whose accessible name (aria-label or title) is the given name. */
function findByLabelInPage(name, within) {
  const fold = (value) => (value ?? '').replace(/\s+/g, ' ').trim()
  const wanted = fold(name)
  const root = within ? document.querySelector(within) : document
  if (!root || wanted === '') return null
  return (
    [...root.querySelectorAll('[aria-label], [title]')].find((el) => {
      if (fold(el.getAttribute('aria-label') ?? el.getAttribute('title')) !== wanted) return false
      if (el.closest('[inert], [aria-hidden="true"]') || el.getClientRects().length === 0) return false
      return getComputedStyle(el).visibility !== 'hidden'
    }) ?? null
  )
}

/** Finds a form control by its label text, accessible name or placeholder (blanks folded). */
function findFieldInPage(label, within) {
  const fold = (value) => (value ?? '').replace(/\s+/g, ' ').trim()
  const wanted = fold(label)
  const root = within ? document.querySelector(within) : document
  if (!root) return null
  const controls = [...root.querySelectorAll('input, textarea, select, [contenteditable="true"]')].filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[inert]'),
  )
  const byName = (el) => {
    if (fold(el.getAttribute('aria-label')) === wanted) return true
    if (fold(el.getAttribute('placeholder')) === wanted) return true
    const labelledBy = (el.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean)
    if (labelledBy.length && fold(labelledBy.map((id) => document.getElementById(id)?.innerText).join(' ')) === wanted)
      return true
    return [...(el.labels ?? [])].some(
      (l) => fold(l.innerText) === wanted || fold(l.innerText).startsWith(`${wanted} `),
    )
  }
  return controls.find(byName) ?? null
}

const elementId = (reference) => (reference && typeof reference === 'object' ? reference[ELEMENT_KEY] : null)

/**
 * Everything one test file needs: the fakes (data service, gateway, release server), Xvfb,
 * WebKitWebDriver, a home prepared as `options.home` says (HOME_KINDS), and a session of the program.
 * options.scenario: the fakes' scenario object (default: fakes/scenarios/default.json).
 * options.cli: the fake command-line program's first-run settings ({version, upgrade, rules}, see fakes/README.md).
 * options.dataServiceRequiresToken: default false for "first-run" and "controller" (the local data
 *   service serves this machine's page without a token), else the scenario's.
 * options.gatewayAuthRequired: default true for "desktop" (a remote gateway asks for a password), else the scenario's.
 * options.paired: with "controller", also the pairing and configuration of an earlier local log-in.
 * options.env: more variables for the program.
 */
export async function startApp(options = {}) {
  const binary = programPath()
  if (!binary) throw new Error('the program quon-desktop is not built (build it with `make native`)')
  const fakeCli = fakeCliPath()
  if (!fakeCli) throw new Error('the fake command-line program is not built (build it with `make native`)')
  const kind = options.home ?? 'configured'
  if (!HOME_KINDS.includes(kind)) throw new Error(`unknown home ${kind}; one of ${HOME_KINDS.join(', ')}`)

  const scenario = clone(options.scenario ?? loadScenario('default'))
  scenario.dataService = scenario.dataService ?? {}
  scenario.gateway = scenario.gateway ?? {}
  if (options.dataServiceRequiresToken !== undefined)
    scenario.dataService.requireToken = options.dataServiceRequiresToken
  else if (kind === 'first-run' || kind === 'controller') scenario.dataService.requireToken = false
  if (options.gatewayAuthRequired !== undefined) scenario.gateway.authRequired = options.gatewayAuthRequired
  else if (kind === 'desktop') scenario.gateway.authRequired = true
  const serveToken = scenario.gateway.serveToken ?? 'serve-token'

  const closers = []
  const cleanUp = async () => {
    for (const close of closers.reverse()) {
      try {
        await close()
      } catch {
        // Best effort: the rest still closes.
      }
    }
  }
  try {
    const dataService = await startFakeDataService({ scenario })
    closers.push(() => dataService.close())
    const gateway = await startFakeGateway({ scenario })
    closers.push(() => gateway.close())
    const releaseServer = await startFakeReleaseServer({
      binaryPath: fakeCli,
      version: options.cli?.version ?? '1.4.0',
    })
    closers.push(() => releaseServer.close())
    const home = makeHome()
    closers.push(() => rmSync(home.root, { recursive: true, force: true }))
    const cli = writeFakeCliScenario(
      join(home.root, 'fake-cli'),
      firstRunCliScenario({
        serveToken,
        gatewayPort: gateway.port,
        dataPort: dataService.port,
        ...(options.cli ?? {}),
      }),
    )
    const xvfb = await startXvfb()
    closers.push(() => xvfb.stop())
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      // The page shows times as its users in China see them; the fakes' times carry +08:00.
      TZ: 'Asia/Shanghai',
      DISPLAY: xvfb.display,
      NO_AT_BRIDGE: '1',
      ...home.env,
      // Nothing leaves this machine: installs and update checks go to the fake release server.
      QUON_INSTALL_BASE_URL: releaseServer.url,
      QUON_AUTOMATION_RELEASE_PUBLIC_KEY: releaseServer.publicKey,
      QUON_UPDATER_ENDPOINTS: releaseServer.desktopUpdateUrl,
      // The installed copy of the fake command-line program inherits these from the program.
      ...cli.env,
      ...(options.env ?? {}),
    }
    prepareHome(kind, { env, home, fakeCli, cli, dataService, gateway, serveToken, paired: options.paired === true })

    const driverLog = []
    const driverPort = await oneAtATime(async () => {
      // A port found free is taken only once the driver listens: starts in the same process wait for
      // each other, or two drivers could be given one port and a session reach the other's window.
      const port = await freePort()
      const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
      })
      closers.push(() => driver.kill('SIGTERM'))
      driver.stdout.on('data', (c) => driverLog.push(String(c)))
      driver.stderr.on('data', (c) => driverLog.push(String(c)))
      // A loaded machine may take long to start it; an exit ends the wait at once.
      await waitForPort(port, 60_000, driver)
      return port
    })

    let session
    try {
      session = await WebDriver.newSession({
        hostname: '127.0.0.1',
        port: driverPort,
        path: '/',
        // Failures reach the tests as thrown errors; the client's own log would repeat every retried click.
        logLevel: 'silent',
        connectionRetryCount: 0,
        capabilities: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...(options.args ?? [])] },
        },
      })
    } catch (error) {
      error.message += `\nWebKitWebDriver said:\n${driverLog.join('')}`
      throw error
    }
    return makeApp({
      session,
      env,
      kind,
      home,
      xvfb,
      dataService,
      gateway,
      releaseServer,
      cli,
      scenario,
      serveToken,
      driverLog,
      cleanUp,
    })
  } catch (error) {
    await cleanUp()
    throw error
  }
}

/** A new machine: empty home; the page's guide installs from the fake release server. */
export const startFirstRun = (options = {}) => startApp({ ...options, home: 'first-run' })
/** A controller after its first run: the log-in page offers the local log-in. */
export const startControllerHome = (options = {}) => startApp({ ...options, home: 'controller' })
/** A desktop-only machine and a gateway that asks for a password: the remote log-in (see app.remote). */
export const startRemoteGateway = (options = {}) => startApp({ ...options, home: 'desktop' })

function makeApp({
  session,
  env,
  kind,
  home,
  xvfb,
  dataService,
  gateway,
  releaseServer,
  cli,
  scenario,
  serveToken,
  driverLog,
  cleanUp,
}) {
  const gatewayUser = scenario.gateway.users?.[0] ?? {}
  // The element a finder script returned, or null; one the page re-rendered before the driver
  // could take hold of it counts as not found yet, so the callers' waits look again.
  async function findElement(finder, args) {
    try {
      return elementId(await session.executeScript(`return (${finder})(...arguments)`, args))
    } catch (error) {
      if (error?.name === 'stale element reference') return null
      throw error
    }
  }
  async function clickFound(find, missing, { timeoutMs = 15_000 } = {}) {
    const until = Date.now() + timeoutMs
    for (;;) {
      const id = await find()
      try {
        if (id === null) throw new Error(missing)
        // A click on a disabled control is accepted and does nothing: wait until it can act.
        const disabled = await session.executeScript(
          `const control = arguments[0].closest('button, input, select, textarea, [role="button"]')
           return control !== null && (control.disabled === true || control.getAttribute('aria-disabled') === 'true')`,
          [{ [ELEMENT_KEY]: id }],
        )
        if (disabled)
          throw new Error(`${missing.replace(/^no visible element (shows|is named)/, 'the control')} stays disabled`)
        await session.elementClick(id)
        return id
      } catch (error) {
        if (Date.now() >= until) {
          error.message += `\n(page text: ${(await app.pageText().catch(() => '')).slice(0, 2000)})`
          throw error
        }
        await sleep(150)
      }
    }
  }
  let cliRunsSeen = 0
  const app = {
    session,
    env,
    kind,
    home: home.root,
    quonHome: env.QUON_HOME,
    /** Where the program keeps config.json, and its vault. */
    configDir: join(env.XDG_CONFIG_HOME, APP_FOLDER),
    dataDir: join(env.XDG_DATA_HOME, APP_FOLDER),
    display: xvfb.display,
    dataService,
    gateway,
    releaseServer,
    driverLog,
    /** What a local log-in uses: the fakes as serve.json publishes them. */
    local: { gatewayUrl: gateway.url, dataServiceUrl: dataService.url, serveToken, profile: LOCAL_PROFILE },
    /** What a person types for a remote log-in (the scenario's first gateway user). */
    remote: {
      gatewayUrl: gateway.url,
      dataServiceUrl: dataService.url,
      profile: scenario.gateway.status?.profile ?? LOCAL_PROFILE,
      username: gatewayUser.username,
      password: gatewayUser.password,
    },
    /** The argument lists the page made the fake command-line program run, oldest first. */
    cliLog: () => readFakeCliLog(cli.logPath),
    /**
     * What the strict fakes refused since the last call (requests outside the data service's or the
     * gateway's contract, argument lists the command-line program does not take), as texts; forgets them.
     */
    takeRefusals() {
      const found = []
      for (const r of dataService.clearRefusals())
        found.push(
          `data service ${r.method} ${r.path}${r.query ? `?${r.query}` : ''} (${r.status}): ${r.problems.join('; ')}`,
        )
      for (const r of gateway.clearRefusals())
        found.push(`gateway ${r.method} ${r.path} (${r.status}): ${r.problems.join('; ')}`)
      const runs = readFakeCliRuns(cli.logPath)
      for (const run of runs.slice(cliRunsSeen))
        if (run.refused) found.push(`command-line program ${JSON.stringify(run.args)}: ${run.refused}`)
      cliRunsSeen = runs.length
      return found
    },
    /** Runs a script in the page; `body` is a function source taking the args and returning a value or promise. */
    async run(fn, ...args) {
      const script = `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) + (error && error.stack ? ' at ' + error.stack : '') }));`
      const result = await session.executeAsyncScript(script, args)
      if (!result?.ok) throw new Error(`page script failed: ${result?.error}`)
      return result.value
    },
    async waitFor(fn, { timeoutMs = 15_000, intervalMs = 100, what = 'condition' } = {}) {
      const until = Date.now() + timeoutMs
      let last
      while (Date.now() < until) {
        last = await fn()
        if (last) return last
        await sleep(intervalMs)
      }
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`)
    },
    /** Resizes the window (Xvfb draws no frame, so the page gets exactly this) and waits until the page has. */
    async setWindowSize(width, height) {
      await session.setWindowRect(null, null, width, height)
      await app.waitFor(() => app.run((w, h) => window.innerWidth === w && window.innerHeight === h, width, height), {
        what: `a ${width} × ${height} window`,
      })
    },
    /**
     * Presses keys together wherever the focus is, as a person at the keyboard would: WebDriver key
     * codes (KEYS), e.g. pressKeys(KEYS.escape) or pressKeys(KEYS.shift, KEYS.tab).
     */
    async pressKeys(...keys) {
      const down = keys.map((value) => ({ type: 'keyDown', value }))
      const up = keys.map((value) => ({ type: 'keyUp', value })).reverse()
      await session.performActions([{ type: 'key', id: 'keyboard', actions: [...down, ...up] }])
      await session.releaseActions()
    },
    /** The window as PNG in test-output/e2e/<name>.png; answers the file. */
    async saveScreenshot(name) {
      mkdirSync(outputDir, { recursive: true })
      const file = join(outputDir, `${name.replace(/[^\w.-]+/g, '_')}.png`)
      writeFileSync(file, Buffer.from(await session.takeScreenshot(), 'base64'))
      return file
    },
    async screenshot(name) {
      return app.saveScreenshot(name)
    },
    /** The page's visible text, blanks folded. */
    async pageText() {
      return session.executeScript('return (document.body.innerText || "").replace(/\\s+/g, " ").trim()', [])
    },
    /** The element id of the innermost visible element showing the text, or null. Options: within (CSS), exact (default true). */
    async queryText(text, { within = null, exact = true } = {}) {
      return findElement(findByTextInPage, [text, within, exact])
    },
    /** The element id of the first visible element with this accessible name (aria-label or title), or null. */
    async queryLabel(name, { within = null } = {}) {
      return findElement(findByLabelInPage, [name, within])
    },
    async textVisible(text, options = {}) {
      return (await app.queryText(text, options)) !== null
    },
    /** Waits until the text shows; answers its element id. */
    async waitForText(text, { timeoutMs = 15_000, ...options } = {}) {
      return app.waitFor(() => app.queryText(text, options), { timeoutMs, what: `the text "${text.trim()}"` })
    },
    async waitForTextGone(text, { timeoutMs = 15_000, ...options } = {}) {
      await app.waitFor(async () => !(await app.textVisible(text, options)), {
        timeoutMs,
        what: `the text "${text.trim()}" to go`,
      })
    },
    /** Clicks what shows the text, as a person would (retried while something lies over it or it moves). */
    async clickText(text, options = {}) {
      return clickFound(() => app.queryText(text, options), `no visible element shows "${text.trim()}"`, options)
    },
    /** Clicks the element with this accessible name (an icon button such as the menu), as clickText does. */
    async clickLabel(name, options = {}) {
      return clickFound(() => app.queryLabel(name, options), `no visible element is named "${name}"`, options)
    },
    /** Types into the control named by its label, accessible name or placeholder (replacing its value). */
    async fillField(label, value, { within = null, timeoutMs = 15_000 } = {}) {
      const id = await app.waitFor(async () => findElement(findFieldInPage, [label, within]), {
        timeoutMs,
        what: `a field "${label}"`,
      })
      await session.elementClear(id)
      if (value !== '') await session.elementSendKeys(id, value)
      return id
    },
    async close() {
      try {
        await session.deleteSession()
      } catch {
        // The program may already be gone.
      }
      await cleanUp()
    },
  }
  return app
}

/** Resolves once the page has drawn two more frames (scrolling tables paint a frame late). */
export function nextFrames(app) {
  return app.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
}

/** Chooses a theme by its toggle's name ('浅色' or '深色') and waits until the page has faded to it. */
export async function switchTheme(app, name) {
  await app.clickLabel(name)
  await app.waitFor(
    () => app.run((dark) => document.documentElement.dataset.theme === (dark ? 'dark' : 'light'), name === '深色'),
    { what: `the ${name} theme` },
  )
  await app.waitFor(
    () => app.run(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition)),
    { what: `the ${name} theme faded in` },
  )
}

/**
 * Wraps a test body and saves a screenshot of the window as <name>.png after it, passed or failed
 * (with `onlyFailures`, only when it failed). A scenario after which the fakes hold refusals fails:
 * the page sent what the contract forbids.
 */
export function withScreenshot(getApp, name, body, { onlyFailures = false } = {}) {
  return async (t) => {
    let failure = null
    try {
      await body(t)
    } catch (error) {
      failure = error
    }
    const app = getApp()
    const refused = app?.takeRefusals() ?? []
    if (refused.length > 0) {
      const text = `the fakes refused what the page sent:\n  ${refused.join('\n  ')}`
      if (failure) failure.message += `\n(${text})`
      else failure = new Error(text)
    }
    if (app && (failure || !onlyFailures)) {
      try {
        // A picture of what the page shows now, not a frame from before the last step (after a
        // window resize the engine's snapshot can lag a frame or more behind).
        await nextFrames(app).catch(() => {})
        const file = await app.saveScreenshot(name)
        if (failure) failure.message += `\n(screenshot: ${file})`
      } catch (shotError) {
        if (failure) failure.message += `\n(no screenshot: ${shotError.message})`
      }
    }
    if (failure) throw failure
  }
}

/** POSTs to a fake's control endpoint (/__fake/ACTION). */
export async function postControl(baseUrl, action, body) {
  const response = await fetch(`${baseUrl}/__fake/${action}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  })
  return response.json()
}

/** Whether the X server shows a window with this title (xdotool). */
export function windowVisible(display, title) {
  const result = spawnSync('xdotool', ['search', '--onlyvisible', '--name', title], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
  })
  return result.status === 0 && result.stdout.trim() !== ''
}
