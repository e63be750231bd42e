import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'
import { failedWith, okJson, outcome } from './support'

let fake: FakeBridge
const panels: Record<string, unknown> = {}
let wrapper: VueWrapper | null = null

const mailSettings = {
  sender_address: 'No. 8 Haishu Road, Ningbo',
  domains: ['mail.haishu.com'],
  sender_ready: true,
  domain_ready: true,
}

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  fake = installFakeBridge({ spawn_quon_mail_settings: () => okJson(mailSettings) })
  panels.CredentialsPanel = (await import('../../src/settings/CredentialsPanel.vue')).default
  panels.ProfilePanel = (await import('../../src/settings/ProfilePanel.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountPanel(name: 'CredentialsPanel' | 'ProfilePanel') {
  wrapper = mount(panels[name] as Parameters<typeof mount>[0], { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)!

describe('CredentialsPanel', () => {
  it.each([
    ['a command error', () => rejectWith('未找到 quon 可执行文件'), '未找到 quon 可执行文件'],
    ['a failed run without output', () => failedWith(''), '发件配置读取失败'],
    ['output that is not JSON', () => outcome(0, 'ok'), '发件配置不是合法 JSON（版本可能不匹配）。'],
    ['JSON of another shape', () => okJson({ sender_address: 1 }), '发件配置格式不符合预期（版本可能不匹配）。'],
  ])('shows %s when reading the mail settings', async (_name, answer, text) => {
    fake.on('spawn_quon_mail_settings', answer)
    const w = await mountPanel('CredentialsPanel')
    expect(w.find('.settings-error p').text()).toBe(text)
    expect((w.find('input').element as HTMLInputElement).value).toBe('')
  })

  it('a read never replaces an address the user typed before it answered', async () => {
    let answer: (value: unknown) => void = () => {}
    fake.on('spawn_quon_mail_settings', () => new Promise((resolve) => (answer = resolve)))
    const w = await mountPanel('CredentialsPanel')
    await w.find('input').setValue('Room 5, Harbour Road')
    answer(okJson(mailSettings))
    await flushPromises()
    expect((w.find('input').element as HTMLInputElement).value).toBe('Room 5, Harbour Road')
    expect(w.text()).toContain('发件域：mail.haishu.com')
  })

  it('fills the address and the sending domains', async () => {
    const w = await mountPanel('CredentialsPanel')
    expect((w.find('input').element as HTMLInputElement).value).toBe('No. 8 Haishu Road, Ningbo')
    expect(w.text()).toContain('发件域：mail.haishu.com')
  })

  it('a failed address save shows the failure, not the saved text', async () => {
    fake.on('spawn_quon_mail_settings_set', () => failedWith('公司邮寄地址过长（最多 300 字符）'))
    const w = await mountPanel('CredentialsPanel')
    await w.find('input').setValue('  Road 1  ')
    await button(w, '保存公司邮寄地址').trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_mail_settings_set')).toEqual([{ senderAddress: 'Road 1' }])
    const view = w.find('[data-scope="sender-address"]')
    expect(view.find('.cli-outcome-title').text()).toBe('执行失败')
    expect(view.find('.cli-outcome-body').text()).toBe('公司邮寄地址过长（最多 300 字符）')
  })

  describe('key rotation', () => {
    async function confirmRotation(w: VueWrapper) {
      await button(w, '轮换 API key').trigger('click')
      await button(w, '确认换发').trigger('click')
      await flushPromises()
    }

    async function rotate() {
      fake.on('spawn_quon_account_key_rotate', () => outcome(0, 'qk_live_5e0c\n'))
      const w = await mountPanel('CredentialsPanel')
      await button(w, '轮换 API key').trigger('click')
      expect(fake.callsOf('spawn_quon_account_key_rotate')).toEqual([])
      await button(w, '确认换发').trigger('click')
      await flushPromises()
      return w
    }

    it('shows the key once, hands it off and marks the wizard step', async () => {
      const w = await rotate()
      const { useSecretHandoff } = await import('../../src/settings/secretHandoff')
      const { useSettingsWizard } = await import('../../src/settings/wizard')
      expect(w.find('[data-scope="key-rotation"] .cli-outcome-body').text()).toBe('qk_live_5e0c')
      expect(useSecretHandoff().pending.value).toBe('qk_live_5e0c\n')
      expect(useSettingsWizard().isDone('credentials')).toBe(true)
      expect(w.text()).toContain('未复制前关闭本面板或切换设置项，将永久丢失这份明文。')
    })

    it('copies the key to the clipboard and releases it', async () => {
      const writeText = vi.fn(() => Promise.resolve())
      vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
      const w = await rotate()
      await button(w, '复制新 key').trigger('click')
      await flushPromises()
      const { useSecretHandoff } = await import('../../src/settings/secretHandoff')
      expect(writeText).toHaveBeenCalledWith('qk_live_5e0c\n')
      expect(useSecretHandoff().pending.value).toBeNull()
      expect(w.text()).toContain('已取走，可以安全关闭。')
      vi.unstubAllGlobals()
    })

    it('copying after "我已自行保存" says the text was released', async () => {
      const w = await rotate()
      await button(w, '我已自行保存').trigger('click')
      await button(w, '复制新 key').trigger('click')
      await flushPromises()
      expect(w.text()).toContain('这份明文已从待复制区释放（登记已解除）')
    })

    it('a clipboard failure asks to copy by hand and keeps the key', async () => {
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('denied')) } })
      const w = await rotate()
      await button(w, '复制新 key').trigger('click')
      await flushPromises()
      const { useSecretHandoff } = await import('../../src/settings/secretHandoff')
      expect(w.text()).toContain('剪贴板不可用：请手动选中上方文本复制，再点「我已自行保存」。')
      expect(useSecretHandoff().pending.value).toBe('qk_live_5e0c\n')
      vi.unstubAllGlobals()
    })

    it('keeps the key when the panel goes away, and shows it again when it comes back', async () => {
      const w = await rotate()
      w.unmount()
      wrapper = null
      const again = await mountPanel('CredentialsPanel')
      expect(again.find('[data-scope="key-rotation"] .cli-outcome-body').text()).toBe('qk_live_5e0c')
      expect(again.text()).toContain('取走新 key')
    })

    it('a failed second rotation keeps the key still waiting to be taken shown and copyable', async () => {
      const writeText = vi.fn(() => Promise.resolve())
      vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
      const w = await rotate()
      fake.on('spawn_quon_account_key_rotate', () => outcome(137, '', 'rotating…\n'))
      await confirmRotation(w)
      const failure = w.find('[data-scope="key-rotation-failure"]')
      expect(failure.attributes('data-code')).toBe('ended')
      expect(failure.text()).toContain('命令行进程在执行中被终止（信号 9），命令未完成。')
      expect(w.find('[data-scope="key-rotation"] .cli-outcome-body').text()).toBe('qk_live_5e0c')
      await button(w, '复制新 key').trigger('click')
      await flushPromises()
      expect(writeText).toHaveBeenCalledWith('qk_live_5e0c\n')
      expect(w.text()).toContain('已取走，可以安全关闭。')
      vi.unstubAllGlobals()
    })

    it('a key that is not text is no key: the rotation reads as failed and nothing is handed off', async () => {
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      fake.on('spawn_quon_account_key_rotate', () => outcome(0, 'qk_live_\uFFFD\uFFFD\n'))
      const w = await mountPanel('CredentialsPanel')
      await confirmRotation(w)
      const { useSecretHandoff } = await import('../../src/settings/secretHandoff')
      expect(useSecretHandoff().pending.value).toBeNull()
      expect(w.find('[data-scope="key-rotation-failure"]').attributes('data-code')).toBe('output-unparseable')
      expect(w.text()).not.toContain('\uFFFD')
      expect(w.text()).not.toContain('取走新 key')
    })

    it('a failed rotation leaves the hand-off untouched', async () => {
      fake.on('spawn_quon_account_key_rotate', () => failedWith('无法连接 api-proxy'))
      const w = await mountPanel('CredentialsPanel')
      await confirmRotation(w)
      const { useSecretHandoff } = await import('../../src/settings/secretHandoff')
      expect(useSecretHandoff().pending.value).toBeNull()
      expect(w.find('[data-scope="key-rotation-failure"]').attributes('data-code')).toBe('network')
      expect(w.text()).not.toContain('取走新 key')
    })
  })
})

describe('ProfilePanel', () => {
  it.each([
    [
      'a serve state without profile',
      () => ({ token: 't', bindHost: '127.0.0.1', korvelPort: 1, dataPort: 2 }),
      '（未上报）',
    ],
    ['no serve state', () => null, '（未上报）'],
    ['a failed command', () => rejectWith('serve.json 不可读'), '（未上报）'],
    [
      'a profile',
      () => ({ token: 't', bindHost: '127.0.0.1', korvelPort: 1, dataPort: 2, profile: 'quon-agent' }),
      'quon-agent',
    ],
  ])('shows %s as %s', async (_name, answer, shown) => {
    fake.on('load_serve_state', answer)
    const w = await mountPanel('ProfilePanel')
    expect(w.find('[data-testid="current-profile"]').text()).toBe(shown)
  })

  it('offers a retry after a thrown read, which then shows the profile', async () => {
    let calls = 0
    fake.on('load_serve_state', () => {
      calls += 1
      if (calls === 1) throw new Error('bridge gone')
      return { token: 't', bindHost: '127.0.0.1', korvelPort: 1, dataPort: 2, profile: 'quon-agent' }
    })
    const w = await mountPanel('ProfilePanel')
    expect(w.find('[data-testid="current-profile"] code').text()).toBe('（读取失败）')
    await button(w, '重试').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="current-profile"]').text()).toBe('quon-agent')
  })

  it('refuses a name that would read as an option before running anything', async () => {
    fake.on('load_serve_state', () => null)
    const w = await mountPanel('ProfilePanel')
    await w.find('input[type="text"]').setValue(' --force ')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.settings-issues').text()).toBe('profile 名不能以「-」开头（会被命令行当作选项）。')
    expect(w.find('button[type="submit"]').attributes('disabled')).toBeDefined()
    expect(fake.callsOf('spawn_quon_profile_use')).toEqual([])
  })

  it('switches with the trimmed name and the force switch, then shows it as current', async () => {
    fake.on('load_serve_state', () => null)
    fake.on('spawn_quon_profile_use', (args) => outcome(0, `已切换到 profile ${args.name}\n`))
    const w = await mountPanel('ProfilePanel')
    expect(w.find('.settings-issues').text()).toBe('还需填写：profile 名')
    await w.find('input[type="text"]').setValue(' acme ')
    await w.find('input[type="checkbox"]').setValue(true)
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_profile_use')).toEqual([{ name: 'acme', force: true }])
    expect(w.find('[data-testid="current-profile"]').text()).toBe('acme')
    expect(w.find('.cli-outcome-body').text()).toBe('已切换到 profile acme')
    const { useSettingsWizard } = await import('../../src/settings/wizard')
    expect(useSettingsWizard().isDone('profile')).toBe(true)
  })
})
