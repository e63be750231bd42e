export { startFakeDataService } from './dataService.mjs'
export { startFakeGateway } from './gateway.mjs'
export { loadScenario } from './scenarios.mjs'
