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

let consent: typeof import('../../src/shared/citationConsent')
let fake: FakeBridge

const state = {
  consented: true,
  consent_doc_version: '2026-11-02-v2',
  consented_at: '2026-12-01T08:00:00Z',
  consented_by: 'desktop:销售部笔记本',
  channel: 'desktop_master',
}

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge({
    load_config: () => defaultConfig,
    spawn_quon_cli_form: () => ({ found: true, path: '/q', form: 'controller' }),
  })
  installFakeVault(fake)
  consent = await import('../../src/shared/citationConsent')
})
afterEach(removeFakeBridge)

describe('useCitationConsent', () => {
  it('loads the state and refreshes the machine form alongside', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify(state))
    const store = consent.useCitationConsent()
    await store.load()
    expect(store.phase.value).toBe('ready')
    expect(store.state.value).toEqual(state)
    expect(fake.callsOf('get_data_service_raw')[0]!.path).toBe('/api/v1/settings/citation-consent')
    expect(fake.callsOf('spawn_quon_cli_form')).toHaveLength(1)
  })

  it('fails a load whose answer has an extra key as unparseable with an empty detail', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify({ ...state, extra: 1 }))
    const store = consent.useCitationConsent()
    await store.load()
    expect(store.phase.value).toBe('error')
    expect(store.errorDetail.value).toBe('')
    expect(consent.consentLoadFailureText(store.errorDetail.value)).toBe('同意状态读取失败。')
  })

  it('keeps the data-view error detail of a failed load', async () => {
    fake.on('get_data_service_raw', () => rejectWith(dsError('not_found', 'HTTP 404')))
    const store = consent.useCitationConsent()
    await store.load()
    expect(store.errorDetail.value).toBe('HTTP 404')
    expect(consent.consentLoadFailureText('HTTP 404')).toBe('同意状态读取失败：HTTP 404')
  })

  it('shares a running load', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify(state))
    const store = consent.useCitationConsent()
    await Promise.all([store.load(), store.load()])
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(1)
  })

  it('saves the default version with the device identity when nothing is loaded', async () => {
    fake.on('put_data_service', () => JSON.stringify(state))
    const store = consent.useCitationConsent()
    expect(await store.save(true)).toBe(true)
    const [put] = fake.callsOf('put_data_service')
    expect(put!.path).toBe('/api/v1/settings/citation-consent')
    expect(Object.keys(put!.payload as object)).toEqual(['consented', 'consent_doc_version', 'consented_by', 'channel'])
    expect(put!.payload).toEqual({
      consented: true,
      consent_doc_version: '2026-10-25-v1',
      consented_by: 'desktop:销售部笔记本',
      channel: 'desktop_master',
    })
    expect(store.state.value).toEqual(state)
  })

  it.each([
    ['an empty device name', () => ({ ...defaultConfig, deviceName: '' })],
    ['an unreadable configuration', () => rejectWith('Permission denied (os error 13)')],
  ])('writes as "desktop" with %s', async (_name, handler) => {
    fake.on('load_config', handler)
    fake.on('put_data_service', () => JSON.stringify(state))
    await consent.useCitationConsent().save(false)
    expect((fake.callsOf('put_data_service')[0]!.payload as { consented_by: string }).consented_by).toBe('desktop')
  })

  it('uses the loaded document version and refuses a second save while one runs', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify(state))
    let release = () => undefined as void
    fake.on(
      'put_data_service',
      () => new Promise((resolve) => (release = () => resolve(JSON.stringify({ ...state, consented: false })))),
    )
    const store = consent.useCitationConsent()
    await store.load()
    const first = store.save(false)
    expect(await store.save(false)).toBe(false)
    await vi.waitFor(() => expect(fake.callsOf('put_data_service')).toHaveLength(1))
    release()
    expect(await first).toBe(true)
    expect((fake.callsOf('put_data_service')[0]!.payload as { consent_doc_version: string }).consent_doc_version).toBe(
      '2026-11-02-v2',
    )
    expect(store.saving.value).toBe(false)
    expect(store.phase.value).toBe('ready')
  })

  it('keeps the previous state when a save fails', async () => {
    fake.on('get_data_service_raw', () => JSON.stringify(state))
    fake.on('put_data_service', () => rejectWith(dsError('http_error', 'HTTP 500')))
    const store = consent.useCitationConsent()
    await store.load()
    expect(await store.save(false)).toBe(false)
    expect(store.state.value).toEqual(state)
    expect(store.errorDetail.value).toBe('HTTP 500')
  })
})
