#!/usr/bin/env node
// Runs both fakes until interrupted:
// node fakes/src/cli.mjs [--scenario NAME|PATH] [--data-port N] [--gateway-port N] [--clock real|manual]
import { parseArgs } from 'node:util'
import { loadScenario, startFakeDataService, startFakeGateway } from './index.mjs'

const { values } = parseArgs({
  options: {
    scenario: { type: 'string', default: 'default' },
    'data-port': { type: 'string', default: '9719' },
    'gateway-port': { type: 'string', default: '9119' },
    // The workspace's clock: "real" lets its tasks finish over time.
    clock: { type: 'string' },
  },
})

const scenario = loadScenario(values.scenario)
if (values.clock && scenario.dataService?.workspace) scenario.dataService.workspace.clock = values.clock
const dataService = await startFakeDataService({ port: Number(values['data-port']), scenario })
const gateway = await startFakeGateway({ port: Number(values['gateway-port']), scenario })
console.log(JSON.stringify({ scenario: scenario.name, dataService: dataService.url, gateway: gateway.url }))

async function stop() {
  await Promise.all([dataService.close(), gateway.close()])
  process.exit(0)
}
process.on('SIGINT', stop)
process.on('SIGTERM', stop)
