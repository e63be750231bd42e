import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defaultConfig, installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

let mod: typeof import('../../src/platform/updateConfig')
let fake: FakeBridge
let stored: Record<string, unknown>

beforeEach(async () => {
  vi.resetModules()
  stored = { ...defaultConfig, profile: 'quon-agent', theme: 'dark' }
  fake = installFakeBridge({
    load_config: () => ({ ...stored }),
    save_config: (args) => {
      stored = args.config as Record<string, unknown>
      return null
    },
  })
  mod = await import('../../src/platform/updateConfig')
})
afterEach(removeFakeBridge)

describe('updateConfig', () => {
  it('keeps every other key and drops a key given without a value', async () => {
    const result = await mod.updateConfig({ hasAuthToken: false, profile: undefined })
    expect(result).toEqual({ status: 'ok', data: null })
    expect(stored).toEqual({ ...defaultConfig, theme: 'dark', hasAuthToken: false })
    expect('profile' in stored).toBe(false)
  })

  it('stores null as null', async () => {
    await mod.updateConfig({ theme: null })
    expect(stored.theme).toBeNull()
  })

  it('calls a function patch with the loaded configuration', async () => {
    await mod.updateConfig((current) => ({ displayName: `${current.deviceName}·王工` }))
    expect(stored.displayName).toBe('销售部笔记本·王工')
  })

  it('runs updates one at a time so quick changes keep each other', async () => {
    await Promise.all([mod.updateConfig({ theme: 'light' }), mod.updateConfig({ gatewayUrl: 'http://10.0.0.8:9119' })])
    expect(stored).toMatchObject({ theme: 'light', gatewayUrl: 'http://10.0.0.8:9119' })
    expect(fake.calls.map((c) => c.command)).toEqual(['load_config', 'save_config', 'load_config', 'save_config'])
  })

  it('never writes a configuration it could not read', async () => {
    fake.on('load_config', () => rejectWith('expected value at line 1 column 1'))
    expect(await mod.updateConfig({ theme: 'dark' })).toEqual({
      status: 'error',
      error: 'updateConfig 读配置失败，未写入：expected value at line 1 column 1',
    })
    expect(fake.callsOf('save_config')).toHaveLength(0)
  })
})
