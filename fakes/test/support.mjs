// Shared by the tests that drive the native build: temporary folders, the build's tools, and a
// new machine (an empty home) whose commands run through build/tools/quon-ipc.
import { after } from 'node:test'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fakeCliBinaryPath, quonIpcPath, writeFakeCliScenario } from '../src/index.mjs'

const temporaryDirs = []
after(() => temporaryDirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })))

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix))
  temporaryDirs.push(dir)
  return dir
}

export const ipc = quonIpcPath()
export const fakeCli = fakeCliBinaryPath()
/** false, or why the tests that need the native build skip. */
export const nativeMissing =
  ipc && fakeCli
    ? false
    : 'the native build is missing (build/tools/quon-ipc and build/fakes/quon-exe/fake-quon-exe): run `make native`, or `make test`, which builds it first'

/**
 * An empty home that installs from the release server; the fake's scenario (when given) lives
 * outside the home and reaches the installed copy through the inherited environment.
 */
export function newMachine(server, cliScenario = null) {
  const root = tempDir('quon-machine-')
  const quonHome = join(root, 'home', '.quon')
  const cli = cliScenario ? writeFakeCliScenario(join(root, 'fake-cli'), cliScenario) : null
  const env = {
    PATH: '/usr/bin:/bin',
    HOME: join(root, 'home'),
    QUON_HOME: quonHome,
    QUON_INSTALL_BASE_URL: server.url,
    QUON_IPC_RELEASE_PUBLIC_KEY: server.publicKey,
    ...(cli?.env ?? {}),
  }
  // Asynchronous: the release server answers from this process's event loop.
  const run = (command, args = {}) =>
    new Promise((resolve) => {
      execFile(ipc, [command, JSON.stringify(args)], { env, encoding: 'utf8' }, (error, stdout, stderr) => {
        resolve({ ok: !error, value: JSON.parse(stdout || 'null'), stderr })
      })
    })
  return { quonHome, cli, env, run }
}
