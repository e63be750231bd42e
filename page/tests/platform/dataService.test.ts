import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

type Module = typeof import('../../src/platform/dataService')
let dataService: Module
let DataViewError: typeof import('../../src/platform/dataViewError').DataViewError
let fake: FakeBridge
type Vault = { store: ReturnType<typeof import('../../src/platform/secureStore').useSecureStore> }

async function load(): Promise<void> {
  vi.resetModules()
  dataService = await import('../../src/platform/dataService')
  DataViewError = (await import('../../src/platform/dataViewError')).DataViewError
}

function settle<T>(promise: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  return promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  )
}

beforeEach(async () => {
  fake = installFakeBridge({ load_config: () => defaultConfig })
  await load()
})

afterEach(() => {
  vi.useRealTimers()
  removeFakeBridge()
})

describe('useDataService', () => {
  it('retries a read after network failures at 400, 1200 and 3600 ms, then gives up as unreachable', async () => {
    vi.useFakeTimers()
    installFakeVault(fake, { data_service_token: 'tok-1' })
    fake.on('get_data_service_raw', () => rejectWith(dsError('network', 'connection refused')))
    const pending = settle(dataService.useDataService().getData('/api/v1/workspace/revision'))
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(399)
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1200)
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(3600)
    const { error } = await pending
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(4)
    expect(error).toBeInstanceOf(DataViewError)
    expect(error).toMatchObject({
      kind: 'unreachable',
      retryable: true,
      detail: '无法连接到服务（connection refused）',
    })
    expect(fake.callsOf('get_data_service_raw').every((a) => a.token === 'tok-1')).toBe(true)
  })

  it.each(['postData', 'patchData', 'putData'] as const)('sends %s once even on a network failure', async (method) => {
    installFakeVault(fake)
    const command = { postData: 'post_data_service', patchData: 'patch_data_service', putData: 'put_data_service' }[
      method
    ]
    fake.on(command, () => rejectWith(dsError('network', 'timed out')))
    await expect(dataService.useDataService()[method]('/api/v1/tasks', { a: 1 })).rejects.toMatchObject({
      kind: 'unreachable',
    })
    expect(fake.callsOf(command)).toHaveLength(1)
  })

  it('raises auth at once when a refused token has no stored credentials', async () => {
    installFakeVault(fake, { data_service_token: 'old' })
    fake.on('fetch_data_view', () => rejectWith(dsError('unauthorized', 'HTTP 401')))
    await expect(dataService.useDataService().fetchView('task_board')).rejects.toMatchObject({
      kind: 'auth',
      retryable: false,
    })
    expect(fake.callsOf('login_data_service')).toHaveLength(0)
    expect(fake.callsOf('fetch_data_view')).toHaveLength(1)
  })

  it('re-logs in once for concurrent refusals and repeats each request with the new token', async () => {
    const vault = installFakeVault(fake, {
      data_service_token: 'old',
      data_service_credentials: JSON.stringify({ username: 'zhang.wei', password: 's3cret' }),
    })
    let releaseLogin = () => undefined as void
    fake.on(
      'login_data_service',
      () =>
        new Promise((resolve) => {
          releaseLogin = () => resolve({ token: 'fresh', expires_at: '2026-12-17T00:00:00Z' })
        }),
    )
    fake.on('get_data_service_raw', (args) =>
      args.token === 'fresh' ? JSON.stringify({ path: args.path }) : rejectWith(dsError('unauthorized', 'HTTP 401')),
    )
    const client = dataService.useDataService()
    const a = client.getData('/api/v1/a')
    const b = client.getData('/api/v1/b')
    await vi.waitFor(() => expect(fake.callsOf('login_data_service')).toHaveLength(1))
    releaseLogin()
    expect(await a).toEqual({ path: '/api/v1/a' })
    expect(await b).toEqual({ path: '/api/v1/b' })
    expect(fake.callsOf('login_data_service')).toEqual([
      { dataServiceUrl: 'http://127.0.0.1:9719', username: 'zhang.wei', password: 's3cret' },
    ])
    expect(vault.text('data_service_token')).toBe('fresh')
  })

  it('gives auth when the re-login answers an empty token', async () => {
    installFakeVault(fake, { data_service_credentials: JSON.stringify({ username: 'u', password: 'p' }) })
    fake.on('login_data_service', () => ({ token: '', expires_at: '' }))
    fake.on('get_data_service_raw', () => rejectWith(dsError('unauthorized', 'HTTP 401')))
    await expect(dataService.useDataService().getData('/api/v1/a')).rejects.toMatchObject({ kind: 'auth' })
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(1)
  })

  it.each([
    ['network', 'unreachable', true, '网络请求失败（why）'],
    ['unauthorized', 'auth', false, 'why'],
    ['upstream', 'upstream', true, 'why'],
    ['not_found', 'not-found', false, 'why'],
    ['http_error', 'upstream', false, 'why'],
    ['invalid_input', 'not-found', false, 'why'],
    ['teapot', 'upstream', false, 'why'],
  ])('maps native kind %s to %s (retryable %s)', async (native, kind, retryable, detail) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    installFakeVault(fake)
    fake.on('post_data_service', () => rejectWith(dsError(native, 'why')))
    await expect(dataService.useDataService().postData('/api/v1/x', {})).rejects.toMatchObject({
      kind,
      retryable,
      detail,
      message: `[${kind}] ${detail}`,
    })
  })

  it('reports invalid_input as a caller bug on the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    installFakeVault(fake)
    fake.on('get_data_service_raw', () =>
      rejectWith(dsError('invalid_input', 'path contains characters outside the safe set [A-Za-z0-9/=?&%._~-]')),
    )
    await expect(dataService.useDataService().getData('/api/v1/a b')).rejects.toMatchObject({ kind: 'not-found' })
    expect(error).toHaveBeenCalledWith(
      '[useDataService] invalid_input（调用方 bug）: path contains characters outside the safe set [A-Za-z0-9/=?&%._~-]',
    )
  })

  it.each([
    [
      { error_code: 'quota_exceeded', error_source: 'billing' },
      { error_code: 'quota_exceeded', error_source: 'billing' },
    ],
    [{ error_code: 'quota_exceeded' }, null],
    [
      { error_code: 'bad_field', error_source: 'leads', field_key: 'email', lead_id: '', step: 0 },
      { error_code: 'bad_field', error_source: 'leads', field_key: 'email', step: 0 },
    ],
  ])('keeps the problem %o as %o', async (extra, problem) => {
    installFakeVault(fake)
    fake.on('put_data_service', () => rejectWith(dsError('http_error', 'HTTP 409', extra)))
    await expect(dataService.useDataService().putData('/api/v1/x', {})).rejects.toMatchObject({ problem })
  })

  it('treats a body that is not JSON as a retryable upstream failure', async () => {
    installFakeVault(fake)
    fake.on('get_data_service_raw', () => '<html>')
    await expect(dataService.useDataService().getData('/api/v1/x')).rejects.toMatchObject({
      kind: 'upstream',
      retryable: true,
      detail: expect.stringMatching(/^data service 响应非 JSON: /),
    })
  })

  it('takes an empty write answer (204) as success with null, but an empty read as not JSON', async () => {
    installFakeVault(fake)
    for (const command of ['post_data_service', 'patch_data_service', 'put_data_service']) fake.on(command, () => '')
    fake.on('get_data_service_raw', () => '')
    const client = dataService.useDataService()
    await expect(client.postData('/api/v1/profiling/tasks/t1/rerun', {})).resolves.toBeNull()
    await expect(client.patchData('/api/v1/x', {})).resolves.toBeNull()
    await expect(client.putData('/api/v1/x', {})).resolves.toBeNull()
    await expect(client.getData('/api/v1/x')).rejects.toMatchObject({ kind: 'upstream' })
  })

  it('uses the token option over the vault, and an empty one as no token', async () => {
    installFakeVault(fake, { data_service_token: 'stored' })
    fake.on('get_data_service_raw', () => '{}')
    const client = dataService.useDataService()
    await client.getData('/api/v1/x', { token: 'given' })
    await client.getData('/api/v1/x', { token: '' })
    await client.getData('/api/v1/x')
    expect(fake.callsOf('get_data_service_raw').map((a) => a.token)).toEqual(['given', null, 'stored'])
  })

  const emptyView = () => ({ type: 'leads_list', generated_at: null, data: [], stale: false, stale_since: null })
  const sentTo = () => fake.callsOf('fetch_data_view').map((a) => [a.dataServiceUrl, a.token])

  it('reads the address and token once: later requests leave with no bridge call before them', async () => {
    installFakeVault(fake, { data_service_token: 'tok-1' })
    fake.on('load_config', () => ({ ...defaultConfig, dataServiceUrl: 'http://10.0.0.5:9719' }))
    fake.on('fetch_data_view', emptyView)
    const client = dataService.useDataService()
    await client.fetchView('leads_list')
    fake.calls.length = 0
    const second = client.fetchView('lead_detail', { taskId: 'c-1' })
    // Sent in the caller's own task, before any awaited step.
    expect(fake.calls.map((c) => c.command)).toEqual(['fetch_data_view'])
    await second
    expect(sentTo()).toEqual([['http://10.0.0.5:9719', 'tok-1']])
  })

  it.each([
    ['the token is written', (vault: Vault) => vault.store.setDataToken('tok-2'), ['http://10.0.0.5:9719', 'tok-2']],
    ['the token is removed', (vault: Vault) => vault.store.clearDataToken(), ['http://10.0.0.5:9719', null]],
    [
      'a setting is saved',
      async () => {
        const { updateConfig } = await import('../../src/platform/updateConfig')
        await updateConfig({ dataServiceUrl: 'http://10.0.0.6:9719' })
      },
      ['http://10.0.0.6:9719', 'tok-1'],
    ],
  ])('reads them again once %s', async (_, change, expected) => {
    let config = { ...defaultConfig, dataServiceUrl: 'http://10.0.0.5:9719' }
    fake.on('load_config', () => config)
    fake.on('save_config', (args) => {
      config = args.config as typeof config
      return null
    })
    installFakeVault(fake, { data_service_token: 'tok-1' })
    fake.on('fetch_data_view', emptyView)
    const client = dataService.useDataService()
    await client.fetchView('leads_list')
    await change({ store: (await import('../../src/platform/secureStore')).useSecureStore() })
    await client.fetchView('leads_list')
    expect(sentTo()).toEqual([['http://10.0.0.5:9719', 'tok-1'], expected])
  })

  it('keeps no read that a change overtook', async () => {
    const vault = installFakeVault(fake, { data_service_token: 'tok-1' })
    let releaseConfig = () => undefined as void
    fake.on(
      'load_config',
      () =>
        new Promise((resolve) => {
          releaseConfig = () => resolve(defaultConfig)
        }),
    )
    fake.on('fetch_data_view', emptyView)
    const client = dataService.useDataService()
    const first = client.fetchView('leads_list')
    await vi.waitFor(() => expect(fake.callsOf('load_config')).toHaveLength(1))
    await (await import('../../src/platform/secureStore')).useSecureStore().setDataToken('tok-2')
    releaseConfig()
    await first
    fake.on('load_config', () => defaultConfig)
    await client.fetchView('leads_list')
    expect(vault.text('data_service_token')).toBe('tok-2')
    expect(sentTo()).toEqual([
      ['http://127.0.0.1:9719', 'tok-1'],
      ['http://127.0.0.1:9719', 'tok-2'],
    ])
  })

  it('falls back to the default address while the configuration cannot be read, and reads it again', async () => {
    installFakeVault(fake)
    fake.on('fetch_data_view', emptyView)
    const client = dataService.useDataService()
    fake.on('load_config', () => rejectWith('Permission denied (os error 13)'))
    await client.fetchView('lead_detail', { taskId: 'c-1', query: 'x=1' })
    fake.on('load_config', () => ({ ...defaultConfig, dataServiceUrl: 'http://10.0.0.5:9719' }))
    await client.fetchView('leads_list')
    expect(fake.callsOf('fetch_data_view')).toEqual([
      { dataServiceUrl: 'http://127.0.0.1:9719', viewType: 'lead_detail', taskId: 'c-1', query: 'x=1', token: null },
      { dataServiceUrl: 'http://10.0.0.5:9719', viewType: 'leads_list', taskId: null, query: null, token: null },
    ])
  })

  it('still sends the request without a token when the vault cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fake.on('get_data_service_raw', () => '[]')
    expect(await dataService.useDataService().getData('/api/v1/x')).toEqual([])
    expect(fake.callsOf('get_data_service_raw')[0]!.token).toBeNull()
    expect(warn.mock.calls[0]![0]).toBe('[useDataService] vault token 读取失败，按无 token 继续：')
  })
})

describe('toDataViewError', () => {
  it('keeps a DataViewError and turns anything else into a retryable upstream error', async () => {
    const { toDataViewError, DataViewError: E } = await import('../../src/platform/dataViewError')
    const original = new E('auth', false, 'HTTP 401')
    expect(toDataViewError(original)).toBe(original)
    expect(toDataViewError(new Error('socket hang up'))).toMatchObject({
      kind: 'upstream',
      retryable: true,
      detail: 'socket hang up',
    })
  })
})
