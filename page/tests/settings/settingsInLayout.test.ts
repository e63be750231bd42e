import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, installFakeVault, removeFakeBridge } from '../fakeBridge'
import { okJson } from './support'

let AppLayout: typeof import('../../src/frame/AppLayout.vue').default
let useSecretHandoff: typeof import('../../src/settings/secretHandoff').useSecretHandoff
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  vi.resetModules()
  const fake = installFakeBridge({
    spawn_quon_cli_form: () => ({ found: true, path: '/q/bin/quon.exe', form: 'controller' }),
    load_config: () => ({
      gatewayUrl: '',
      deviceName: '',
      displayName: '',
      hasAuthToken: false,
      dataServiceUrl: 'http://127.0.0.1:9719',
    }),
    spawn_quon_upgrade_check: () =>
      okJson({
        current_version: '1.4.0',
        available_version: '1.4.0',
        min_client_version: '0.5.0',
        update_available: false,
        version_verdict: { same_machine: { ok: true, kind: 'aligned', detail: '', guidance: '' } },
      }),
    get_data_service_raw: () => JSON.stringify({ revisions: { tasks: 1, leads: 1 } }),
    fetch_data_view: (args) => ({
      type: args.viewType,
      generated_at: null,
      data: args.viewType === 'leads_list' ? { leads: [], total: 0 } : { tasks: [], total: 0 },
      stale: false,
      stale_since: null,
    }),
    revision_stream_restart: () => null,
    spawn_quon_mail_settings: () =>
      okJson({ sender_address: '', domains: [], sender_ready: false, domain_ready: false }),
  })
  installFakeVault(fake)
  AppLayout = (await import('../../src/frame/AppLayout.vue')).default
  useSecretHandoff = (await import('../../src/settings/secretHandoff')).useSecretHandoff
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

const selectedTab = () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim()

describe('a rotated key left behind by a log-out', () => {
  it('stays in the page and is offered again as soon as the layout comes back', async () => {
    useSecretHandoff().setPending('qk_live_0123\n')
    wrapper = mount(AppLayout, { attachTo: document.body })
    await flushPromises()
    await vi.waitFor(() => expect(selectedTab()).toBe('账号凭证'), { timeout: 20_000 })
    await vi.waitFor(() => expect(document.body.textContent).toContain('qk_live_0123'), { timeout: 20_000 })

    wrapper.unmount()
    wrapper = null
    expect(useSecretHandoff().pending.value).toBe('qk_live_0123\n')
  })

  it('does not open the settings when nothing is pending', async () => {
    wrapper = mount(AppLayout, { attachTo: document.body })
    await flushPromises()
    expect((wrapper.vm as unknown as { settingsOpen: boolean }).settingsOpen).toBe(false)
  })
})
