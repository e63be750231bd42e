// Node helpers around the fake command-line program (fakes/quon-exe): where the build put it, and
// the scenario that makes it act out a first run against the fake services.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')

/** The build folder: BUILD_DIR, else build/ at the top of the repository. */
export function buildDirectory() {
  return resolve(repoRoot, process.env.BUILD_DIR ?? 'build')
}

/** build/fakes/quon-exe/fake-quon-exe, or null when it has not been built. */
export function fakeCliBinaryPath(buildDir = buildDirectory()) {
  const path = join(buildDir, 'fakes', 'quon-exe', 'fake-quon-exe')
  return existsSync(path) ? path : null
}

/** build/tools/quon-ipc, or null when it has not been built. */
export function quonIpcPath(buildDir = buildDirectory()) {
  const path = process.env.QUON_IPC_BIN ?? join(buildDir, 'tools', 'quon-ipc')
  return existsSync(path) ? path : null
}

/**
 * A scenario in which `serve start` publishes the given services (serve.json and active_profile
 * under QUON_HOME), `upgrade` answers from `upgrade` and the settings commands keep their state
 * under QUON_HOME, starting from `settings` (see fakes/README.md).
 */
export function firstRunCliScenario({
  serveToken,
  gatewayPort,
  dataPort,
  version = '1.4.0',
  minClientVersion = '0.5.0',
  upgrade = {},
  settings = {},
  rules = [],
}) {
  if (!serveToken || !gatewayPort || !dataPort)
    throw new Error('firstRunCliScenario needs serveToken, gatewayPort and dataPort')
  return {
    rules,
    version,
    serve: { token: serveToken, bindHost: '127.0.0.1', korvelPort: gatewayPort, dataPort, minClientVersion },
    upgrade: { availableVersion: version, ...upgrade },
    settings,
  }
}

/**
 * Writes the scenario into dir; answers its path, the log path and the variables that point the
 * fake at them (an installed copy inherits them from the program that runs it).
 */
export function writeFakeCliScenario(dir, scenario) {
  mkdirSync(dir, { recursive: true })
  const scenarioPath = join(dir, 'fake-cli-scenario.json')
  const logPath = join(dir, 'fake-cli-log.jsonl')
  writeFileSync(scenarioPath, JSON.stringify(scenario, null, 2))
  return { scenarioPath, logPath, env: { QUON_FAKE_CLI_SCENARIO: scenarioPath, QUON_FAKE_CLI_LOG: logPath } }
}

/** The runs the fake has logged, oldest first: {args, fds, stdin, refused?}. */
export function readFakeCliRuns(logPath) {
  if (!existsSync(logPath)) return []
  return readFileSync(logPath, 'utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line))
}

/** The argument lists the fake has run with, oldest first. */
export function readFakeCliLog(logPath) {
  return readFakeCliRuns(logPath).map((run) => run.args)
}
