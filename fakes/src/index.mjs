export { startFakeDataService } from './dataService.mjs'
export { startFakeGateway } from './gateway.mjs'
export { startFakeReleaseServer } from './releaseServer.mjs'
export { loadScenario } from './scenarios.mjs'
export {
  buildDirectory,
  fakeCliBinaryPath,
  firstRunCliScenario,
  quonIpcPath,
  readFakeCliLog,
  readFakeCliRuns,
  writeFakeCliScenario,
} from './fakeCli.mjs'
