import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'
import { okJson } from './support'

let SettingsDialog: typeof import('../../src/settings/SettingsDialog.vue').default
let useSecretHandoff: typeof import('../../src/settings/secretHandoff').useSecretHandoff
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const upgradeReport = {
  current_version: '1.4.0',
  available_version: '1.4.0',
  min_client_version: '0.5.0',
  update_available: false,
  version_verdict: { same_machine: { ok: true, kind: 'aligned', detail: '', guidance: '' } },
}

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge({
    spawn_quon_cli_form: () => ({ found: true, path: '/home/zw/.quon/bin/quon.exe', form: 'controller' }),
    load_config: () => defaultConfig,
    spawn_quon_upgrade_check: () => okJson(upgradeReport),
    get_data_service_raw: () =>
      JSON.stringify({
        consented: true,
        consent_doc_version: 'v1',
        consented_at: null,
        consented_by: null,
        channel: null,
      }),
  })
  installFakeVault(fake)
  SettingsDialog = (await import('../../src/settings/SettingsDialog.vue')).default
  useSecretHandoff = (await import('../../src/settings/secretHandoff')).useSecretHandoff
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function open(initialPanel: string | null = null) {
  wrapper = mount(SettingsDialog, { props: { open: true, initialPanel }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const selectedTab = (w: VueWrapper) => w.find('[role="tab"][aria-selected="true"]').text()

describe('SettingsDialog', () => {
  it('opens at the language model with the grouped navigation and the program path', async () => {
    const w = await open()
    expect(selectedTab(w)).toBe('模型 / LLM')
    expect(w.findAll('.settings-group-label').map((g) => g.text())).toEqual(['连接与账号', '本机配置', '服务与向导'])
    expect(w.find('.settings-current').text()).toContain('当前：模型 / LLM')
    expect(w.find('.settings-description').text()).toBe(
      '更换 LLM 服务商 / 计费模式 / 模型 / 密钥（双写：本机 profile + 平台）。',
    )
    expect(w.find('.settings-cli-path').text()).toContain('/home/zw/.quon/bin/quon.exe')
  })

  it.each([
    ['llm', 'ArrowUp', '配置向导'],
    ['llm', 'End', '配置向导'],
    ['wizard', 'ArrowDown', '模型 / LLM'],
    ['cron', 'Home', '模型 / LLM'],
    ['credentials', 'ArrowRight', '报告增强核验'],
    ['credentials', 'ArrowLeft', '模型 / LLM'],
  ])('from %s the key %s selects %s and focus follows', async (start, key, expected) => {
    const w = await open(start)
    await w.find('[role="tablist"]').trigger('keydown', { key })
    await flushPromises()
    expect(selectedTab(w)).toBe(expected)
    expect((document.activeElement as HTMLElement).textContent?.trim()).toBe(expected)
  })

  it('keeps only the selected tab in the tab order and leaves other keys alone', async () => {
    const w = await open('profile')
    await w.find('[role="tablist"]').trigger('keydown', { key: 'a' })
    expect(selectedTab(w)).toBe('Profile')
    expect(w.findAll('[role="tab"]').filter((t) => t.attributes('tabindex') === '0')).toHaveLength(1)
  })

  it('does not show the description above the business profile, which has an overview of its own', async () => {
    const w = await open('business')
    expect(w.find('.settings-description').exists()).toBe(false)
  })

  it('returns to the wizard from any panel', async () => {
    const w = await open('cron')
    await w
      .findAll('button')
      .find((b) => b.text() === '返回配置向导')!
      .trigger('click')
    expect(selectedTab(w)).toBe('配置向导')
    expect(w.find('.settings-current').exists()).toBe(false)
  })

  describe('with a rotated key not yet taken', () => {
    it('asks before closing, and continuing closes and drops the key', async () => {
      useSecretHandoff().setPending('qk_live_0123\n')
      const w = await open('credentials')
      await w.find('.dialog-close').trigger('click')
      const confirm = w.find('[role="alertdialog"]')
      expect(confirm.attributes('aria-label')).toBe('确认放弃未复制的新 key')
      expect(confirm.text()).toContain('新 API key 尚未复制')
      expect(confirm.text().replace(/\s+/g, ' ')).toContain('现在 关闭 会永久丢失它。')
      expect(document.activeElement?.textContent).toBe('返回复制')
      expect(w.emitted('close')).toBeUndefined()

      await confirm
        .findAll('button')
        .find((b) => b.text() === '我已保存，继续')!
        .trigger('click')
      expect(w.emitted('close')).toHaveLength(1)
      expect(useSecretHandoff().pending.value).toBeNull()
    })

    it('stays on the panel when the user goes back to copy', async () => {
      useSecretHandoff().setPending('qk_live_0123\n')
      const w = await open('credentials')
      await w
        .findAll('[role="tab"]')
        .find((t) => t.text() === 'Skills')!
        .trigger('click')
      expect(w.find('[role="alertdialog"]').text().replace(/\s+/g, ' ')).toContain('现在 切换设置项 会永久丢失它。')
      await w
        .findAll('button')
        .find((b) => b.text() === '返回复制')!
        .trigger('click')
      await flushPromises()
      expect(w.find('[role="alertdialog"]').exists()).toBe(false)
      expect(selectedTab(w)).toBe('账号凭证')
      expect(useSecretHandoff().pending.value).toBe('qk_live_0123\n')
      expect(document.activeElement?.textContent?.trim()).toBe('账号凭证')
    })

    it('opens at the credentials whatever panel was asked for, so the key can still be taken', async () => {
      useSecretHandoff().setPending('qk_live_0123\n')
      const w = await open('templates')
      expect(selectedTab(w)).toBe('账号凭证')
    })
  })

  it('shows no panel on a desktop-only machine, only the consent state', async () => {
    fake.on('spawn_quon_cli_form', () => ({ found: false, path: null, form: 'desktop' }))
    const w = await open()
    await flushPromises()
    expect(w.find('[role="tablist"]').exists()).toBe(false)
    const notice = w.find('[data-testid="settings-desktop-only"]')
    expect(notice.text()).toContain('配置在主控机上修改')
    expect(notice.text()).toContain('报告增强核验：已同意')
    expect(notice.text()).toContain('本机是纯桌面客户端，同意与撤回请在主控机上修改。')
  })

  const consentState = (consented: boolean) =>
    JSON.stringify({ consented, consent_doc_version: 'v1', consented_at: null, consented_by: null, channel: null })
  it.each([
    ['agreed', () => consentState(true), '报告增强核验：已同意', false],
    ['not agreed', () => consentState(false), '报告增强核验：未同意', false],
    ['still being read', () => new Promise(() => {}), '报告增强核验：正在读取同意状态…', false],
    [
      'unreadable',
      () => rejectWith(dsError('unauthorized', 'token expired')),
      '报告增强核验：同意状态读取失败：token expired',
      true,
    ],
    ['of the wrong shape', () => JSON.stringify({ consented: true }), '报告增强核验：同意状态读取失败。', true],
  ])('on a desktop-only machine, a consent state %s reads as such', async (_what, answer, line, alert) => {
    fake.on('spawn_quon_cli_form', () => ({ found: false, path: null, form: 'desktop' }))
    fake.on('get_data_service_raw', answer)
    const w = await open()
    await flushPromises()
    const shown = w.get('[data-testid="settings-consent-line"]')
    expect(shown.text()).toBe(line)
    expect(shown.attributes('role') === 'alert').toBe(alert)
  })

  it('raises on a panel id outside the registry', async () => {
    const { getSettingsPanel } = await import('../../src/settings/panels')
    expect(() => getSettingsPanel('mail')).toThrow('未知设置面板 id: mail')
  })
})
