import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  defaultConfig,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

type StatusCheck = typeof import('../../src/frame/statusCheck')
let status: StatusCheck
let fake: FakeBridge

const gated = { gatewayUrl: 'http://10.0.0.5:9119', token: 't', mode: 'gated' as const, profile: 'quon-agent' }
const loopback = { ...gated, gatewayUrl: 'http://127.0.0.1:9119', mode: 'loopback' as const }

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge()
  status = await import('../../src/frame/statusCheck')
})
afterEach(removeFakeBridge)

describe('logged in to the data service', () => {
  it.each([
    ['no gateway session', null, {}, false],
    ['gated with a data token', gated, { data_service_token: 'dt' }, true],
    [
      'gated with stored credentials only',
      gated,
      { data_service_credentials: '{"username":"a","password":"b"}' },
      true,
    ],
    ['gated with nothing stored', gated, {}, false],
  ])('%s', async (_name, auth, records, expected) => {
    installFakeVault(fake, records)
    expect(await status.loggedInToDataService(auth)).toBe(expected)
  })

  it('loopback counts as logged in without reading the vault', async () => {
    expect(await status.loggedInToDataService(loopback)).toBe(true)
    expect(fake.calls.filter((c) => c.command.startsWith('plugin:vault'))).toEqual([])
  })

  it('a vault that cannot be read counts as not logged in', async () => {
    installFakeVault(fake)
    fake.on('plugin:vault|get_store_record', () => rejectWith('snapshot damaged'))
    expect(await status.loggedInToDataService(gated)).toBe(false)
  })
})

describe('data-service check', () => {
  it('probes the configured address', async () => {
    fake.on('load_config', () => ({
      gatewayUrl: '',
      deviceName: '',
      displayName: '',
      hasAuthToken: false,
      dataServiceUrl: 'http://10.0.0.5:9719',
    }))
    fake.on('probe_data_service', () => ({
      healthy: true,
      version: '1',
      service: 'data',
      minClientVersion: null,
      error: null,
    }))
    const result = await status.checkDataService(loopback)
    expect(result).toEqual({ url: 'http://10.0.0.5:9719', healthy: true, error: null, loggedIn: true })
    expect(fake.callsOf('probe_data_service')).toEqual([{ dataServiceUrl: 'http://10.0.0.5:9719' }])
  })

  it('reports an unreadable configuration and a failing probe call as offline with its text', async () => {
    fake.on('load_config', () => rejectWith('permission denied'))
    fake.on('probe_data_service', () => rejectWith('bridge gone'))
    const result = await status.checkDataService(loopback)
    expect(result).toEqual({ url: null, healthy: false, error: 'bridge gone', loggedIn: true })
    expect(fake.callsOf('probe_data_service')).toEqual([{ dataServiceUrl: 'http://127.0.0.1:9719' }])
  })

  it("tells the HTTP client's reason for an offline service in Chinese, with its text after it", async () => {
    fake.on('load_config', () => ({ ...defaultConfig }))
    const refused = "Failed to connect to 127.0.0.1 port 9719 after 0 ms: Couldn't connect to server"
    fake.on('probe_data_service', () => ({
      healthy: false,
      version: null,
      service: null,
      minClientVersion: null,
      error: refused,
    }))
    const result = await status.checkDataService(loopback)
    expect(result.error).toBe(`无法连接到服务（${refused}）`)
  })
})
