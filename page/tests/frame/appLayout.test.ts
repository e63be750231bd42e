import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, installFakeVault, removeFakeBridge, type FakeBridge } from '../fakeBridge'

let AppLayout: typeof import('../../src/frame/AppLayout.vue').default
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const account = {
  tenant_id: 't1',
  email: 'a@b.cn',
  name: '张伟',
  status: 'active',
  balance: 0,
  currency: 'credits',
  membership_expires_at: '2027-03-31T23:59:59+08:00',
  usable: true,
}

const upgradeReport = JSON.stringify({
  current_version: '1.8.0',
  available_version: '1.8.0',
  min_client_version: '0.5.0',
  update_available: false,
  version_verdict: { same_machine: { ok: true, kind: 'match', detail: '', guidance: '' } },
})

// Compiling the layout and the views takes seconds on a loaded machine; do it once, up front.
beforeAll(async () => {
  await Promise.all([
    import('../../src/frame/AppLayout.vue'),
    import('../../src/leads/list/LeadsView.vue'),
    import('../../src/tasks/board/TasksView.vue'),
    import('../../src/mail/MailView.vue'),
  ])
}, 120_000)

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge({
    spawn_quon_cli_form: () => ({ found: true, path: '/q/bin/quon.exe', form: 'controller' }),
    load_config: () => ({
      gatewayUrl: '',
      deviceName: '',
      displayName: '',
      hasAuthToken: false,
      dataServiceUrl: 'http://127.0.0.1:9719',
    }),
    spawn_quon_upgrade_check: () => ({ exitCode: 0, stdout: upgradeReport, stderr: '', timedOut: false }),
    get_data_service_raw: (args) =>
      args.path === '/api/v1/account/balance'
        ? JSON.stringify(account)
        : args.path === '/api/v1/workspace/leads/queue-depth'
          ? JSON.stringify({ queued: 0, generated_at: '2026-12-16T10:00:00+08:00' })
          : JSON.stringify({ revisions: { tasks: 1, leads: 1 } }),
    fetch_data_view: (args) => ({
      type: args.viewType,
      generated_at: null,
      data: args.viewType === 'leads_list' ? { leads: [], total: 0 } : { tasks: [], total: 0 },
      stale: false,
      stale_since: null,
    }),
    revision_stream_restart: () => null,
  })
  installFakeVault(fake)
  AppLayout = (await import('../../src/frame/AppLayout.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountLayout() {
  wrapper = mount(AppLayout, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

/** The work views in the layout, each with whether it shows (a kept view is hidden by its inert box). */
function shownViews(w: Awaited<ReturnType<typeof mountLayout>>) {
  return w.findAll('.view-host > section, .view-host > .kept-view > section').map((v) => {
    const box = v.element.parentElement
    const shown = box?.classList.contains('kept-view') ? !box.hasAttribute('inert') : v.isVisible()
    return [v.attributes('aria-label'), shown] as const
  })
}

describe('AppLayout', () => {
  it('fills the account snapshot on mount, so the gate knows the balance', async () => {
    await mountLayout()
    const { useConsumptionGate } = await import('../../src/account/consumptionGate')
    expect(useConsumptionGate().value.reason).toBe('insufficient')
    expect(fake.callsOf('get_data_service_raw').map((a) => a.path)).toContain('/api/v1/account/balance')
  })

  it('opens the settings once when the guide asked for it', async () => {
    const { useInstallRole } = await import('../../src/frame/start/installRole')
    useInstallRole().requestOpenSettings()
    const w = await mountLayout()
    expect((w.vm as unknown as { settingsOpen: boolean }).settingsOpen).toBe(true)
    expect(useInstallRole().consumeOpenSettingsRequest()).toBe(false)
  })

  it('mounts the leads and tasks views when first shown and keeps them while another view shows', async () => {
    const w = await mountLayout()
    const { useLayoutNav } = await import('../../src/frame/drawer/drilldowns')
    const shown = () => shownViews(w)
    await vi.waitFor(() => expect(shown()).toEqual([['线索', true]]), { timeout: 20_000 })
    useLayoutNav().switchView('tasks')
    await vi.waitFor(
      () =>
        expect(shown()).toEqual([
          ['线索', false],
          ['任务', true],
        ]),
      { timeout: 20_000 },
    )
    useLayoutNav().switchView('mail')
    await vi.waitFor(
      () =>
        expect(shown()).toEqual([
          ['线索', false],
          ['任务', false],
          ['邮件', true],
        ]),
      { timeout: 20_000 },
    )
  })

  it('started on another view, mounts the leads view hidden once its first page is fetched', async () => {
    const { useLayoutNav } = await import('../../src/frame/drawer/drilldowns')
    useLayoutNav().switchView('tasks')
    const w = await mountLayout()
    const shown = () => shownViews(w)
    await vi.waitFor(
      () =>
        expect(shown()).toEqual([
          ['线索', false],
          ['任务', true],
        ]),
      { timeout: 20_000 },
    )
    // The hidden view draws the page the prefetch fetched; it does not ask again.
    const leadsQueries = fake.callsOf('fetch_data_view').filter((a) => a.viewType === 'leads_list')
    expect(leadsQueries).toHaveLength(1)
  })

  it('opens the dialogs of the rail menu', async () => {
    const w = await mountLayout()
    await w.find('button[aria-label="菜单"]').trigger('click')
    await w
      .findAll('[role="menu"] button')
      .find((b) => b.text().startsWith('关于'))!
      .trigger('click')
    await flushPromises()
    expect(document.body.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('关于 Quon Desktop')
  })
})
