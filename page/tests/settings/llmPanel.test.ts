import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../fakeBridge'
import { failedWith, okJson, outcome } from './support'

let LlmPanel: typeof import('../../src/settings/LlmPanel.vue').default
let wizard: typeof import('../../src/settings/wizard')
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const status = (patch: Record<string, unknown> = {}) => ({
  local: {
    configured: true,
    api_key_masked: 'sk-****7c1e',
    base_url: 'https://api.deepseek.com/v1',
    model: 'deepseek-chat',
    provider: 'deepseek',
    plan: 'payg',
  },
  platform: {
    state: 'configured',
    detail: null,
    provider: 'deepseek',
    plan: 'payg',
    model: 'deepseek-chat',
    api_key_masked: 'sk-****7c1e',
  },
  in_sync: true,
  ok: true,
  ...patch,
})

const options = (args: Record<string, unknown>) =>
  okJson({
    providers: ['deepseek', 'kimi', 'acme'],
    plans: ['payg', 'coding'],
    ...(args.provider && args.plan ? { models: [`${args.provider}-${args.plan}-m1`] } : {}),
  })

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  fake = installFakeBridge({
    spawn_quon_config_llm_options: options,
    spawn_quon_llm_status: () => okJson(status()),
  })
  LlmPanel = (await import('../../src/settings/LlmPanel.vue')).default
  wizard = await import('../../src/settings/wizard')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountPanel() {
  wrapper = mount(LlmPanel, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const rows = (w: VueWrapper) => w.findAll('.settings-rows dd').map((d) => d.text())

async function fillForm(
  w: VueWrapper,
  values: { provider: string; plan: string; model?: string; key?: string; entry?: string },
) {
  const selects = w.findAll('select')
  await selects[0]!.setValue(values.provider)
  await selects[1]!.setValue(values.plan)
  await flushPromises()
  if (values.model !== undefined) await w.findAll('select')[2]!.setValue(values.model)
  if (values.key !== undefined) await w.find('input[type="password"]').setValue(values.key)
  if (values.entry !== undefined) await w.find('input[placeholder="留空则由命令自行识别"]').setValue(values.entry)
}

describe('LlmPanel', () => {
  it('shows both sides with labels and offers no sync while they agree', async () => {
    const w = await mountPanel()
    expect(rows(w)).toEqual([
      'DeepSeek / 按量付费 / deepseek-chat',
      '已配置 · DeepSeek / 按量付费 / deepseek-chat',
      '已同步',
    ])
    expect(w.text()).not.toContain('同步到平台')
    expect(
      w
        .findAll('select')[0]!
        .findAll('option')
        .map((o) => o.text()),
    ).toEqual(['请选择', 'DeepSeek', 'Kimi', 'acme'])
  })

  it.each([
    [{ in_sync: null }, '未知（平台不可达或两侧未配置）', false],
    [{ in_sync: false }, '未同步', true],
    [{ in_sync: false, local: { ...status().local, configured: false } }, '未同步', false],
  ])('status %j reads %s, sync offered: %s', async (patch, line, offered) => {
    fake.on('spawn_quon_llm_status', () => okJson(status(patch)))
    const w = await mountPanel()
    expect(rows(w)[2]).toContain(line)
    expect(w.text().includes('同步到平台')).toBe(offered)
  })

  it.each([
    [{ state: 'unreachable', detail: ' ' }, '状态未知（平台不可达）'],
    [{ state: 'unreachable', detail: '连接 api-proxy 超时' }, '状态未知（连接 api-proxy 超时）'],
    [{ state: 'missing', detail: null }, '未配置（平台无记录）'],
    [{ state: 'no_api_key', detail: null }, '无法探测（未配置账号密钥）'],
  ])('platform %j reads %s', async (platform, line) => {
    fake.on('spawn_quon_llm_status', () =>
      okJson(status({ platform: { ...status().platform, provider: null, plan: null, model: null, ...platform } })),
    )
    const w = await mountPanel()
    expect(rows(w)[1]).toBe(line)
  })

  it('turns the fields into free text when the options answer has an extra key', async () => {
    fake.on('spawn_quon_config_llm_options', () => okJson({ providers: [], plans: [], extra: 1 }))
    const w = await mountPanel()
    expect(w.findAll('select')).toHaveLength(0)
    expect(w.find('input[placeholder="如 deepseek"]').exists()).toBe(true)
    expect(w.text()).toContain('候选清单暂不可用，可直接填写取值：候选清单与桌面端预期结构不一致（版本可能不匹配）。')
  })

  it('a status answer of another shape is an error that still lets the user write', async () => {
    fake.on('spawn_quon_llm_status', () => okJson({ ok: true }))
    const w = await mountPanel()
    expect(w.find('.settings-error p').text()).toBe('LLM 现状报告与桌面端预期结构不一致（版本可能不匹配）。')
    expect(w.find('button[type="submit"]').exists()).toBe(true)
  })

  it('keeps the model list of the current provider when an earlier answer comes late', async () => {
    const pending: ((value: unknown) => void)[] = []
    fake.on('spawn_quon_config_llm_options', (args) =>
      args.provider === 'deepseek'
        ? new Promise((resolve) => pending.push(() => resolve(options(args))))
        : options(args),
    )
    const w = await mountPanel()
    const selects = w.findAll('select')
    await selects[1]!.setValue('payg')
    await selects[0]!.setValue('deepseek')
    await flushPromises()
    await selects[0]!.setValue('kimi')
    await flushPromises()
    pending.forEach((release) => release(undefined))
    await flushPromises()
    expect(
      w
        .findAll('select')[2]!
        .findAll('option')
        .map((o) => o.text()),
    ).toEqual(['请选择', 'kimi-payg-m1'])
  })

  it('leaves the model list empty until both provider and plan are chosen', async () => {
    const w = await mountPanel()
    await w.findAll('select')[0]!.setValue('kimi')
    await flushPromises()
    expect(w.find('input[placeholder="如 deepseek-chat"]').exists()).toBe(true)
    expect(w.find('.settings-issues').text()).toBe('还需填写：计费模式、模型、密钥')
  })

  it('writes trimmed values with a blank entry address as null, marks the wizard and clears the key', async () => {
    fake.on('spawn_quon_config_set_llm', (args) =>
      okJson({ status: 'done', provider: args.provider, plan: args.plan, model: args.model, uploaded: true }),
    )
    const w = await mountPanel()
    await fillForm(w, { provider: 'kimi', plan: 'coding', model: 'kimi-coding-m1', key: ' sk-new ', entry: '   ' })
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_config_set_llm')).toEqual([
      { provider: 'kimi', plan: 'coding', model: 'kimi-coding-m1', key: 'sk-new', entryUrl: null },
    ])
    expect(w.find('.cli-outcome').attributes('data-severity')).toBe('ok')
    expect(w.find('.cli-outcome-body').text()).toBe(
      '模型已更新：Kimi / Coding 会员 / kimi-coding-m1（客户机与云端均已同步）',
    )
    expect((w.find('input[type="password"]').element as HTMLInputElement).value).toBe('')
    expect(wizard.useSettingsWizard().isDone('llm')).toBe(true)
    expect(fake.callsOf('spawn_quon_llm_status')).toHaveLength(2)
  })

  it('a partial write is a warning that points at the sync button', async () => {
    fake.on('spawn_quon_config_set_llm', () =>
      outcome(
        0,
        JSON.stringify({ status: 'partial', provider: 'kimi', plan: 'payg', model: 'k2', uploaded: false }),
        '平台上传失败：api-proxy 返回 502。稍后可运行 `quon llm sync` 重试。\n',
      ),
    )
    const w = await mountPanel()
    await fillForm(w, { provider: 'kimi', plan: 'payg', model: 'kimi-payg-m1', key: 'k' })
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.cli-outcome').attributes('data-severity')).toBe('warning')
    expect(w.find('.cli-outcome-title').text()).toBe('部分完成')
    expect(w.find('.cli-outcome-body').text()).toBe(
      '客户机配置已写入（Kimi / 按量付费 / k2）。\n平台上传失败：api-proxy 返回 502。\n云端上传失败（本机已保存）。请在上方『当前状态』点『同步到平台』重试。',
    )
    expect(wizard.useSettingsWizard().isDone('llm')).toBe(false)
  })

  it('a write whose output is not JSON fails and leaves the wizard step open', async () => {
    fake.on('spawn_quon_config_set_llm', () => outcome(0, 'saved', ''))
    const w = await mountPanel()
    await fillForm(w, { provider: 'kimi', plan: 'payg', model: 'kimi-payg-m1', key: 'k' })
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.cli-outcome-title').text()).toBe('执行失败')
    expect(w.find('.cli-outcome-body').text()).toBe('命令已退出，但回执无法解析。')
    expect(wizard.useSettingsWizard().isDone('llm')).toBe(false)
  })

  it('a failed sync shows its message without command advice and reloads the status', async () => {
    fake.on('spawn_quon_llm_status', () => okJson(status({ in_sync: false })))
    fake.on('spawn_quon_llm_sync', () => failedWith('同步失败：平台拒绝了上传。请运行 `quon llm sync --verbose` 查看'))
    const w = await mountPanel()
    await w
      .findAll('button')
      .find((b) => b.text() === '同步到平台')!
      .trigger('click')
    await flushPromises()
    expect(w.findAll('.settings-error').map((e) => e.text())).toContain('同步失败：平台拒绝了上传。')
    expect(fake.callsOf('spawn_quon_llm_status')).toHaveLength(2)
    expect(document.activeElement?.getAttribute('data-testid')).toBe('llm-sync-state')
  })
})
