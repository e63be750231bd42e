import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge, type Handler } from '../fakeBridge'

let Sidebar: typeof import('../../src/frame/Sidebar.vue').default
let wrapper: VueWrapper | null = null

const forms = {
  controller: { found: true, path: '/q/bin/quon.exe', form: 'controller' },
  desktop: { found: false, path: null, form: 'desktop' },
}

function report(sameOk: boolean) {
  return JSON.stringify({
    current_version: '1.8.0',
    available_version: '1.8.0',
    min_client_version: '0.5.0',
    update_available: false,
    version_verdict: { same_machine: { ok: sameOk, kind: 'k', detail: '版本不同', guidance: '去升级' } },
  })
}

async function mountSidebar(
  activeView: 'leads' | 'tasks' | 'mail' | 'chat',
  form: keyof typeof forms,
  handlers: Record<string, Handler> = {},
) {
  installFakeBridge({
    spawn_quon_cli_form: () => forms[form],
    load_config: () => ({
      gatewayUrl: '',
      deviceName: '',
      displayName: '',
      hasAuthToken: false,
      dataServiceUrl: 'http://127.0.0.1:9719',
    }),
    spawn_quon_upgrade_check: () => ({ exitCode: 0, stdout: report(true), stderr: '', timedOut: false }),
    'plugin:updater|check': () => null,
    ...handlers,
  })
  wrapper = mount(Sidebar, { props: { activeView }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function openMenu(w: VueWrapper): Promise<string[]> {
  await w.find('button[aria-label="菜单"]').trigger('click')
  return w.findAll('[role="menu"] > *').map((item) => item.text())
}

beforeEach(async () => {
  vi.resetModules()
  Sidebar = (await import('../../src/frame/Sidebar.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

describe('Sidebar', () => {
  it.each([
    ['chat', 'leads'],
    ['tasks', 'tasks'],
    ['mail', 'mail'],
  ] as const)('the workbench button from %s switches to %s', async (from, to) => {
    const w = await mountSidebar(from, 'controller')
    await w.findAll('.modes button')[0]!.trigger('click')
    expect(w.emitted('switch')).toEqual([[to]])
  })

  it('shows the workbench navigation only outside chat', async () => {
    const w = await mountSidebar('leads', 'controller')
    expect(w.findAll('nav[aria-label="工作台导航"] button').map((b) => b.text())).toEqual(['线索', '任务', '邮件'])
    await w.setProps({ activeView: 'chat' })
    expect(w.find('nav').exists()).toBe(false)
  })
})

describe('SidebarMenu', () => {
  it('offers the settings on a controller with matching versions', async () => {
    const w = await mountSidebar('leads', 'controller')
    expect(await openMenu(w)).toEqual(['我的账户', '连接状态', '设置', '切换角色', '退出登录', '关于'])
  })

  it('shows the desktop-only hint instead of the settings', async () => {
    const w = await mountSidebar('leads', 'desktop')
    expect(await openMenu(w)).toEqual([
      '我的账户',
      '连接状态',
      '本机为纯桌面客户端：配置与升级在主控机上修改',
      '切换角色',
      '退出登录',
      '关于',
    ])
  })

  it("shows the version gate's hint while the versions differ", async () => {
    const w = await mountSidebar('leads', 'controller', {
      spawn_quon_upgrade_check: () => ({ exitCode: 0, stdout: report(false), stderr: '', timedOut: false }),
    })
    const items = await openMenu(w)
    expect(items[2]).toBe('版本不一致：请先在「关于」里升齐版本，再改配置')
    expect(items).not.toContain('设置')
  })

  it('marks the about item while an update is pending', async () => {
    const { useAppUpdater } = await import('../../src/updates/appUpdater')
    const w = await mountSidebar('leads', 'controller', {
      'plugin:updater|check': () => ({ rid: 7, version: '0.6.0', currentVersion: '0.5.2', body: null }),
    })
    await useAppUpdater().manualCheck()
    await flushPromises()
    const items = await openMenu(w)
    expect(items.at(-1)).toBe('关于 有更新')
  })

  it('names the gear in a native tip only while its menu is closed', async () => {
    const w = await mountSidebar('leads', 'controller')
    const gear = () => w.get('button[aria-label="菜单"]')
    expect(gear().attributes('title')).toBe('菜单')
    await openMenu(w)
    expect(gear().attributes('title')).toBeUndefined()
    await gear().trigger('click')
    expect(gear().attributes('title')).toBe('菜单')
  })

  it('moves focus into the menu, through it with the arrow keys, and back to the gear', async () => {
    const w = await mountSidebar('leads', 'controller')
    const gear = w.get('button[aria-label="菜单"]')
    const focused = () => (document.activeElement as HTMLElement | null)?.textContent?.trim()
    const press = async (key: string) => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
      await flushPromises()
    }
    ;(gear.element as HTMLElement).focus()
    await press('ArrowDown')
    expect(focused()).toBe('我的账户')
    await press('ArrowDown')
    expect(focused()).toBe('连接状态')
    await press('End')
    expect(focused()).toBe('关于')
    await press('ArrowDown')
    expect(focused()).toBe('我的账户')
    await press('Escape')
    expect(w.find('[role="menu"]').exists()).toBe(false)
    expect(document.activeElement).toBe(gear.element)

    await gear.trigger('click')
    expect(focused()).toBe('我的账户')
    await press('ArrowUp')
    expect(focused()).toBe('关于')
    await w
      .findAll('[role="menu"] button')
      .find((b) => b.text() === '关于')!
      .trigger('click')
    expect(w.emitted('open-about')).toEqual([[]])
    // A dialog the item opens hands focus back to what held it before: the gear, not the page.
    expect(document.activeElement).toBe(gear.element)
  })

  it('closes on an outside click and emits the chosen item', async () => {
    const w = await mountSidebar('leads', 'controller')
    await openMenu(w)
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(w.find('[role="menu"]').exists()).toBe(false)
    await openMenu(w)
    await w
      .findAll('[role="menu"] button')
      .find((b) => b.text() === '退出登录')!
      .trigger('click')
    expect(w.emitted('logout')).toEqual([[]])
    expect(w.find('[role="menu"]').exists()).toBe(false)
  })
})
