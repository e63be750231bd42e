import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge, type Handler } from '../../fakeBridge'

let Dialog: typeof import('../../../src/frame/start/RoleSwitchDialog.vue').default
let useCliForm: typeof import('../../../src/shared/cliForm').useCliForm
let useInstallRole: typeof import('../../../src/frame/start/installRole').useInstallRole
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const forms = {
  controller: { found: true, path: '/q/bin/quon.exe', form: 'controller' },
  desktop: { found: false, path: null, form: 'desktop' },
}

async function setup(form: keyof typeof forms | null, handlers: Record<string, Handler> = {}) {
  let current = form
  fake = installFakeBridge({
    spawn_quon_cli_form: () => forms[current ?? 'controller'],
    spawn_quon_install_cli: () => ({ path: '/q/bin/quon.exe', version: '1.8.0', cleanedPartials: 0 }),
    spawn_quon_apply_role: (args) => {
      current = args.role as keyof typeof forms
      return { role: args.role, mode: args.mode, steps: [] }
    },
    save_install_role: () => null,
    ...handlers,
  })
  if (form !== null) await useCliForm().ensure()
  wrapper = mount(Dialog, { props: { open: true }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const checkedTarget = (w: VueWrapper) =>
  w
    .findAll('[role="radiogroup"] input')
    .find((i) => (i.element as HTMLInputElement).checked)
    ?.attributes('value')

beforeEach(async () => {
  vi.resetModules()
  Dialog = (await import('../../../src/frame/start/RoleSwitchDialog.vue')).default
  useCliForm = (await import('../../../src/shared/cliForm')).useCliForm
  useInstallRole = (await import('../../../src/frame/start/installRole')).useInstallRole
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

describe('RoleSwitchDialog', () => {
  it.each([
    ['desktop', '只装桌面', 'controller', '本机将安装并启动两个本机服务'],
    ['controller', '主控（含桌面）', 'desktop', '本机将卸载两个本机服务的开机自启。'],
    [null, '未判定', 'desktop', '本机将卸载两个本机服务的开机自启。'],
  ] as const)('with the current role %s starts at the opposite target', async (form, label, target, consequence) => {
    const w = await setup(form)
    expect(w.find('.dialog-title').text()).toBe('切换本机角色')
    expect(w.find('.role-switch-current').text()).toBe(`当前角色：${label}`)
    expect(w.find('[role="radiogroup"]').attributes('aria-label')).toBe('目标角色')
    expect(checkedTarget(w)).toBe(target)
    expect(w.find('.role-switch-consequence').text()).toContain(consequence)
  })

  it('follows the chosen target with its consequence and warning', async () => {
    const w = await setup('controller')
    await w.find('[data-testid="role-switch-target-controller"] input').setValue(true)
    expect(w.find('.role-switch-warning').text()).toBe(
      '切换期间本机取数会短暂中断（时长取决于本机服务启动）；若已有其他桌面端连到本机，它们也会短暂断开。',
    )
  })

  it('names the role it switched to even after the refreshed form resets the target', async () => {
    const w = await setup('desktop')
    await w.find('[data-testid="role-switch-confirm"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_install_cli')).toHaveLength(1)
    expect(fake.callsOf('spawn_quon_apply_role')).toEqual([{ role: 'controller', mode: 'reinstall' }])
    expect(fake.callsOf('spawn_quon_cli_form')).toHaveLength(2)
    expect(w.find('.role-switch-current').text()).toBe('当前角色：主控（含桌面）')
    expect(checkedTarget(w)).toBe('desktop')
    expect(w.find('[data-testid="role-switch-success"]').text()).toBe('已切换为主控（含桌面）。')
  })

  it('shows the failure with its hint and no success', async () => {
    const w = await setup('controller', {
      spawn_quon_apply_role: () => ({
        role: 'desktop',
        mode: 'reinstall',
        steps: [
          {
            argv: ['serve', 'uninstall', '--all'],
            outcome: { exitCode: 5, stdout: '', stderr: '拒绝访问', timedOut: false },
          },
        ],
      }),
    })
    await w.find('[data-testid="role-switch-confirm"]').trigger('click')
    await flushPromises()
    const failure = w.find('[data-testid="role-switch-failure"]')
    expect(failure.find('span').text()).toBe('拒绝访问')
    expect(failure.find('br').exists()).toBe(true)
    expect(failure.find('.role-switch-hint').text()).toBe('可在命令行手动重试：quon serve uninstall --all')
    expect(w.find('[data-testid="role-switch-success"]').exists()).toBe(false)
    expect(fake.callsOf('spawn_quon_cli_form')).toHaveLength(1)
  })

  it('disables the confirmation while switching and says what is happening', async () => {
    let finish: () => void = () => undefined
    const w = await setup('controller', {
      spawn_quon_apply_role: (args) =>
        new Promise((resolve) => {
          finish = () => resolve({ role: args.role, mode: args.mode, steps: [] })
        }),
    })
    await w.find('[data-testid="role-switch-confirm"]').trigger('click')
    const confirm = w.find('[data-testid="role-switch-confirm"]')
    expect(confirm.text()).toBe('切换中…')
    expect(confirm.attributes('disabled')).toBeDefined()
    expect(w.find('.role-switch-status').text()).toBe('正在应用角色（本机缺命令行工具时会先下载安装），请稍候…')
    finish()
    await flushPromises()
    expect(w.find('[data-testid="role-switch-confirm"]').text()).toBe('确认切换')
  })

  it('does not show a failure left over from the first-run guide, and closing clears the success', async () => {
    const w = await setup('controller', {
      spawn_quon_install_cli: () => rejectWith({ code: 'fetch-failed', message: 'offline' }),
    })
    await useInstallRole().chooseRole('controller')
    await flushPromises()
    expect(useInstallRole().failure.value).not.toBeNull()
    expect(w.find('[data-testid="role-switch-failure"]').exists()).toBe(false)

    await w.find('[data-testid="role-switch-confirm"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="role-switch-success"]').exists()).toBe(true)
    await w.find('[data-testid="role-switch-close"]').trigger('click')
    expect(w.emitted('close')).toHaveLength(1)
    expect(w.find('[data-testid="role-switch-success"]').exists()).toBe(false)
    expect(w.find('.role-switch-footnote').text()).toBe(
      '提示：切换只改动本机服务注册与 Profile 归属，不触碰凭证与本地数据。',
    )
  })

  it('renders nothing while closed', async () => {
    fake = installFakeBridge({})
    wrapper = mount(Dialog, { props: { open: false } })
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
  })
})
