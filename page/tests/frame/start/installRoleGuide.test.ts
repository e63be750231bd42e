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
  type Handler,
} from '../../fakeBridge'

let useInstallRole: typeof import('../../../src/frame/start/installRole').useInstallRole
let Guide: typeof import('../../../src/frame/start/InstallRoleGuide.vue').default
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const consentState = (consented: boolean) => ({
  consented,
  consent_doc_version: '2026-10-25-v1',
  consented_at: null,
  consented_by: null,
  channel: null,
})

function setup(handlers: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    spawn_quon_cli_form: () => ({ found: false, path: null, form: 'desktop' }),
    load_install_role: () => null,
    load_config: () => defaultConfig,
    spawn_quon_install_cli: () => ({ path: 'C:/Users/u/.quon/bin/quon.exe', version: '1.8.0', cleanedPartials: 0 }),
    spawn_quon_apply_role: (args) => ({ role: args.role, mode: args.mode, steps: [] }),
    save_install_role: () => null,
    get_data_service_raw: () => JSON.stringify(consentState(false)),
    put_data_service: () => JSON.stringify(consentState(true)),
    ...handlers,
  })
  installFakeVault(fake)
}

async function mountGuide() {
  wrapper = mount(Guide)
  await flushPromises()
  return wrapper
}

const text = (w: VueWrapper) => w.text().replace(/\s+/g, ' ')
const button = (w: VueWrapper, id: string) => w.find(`[data-testid="${id}"]`)

beforeEach(async () => {
  vi.resetModules()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  useInstallRole = (await import('../../../src/frame/start/installRole')).useInstallRole
  Guide = (await import('../../../src/frame/start/InstallRoleGuide.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

describe('InstallRoleGuide', () => {
  it('asks for the role with the machine preset, and begins with the chosen one', async () => {
    setup()
    await useInstallRole().init()
    const w = await mountGuide()
    expect(w.find('h1').text()).toBe('设置这台电脑')
    expect(text(w)).toContain('这台电脑要承担什么角色？')
    expect(w.find('[role="radiogroup"]').attributes('aria-label')).toBe('本机角色')
    const desktop = w.find('[data-testid="role-option-desktop"]')
    expect(desktop.find('.role-choice-badge').text()).toBe('按本机情况预设')
    expect(w.find('[data-testid="role-option-controller"] .role-choice-badge').exists()).toBe(false)
    expect((desktop.find('input').element as HTMLInputElement).checked).toBe(true)
    expect(w.find('.role-guide-note').text()).toBe(
      '预设值来自本机当前情况，可以改。桌面端作为客户端，连接局域网内已配置好的主控机。',
    )
    expect(button(w, 'role-begin').text()).toBe('确认并继续')

    await w.find('[data-testid="role-option-controller"] input').setValue(true)
    expect(button(w, 'role-begin').text()).toBe('开始安装')
    expect(w.find('.role-guide-note').text()).toContain('安装过程中会从官方发布地址下载 quon 命令行工具并校验签名')
    await button(w, 'role-begin').trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(1)
    expect(fake.callsOf('spawn_quon_apply_role')).toEqual([{ role: 'controller', mode: 'ensure' }])
  })

  it.each([
    [
      'installing',
      'controller',
      'spawn_quon_install_cli',
      [
        '正在安装 quon 命令行工具…',
        '选择的本机角色：主控（含桌面）',
        '下载 → 校验发布签名 → 安装到本机用户目录（无需管理员权限）。',
      ],
    ],
    [
      'applying as controller',
      'controller',
      'spawn_quon_apply_role',
      ['正在建立本机 Profile 并启动服务…', '建立本机 Profile 归属，再注册并启动本机服务（首次可能需要等待一会儿）。'],
    ],
    [
      'applying as desktop',
      'desktop',
      'spawn_quon_apply_role',
      ['正在保存本机角色…', '本机不注册任何服务（纯桌面形态），只记录角色设置。'],
    ],
  ] as const)('shows the %s step', async (_name, role, pending, lines) => {
    setup({ [pending]: () => new Promise(() => undefined) })
    const w = await mountGuide()
    void useInstallRole().chooseRole(role)
    await flushPromises()
    for (const line of lines) expect(text(w)).toContain(line)
  })

  it('finishes a desktop set-up without the consent step', async () => {
    setup()
    const w = await mountGuide()
    await useInstallRole().chooseRole('desktop')
    await flushPromises()
    expect(text(w)).toContain('设置完成')
    expect(text(w)).toContain('本机角色：只装桌面。')
    expect(text(w)).not.toContain('已安装 quon 命令行工具')
    expect(w.find('[data-testid="role-guide-consent"]').exists()).toBe(false)
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(0)
  })

  it('finishes a controller set-up, offers consent only after the box is ticked, then confirms it', async () => {
    setup()
    const store = useInstallRole()
    const w = await mountGuide()
    await store.chooseRole('controller')
    await flushPromises()
    expect(text(w)).toContain('已安装 quon 命令行工具 1.8.0。')
    expect(w.find('.role-guide-path').text()).toBe('C:/Users/u/.quon/bin/quon.exe')
    expect(text(w)).toContain('本机角色：主控（含桌面）。')
    expect(text(w)).toContain('下一步：开始配置（登录后自动打开「设置」，也可以随时从左下角菜单进入）。')

    const step = w.find('[data-testid="role-guide-consent"]')
    expect(step.find('h3').text()).toBe('开启报告增强核验（可选）')
    expect(fake.callsOf('get_data_service_raw')).toHaveLength(1)
    expect(step.findAll('.consent-step-text')).toHaveLength(3)
    const agree = button(w, 'consent-agree')
    expect(agree.text()).toBe('同意并开启')
    expect(agree.attributes('disabled')).toBeDefined()
    await w.find('[data-testid="consent-tick"]').setValue(true)
    expect(button(w, 'consent-agree').attributes('disabled')).toBeUndefined()
    await button(w, 'consent-agree').trigger('click')
    await flushPromises()
    expect((fake.callsOf('put_data_service')[0]!.payload as { consented: boolean }).consented).toBe(true)
    expect(w.find('.consent-step-state').text()).toBe('当前状态：已同意。可随时在「设置 → 报告增强核验」中撤回。')

    await button(w, 'role-start-config').trigger('click')
    expect(store.consumeOpenSettingsRequest()).toBe(true)
    expect(store.phase.value).toBe('idle')
  })

  it.each([
    [
      'with the detail',
      () => rejectWith(dsError('network', '连接超时')),
      '状态读取失败：连接超时。可稍后在 「设置 → 报告增强核验」中开启。',
    ],
    [
      'without a detail',
      () => JSON.stringify({ consented: true }),
      '状态读取失败。可稍后在 「设置 → 报告增强核验」中开启。',
    ],
  ])('says when the consent state could not be read, %s', async (_name, handler, line) => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    try {
      setup({ get_data_service_raw: handler })
      const w = await mountGuide()
      await useInstallRole().chooseRole('controller')
      await vi.runAllTimersAsync()
      await flushPromises()
      expect(w.find('.consent-step-error').text()).toBe(line)
      expect(w.find('[data-testid="consent-tick"]').exists()).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('shows an already given consent without the checkbox', async () => {
    setup({ get_data_service_raw: () => JSON.stringify(consentState(true)) })
    const w = await mountGuide()
    await useInstallRole().chooseRole('controller')
    await flushPromises()
    expect(w.find('.consent-step-state').exists()).toBe(true)
    expect(w.find('[data-testid="consent-tick"]').exists()).toBe(false)
  })

  it('explains a broken installation and only offers to check again', async () => {
    setup({ spawn_quon_cli_form: () => ({ found: false, path: '/q', form: 'controller' }) })
    await useInstallRole().init()
    const w = await mountGuide()
    expect(text(w)).toContain('本机已有 quon 主控组件，但它当前不可用')
    expect(text(w)).toContain('这里不会重新安装（那会把一个已装坏的状态再装一遍）。')
    expect(w.find('code').text()).toBe('quon serve start')
    expect(w.findAll('button').map((b) => b.text())).toEqual(['重新检查', '稍后'])
    fake.on('spawn_quon_cli_form', () => ({ found: true, path: '/q', form: 'controller' }))
    await button(w, 'role-recheck').trigger('click')
    await flushPromises()
    expect(useInstallRole().phase.value).toBe('idle')
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(0)
  })

  it('shows the failure with its hint on its own line and retries', async () => {
    setup({ spawn_quon_install_cli: () => rejectWith({ code: 'fetch-failed', message: 'GET latest.json: timeout' }) })
    const w = await mountGuide()
    await useInstallRole().chooseRole('controller')
    await flushPromises()
    expect(text(w)).toContain('设置未完成')
    expect(w.find('.role-guide-failure-message').text()).toBe('GET latest.json: timeout')
    expect(w.find('.role-guide-failure br').exists()).toBe(true)
    expect(w.find('.role-guide-failure-hint').text()).toBe('下载失败：请检查网络与代理设置后重试。')
    expect(w.findAll('button').map((b) => b.text())).toEqual(['重试', '稍后'])
    await button(w, 'role-retry').trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(2)
    await button(w, 'role-later').trigger('click')
    expect(useInstallRole().phase.value).toBe('idle')
  })
})
