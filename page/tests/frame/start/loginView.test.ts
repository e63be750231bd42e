import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import LoginView from '../../../src/frame/start/LoginView.vue'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../../fakeBridge'

let fake: FakeBridge
const serve = (extra: Record<string, unknown> = {}) => ({
  token: 'serve-token',
  bindHost: '0.0.0.0',
  korvelPort: 9119,
  dataPort: 9720,
  profile: 'quon-agent',
  ...extra,
})

async function render() {
  const wrapper = mount(LoginView, { slots: { corner: '<button data-testid="theme-toggle">主题</button>' } })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  fake = installFakeBridge({
    load_serve_state: () => serve(),
    probe_gateway: () => ({ reachable: true, authRequired: false, status: 'ok' }),
  })
})
afterEach(removeFakeBridge)

describe('LoginView', () => {
  it.each([
    ['a reachable loopback serve', {}, 'local'],
    [
      'a serve that wants a password',
      { probe_gateway: () => ({ reachable: true, authRequired: true, status: 'ok' }) },
      'remote',
    ],
    [
      'an unreachable serve',
      { probe_gateway: () => ({ reachable: false, authRequired: false, status: null }) },
      'remote',
    ],
    ['a failed probe', { probe_gateway: () => rejectWith('timed out') }, 'remote'],
    ['no serve state', { load_serve_state: () => null }, 'remote'],
    ['an unreadable serve state', { load_serve_state: () => rejectWith('bad json') }, 'remote'],
  ])('starts remote and chooses %s → %s', async (_, handlers, expected) => {
    for (const [command, handler] of Object.entries(handlers)) fake.on(command, handler)
    const wrapper = mount(LoginView)
    expect(wrapper.find('[data-testid="remote-panel"]').exists()).toBe(true)
    await flushPromises()
    expect(wrapper.find(`[data-testid="${expected}-panel"]`).exists()).toBe(true)
  })

  // A reconnect at start can fail with the local panel showing, with or without a serve state.
  it.each([
    ['the remote form', { load_serve_state: () => null }, 'remote'],
    ['the local form', {}, 'local'],
    ['the local panel without a serve', { load_serve_state: () => null }, 'local'],
  ])('shows why the last attempt failed in the card under %s', async (_what, handlers, mode) => {
    for (const [command, handler] of Object.entries(handlers)) fake.on(command, handler)
    const wrapper = mount(LoginView, { props: { error: 'invalid credentials', notice: '数据服务登录失败：x' } })
    await flushPromises()
    await wrapper.get(`[data-testid="mode-${mode}"]`).setValue(true)
    const card = wrapper.get('.card')
    expect([card.get('[role="alert"]').text(), card.get('[role="status"]').text()]).toEqual([
      'invalid credentials',
      '数据服务登录失败：x',
    ])
  })

  it('keeps the connect button disabled and saying so while an attempt runs', async () => {
    fake.on('load_serve_state', () => null)
    const wrapper = mount(LoginView, { props: { busy: true } })
    await flushPromises()
    const button = wrapper.get('[data-testid="login-remote"]')
    expect([button.text(), button.attributes('aria-busy'), button.attributes('disabled')]).toEqual([
      '连接中…',
      'true',
      '',
    ])
    await wrapper.setProps({ busy: false })
    expect([button.text(), button.attributes('aria-busy'), button.attributes('disabled')]).toEqual([
      '连接',
      'false',
      undefined,
    ])
  })

  it('probes the wildcard-bound serve on the loopback address and shows its values', async () => {
    const wrapper = await render()
    expect(fake.callsOf('probe_gateway')).toEqual([{ gatewayUrl: 'http://127.0.0.1:9119' }])
    expect(wrapper.get('[data-testid="local-gateway"]').text()).toBe('http://127.0.0.1:9119')
    expect(wrapper.get('[data-testid="local-data"]').text()).toBe('http://127.0.0.1:9720')
    expect(wrapper.get('[data-testid="local-profile"]').text()).toBe('quon-agent')
    await wrapper.get('form').trigger('submit')
    expect(wrapper.emitted('login-local')).toEqual([[]])
    expect(wrapper.find('[data-testid="theme-toggle"]').exists()).toBe(true)
    expect(wrapper.text()).toContain('连接到 Gateway')
    expect(wrapper.get('[role="img"]').attributes('aria-label')).toBe('Quon')
  })

  it('disables the local button without a profile and says why', async () => {
    fake.on('load_serve_state', () => serve({ profile: null }))
    const wrapper = await render()
    expect(wrapper.get('[data-testid="local-profile"]').text()).toBe('未检测到')
    expect(wrapper.get('[data-testid="login-local"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[role="alert"]').text()).toBe(
      '未找到专用 profile（状态目录下的 active_profile 缺失）——请先运行 quon onboard',
    )
  })

  it('offers no local log-in without a serve state', async () => {
    fake.on('load_serve_state', () => null)
    const wrapper = await render()
    await wrapper.get('[data-testid="mode-local"]').setValue(true)
    expect(wrapper.text()).toContain('未检测到本机 quon serve（运行 `quon serve start` 后重试）')
    expect(wrapper.get('[data-testid="login-local"]').attributes('disabled')).toBeDefined()
    await wrapper.get('form').trigger('submit')
    expect(wrapper.emitted('login-local')).toBeUndefined()
  })

  describe('remote form', () => {
    const filled = {
      url: ' http://192.168.1.20:9119 ',
      dataUrl: '  ',
      profile: ' sales ',
      username: ' wang ',
      password: ' p@ss ',
    }

    async function submit(values: Partial<typeof filled>) {
      fake.on('load_serve_state', () => null)
      const wrapper = await render()
      const all = { ...filled, ...values }
      await wrapper.get('[data-testid="remote-url"]').setValue(all.url)
      await wrapper.get('[data-testid="remote-data-url"]').setValue(all.dataUrl)
      await wrapper.get('[data-testid="remote-profile"]').setValue(all.profile)
      await wrapper.get('[data-testid="remote-username"]').setValue(all.username)
      await wrapper.get('[data-testid="remote-password"]').setValue(all.password)
      await wrapper.get('form').trigger('submit')
      return wrapper
    }

    it.each([
      ['gateway URL', { url: '   ' }],
      ['profile', { profile: ' ' }],
      ['user name', { username: '' }],
      ['password', { password: '' }],
    ])('refuses a missing %s', async (_, values) => {
      const wrapper = await submit(values)
      expect(wrapper.emitted('login-remote')).toBeUndefined()
      expect(wrapper.get('[data-testid="remote-alert"]').text()).toBe('请填完所有必填字段（数据服务地址可选）')
    })

    it.each([
      ['a blank data-service URL as null', {}, { dataUrl: null, password: ' p@ss ' }],
      ['a trimmed data-service URL', { dataUrl: ' http://10.0.0.9:9719 ' }, { dataUrl: 'http://10.0.0.9:9719' }],
      ['a password of blanks as typed', { password: '  ' }, { password: '  ' }],
    ])('emits trimmed values with %s', async (_, values, expected) => {
      const wrapper = await submit(values)
      expect(wrapper.emitted('login-remote')).toEqual([
        [
          {
            url: 'http://192.168.1.20:9119',
            dataUrl: null,
            profile: 'sales',
            username: 'wang',
            password: ' p@ss ',
            ...expected,
          },
        ],
      ])
      expect(wrapper.find('[data-testid="remote-alert"]').exists()).toBe(false)
    })

    it('suggests the data-service address from the gateway field', async () => {
      fake.on('load_serve_state', () => null)
      const wrapper = await render()
      const data = () => wrapper.get('[data-testid="remote-data-url"]').attributes('placeholder')
      expect(data()).toBe('自动推导 <gateway主机>:9719')
      await wrapper.get('[data-testid="remote-url"]').setValue('https://gw.local:8443/')
      expect(data()).toBe('https://gw.local:9719')
      const password = wrapper.get('[data-testid="remote-password"]')
      expect(password.attributes('type')).toBe('password')
      expect(password.attributes('autocomplete')).toBe('current-password')
      expect(wrapper.get('[data-testid="remote-username"]').attributes('autocomplete')).toBe('username')
      expect(wrapper.text()).toContain('cat "${QUON_HOME:-~/.quon}/remote_credentials.json"')
    })
  })
})
