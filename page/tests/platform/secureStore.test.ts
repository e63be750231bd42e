import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, installFakeVault, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

let store: typeof import('../../src/platform/secureStore')
let fake: FakeBridge

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge()
  store = await import('../../src/platform/secureStore')
})
afterEach(removeFakeBridge)

describe('secure store', () => {
  it('opens the vault once for all callers, at the snapshot in the app data directory', async () => {
    installFakeVault(fake, { auth_token: 'gw-token' })
    const s = store.useSecureStore()
    const [a, b] = await Promise.all([s.getToken(), s.getDataToken()])
    expect([a, b]).toEqual(['gw-token', null])
    expect(fake.callsOf('plugin:vault|initialize')).toEqual([
      { snapshotPath: '/home/user/.local/share/com.quon.desktop/quon-desktop.hold', password: expect.any(String) },
    ])
    expect(fake.callsOf('plugin:vault|initialize')[0]!.password as string).toHaveLength(21)
    expect(fake.callsOf('plugin:vault|create_client')).toEqual([
      { snapshotPath: '/home/user/.local/share/com.quon.desktop/quon-desktop.hold', client: 'quon-desktop' },
    ])
  })

  it('forgets a failed opening so the next caller tries again', async () => {
    installFakeVault(fake)
    let failures = 1
    fake.on('plugin:vault|initialize', () => (failures-- > 0 ? rejectWith('snapshot locked') : null))
    const s = store.useSecureStore()
    await expect(s.getToken()).rejects.toBe('snapshot locked')
    expect(await s.getToken()).toBeNull()
    expect(fake.callsOf('plugin:vault|initialize')).toHaveLength(2)
  })

  it('writes one after another in call order and saves after each', async () => {
    const vault = installFakeVault(fake)
    const s = store.useSecureStore()
    await Promise.all([s.setDataToken('one'), s.clearDataToken(), s.setDataToken('two')])
    const writes = fake.calls
      .map((c) => c.command)
      .filter((c) => /save_store_record|remove_store_record|\|save$/.test(c))
    expect(writes).toEqual([
      'plugin:vault|save_store_record',
      'plugin:vault|save',
      'plugin:vault|remove_store_record',
      'plugin:vault|save',
      'plugin:vault|save_store_record',
      'plugin:vault|save',
    ])
    expect(vault.text('data_service_token')).toBe('two')
  })

  it('reports a failed write to its caller only and runs the writes queued behind it', async () => {
    const vault = installFakeVault(fake)
    let first = true
    fake.on('plugin:vault|save_store_record', () => {
      if (first) {
        first = false
        return rejectWith('disk full')
      }
      return null
    })
    const s = store.useSecureStore()
    const results = await Promise.allSettled([s.setToken('a'), s.setDataCredentials({ username: 'u', password: 'p' })])
    expect(results.map((r) => r.status)).toEqual(['rejected', 'fulfilled'])
    expect(vault.text('auth_token')).toBeUndefined()
  })

  it('stores records as UTF-8 bytes', async () => {
    installFakeVault(fake)
    await store.useSecureStore().setToken('令牌')
    expect(fake.callsOf('plugin:vault|save_store_record')[0]!.value).toEqual([...new TextEncoder().encode('令牌')])
  })

  it.each([
    ['missing', undefined, null, false],
    ['valid', JSON.stringify({ username: 'li.na', password: 'p@ss' }), { username: 'li.na', password: 'p@ss' }, false],
    ['not JSON', '{username:', null, true],
    ['wrong shape', JSON.stringify({ username: 'li.na', password: 42 }), null, true],
    ['not an object', '"li.na"', null, true],
  ])('reads %s credentials', async (_name, text, expected, logs) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    installFakeVault(fake, text === undefined ? {} : { data_service_credentials: text })
    expect(await store.useSecureStore().getDataCredentials()).toEqual(expected)
    expect(error.mock.calls.length > 0).toBe(logs)
  })

  it.each([
    ['a token', { data_service_token: 'abc' }, 'abc'],
    ['an empty token', { data_service_token: '' }, null],
    ['no token', {}, null],
  ])('readDataToken gives %s as %s', async (_name, records, expected) => {
    installFakeVault(fake, records)
    expect(await store.readDataToken('test')).toBe(expected)
  })

  it('readDataToken treats an unreadable vault as no token, with a console line', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    expect(await store.readDataToken('revision-signal')).toBeNull()
    expect(warn.mock.calls[0]![0]).toBe('[revision-signal] vault token 读取失败，按无 token 继续：')
  })

  it('prewarm ignores failures', async () => {
    store.prewarmSecureStore()
    await new Promise((r) => setTimeout(r, 0))
    expect(fake.callsOf('plugin:path|resolve_directory')).toHaveLength(1)
  })
})
