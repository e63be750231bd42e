// Starts the real program under Xvfb through WebKitWebDriver, with a throw-away home and the fakes.
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import WebDriver from 'webdriver'
import { loadScenario, startFakeDataService, startFakeGateway } from '../../fakes/src/index.mjs'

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

async function waitForPort(port, timeoutMs) {
  const until = Date.now() + timeoutMs
  while (Date.now() < until) {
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
 * Everything one test file needs: fakes, Xvfb, WebKitWebDriver, and a session of the program.
 * options.scenario: a scenario object (default: fakes/scenarios/default.json).
 */
export async function startApp(options = {}) {
  const binary = programPath()
  if (!binary) throw new Error('the program quon-desktop is not built (build it with `make native`)')
  const scenario = options.scenario ?? loadScenario('default')
  const dataService = await startFakeDataService({ scenario })
  const gateway = await startFakeGateway({ scenario })
  const home = makeHome()
  const xvfb = await startXvfb()
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: xvfb.display,
    NO_AT_BRIDGE: '1',
    ...home.env,
    ...(options.env ?? {}),
  }
  // The program reads the data-service address from its configuration; write it through the real command.
  const config = runIpc(env, 'load_config', {})
  runIpc(env, 'save_config', {
    config: { ...config, dataServiceUrl: dataService.url, gatewayUrl: gateway.url, deviceName: 'e2e 测试机' },
  })

  const driverPort = await freePort()
  const driverLog = []
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  driver.stdout.on('data', (c) => driverLog.push(String(c)))
  driver.stderr.on('data', (c) => driverLog.push(String(c)))
  await waitForPort(driverPort, 10_000)

  const cleanUp = async () => {
    driver.kill('SIGTERM')
    xvfb.stop()
    await Promise.all([dataService.close(), gateway.close()])
    rmSync(home.root, { recursive: true, force: true })
  }
  let session
  try {
    session = await WebDriver.newSession({
      hostname: '127.0.0.1',
      port: driverPort,
      path: '/',
      logLevel: 'warn',
      connectionRetryCount: 0,
      capabilities: {
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      },
    })
  } catch (error) {
    await cleanUp()
    error.message += `\nWebKitWebDriver said:\n${driverLog.join('')}`
    throw error
  }

  const app = {
    session,
    env,
    home: home.root,
    display: xvfb.display,
    dataService,
    gateway,
    driverLog,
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
    async screenshot(name) {
      mkdirSync(outputDir, { recursive: true })
      const file = join(outputDir, `${name.replace(/[^\w.-]+/g, '_')}.png`)
      writeFileSync(file, Buffer.from(await session.takeScreenshot(), 'base64'))
      return file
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

/** Wraps a test body: a failure saves a screenshot of the window before it is reported. */
export function withScreenshot(getApp, name, body) {
  return async (t) => {
    try {
      await body(t)
    } catch (error) {
      const app = getApp()
      if (app) {
        try {
          const file = await app.screenshot(name)
          error.message += `\n(screenshot: ${file})`
        } catch (shotError) {
          error.message += `\n(no screenshot: ${shotError.message})`
        }
      }
      throw error
    }
  }
}

/** Whether the X server shows a window with this title (xdotool). */
export function windowVisible(display, title) {
  const result = spawnSync('xdotool', ['search', '--onlyvisible', '--name', title], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
  })
  return result.status === 0 && result.stdout.trim() !== ''
}
