import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { envelopeFailure, failedWith, okJson } from '../support'

let TemplatesPanel: unknown
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const row = (name: string, source: string, patch: Record<string, unknown> = {}) => ({
  name,
  source,
  used_by: [],
  overrides_builtin: source === 'user_override',
  broken: false,
  error: null,
  ...patch,
})
const templates = [
  row('b2b-intro', 'builtin', { used_by: ['standard-4step', 'aggressive-7step'] }),
  row('b2b-value', 'user_override'),
  row('expo-followup', 'user', { display_name: '展会跟进' }),
  row('broken-one', 'user', { broken: true, error: '模板 broken-one 的 spintax 括号不配对' }),
]
const detail = (name: string) => ({
  name,
  source: templates.find((t) => t.name === name)?.source ?? 'user',
  overrides_builtin: false,
  subject: 'Hello $company',
  body: 'Hi $first_name,\nbye',
  footer: '---\nNingbo Haishu\n---\nReply "unsubscribe".',
  language: 'en',
  placeholders: ['company', 'first_name'],
})
const line = (id: string, name: string) => ({ product_line_id: id, name, models: [], hs_code: '' })
const business = (lines: unknown[]) => ({
  company_name_en: 'Ningbo Haishu',
  business_description: '数控车床',
  product_lines: lines,
  target_customer_types: ['distributor'],
})

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  fake = installFakeBridge({
    spawn_quon_mail_template_list: () => okJson({ templates }),
    spawn_quon_mail_template_variables: () => okJson({ variables: [{ name: 'company', description: '收件公司名' }] }),
    spawn_quon_config_get_business: () => okJson(business([line('l1', '数控车床')])),
    spawn_quon_mail_settings: () =>
      okJson({ sender_address: '', domains: ['mail.haishu.com'], sender_ready: false, domain_ready: true }),
    spawn_quon_mail_template_show: (args) => okJson(detail(args.name as string)),
    spawn_quon_mail_template_set: () => okJson({ saved: true }),
    spawn_quon_mail_template_delete: () => okJson({ deleted: true }),
  })
  TemplatesPanel = (await import('../../../src/settings/templates/TemplatesPanel.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountPanel() {
  wrapper = mount(TemplatesPanel as Parameters<typeof mount>[0], { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)
const rowButton = (w: VueWrapper, label: string) => w.findAll('.templates-row').find((r) => r.text().startsWith(label))!

describe('TemplatesPanel', () => {
  it('lists templates by display name with sources, sequences and a broken mark, and selects the first', async () => {
    const w = await mountPanel()
    expect(rowButton(w, '首次联系').text()).toContain('内置')
    expect(rowButton(w, '首次联系').text()).toContain('被序列引用：标准节奏、深度跟进')
    expect(rowButton(w, '展会跟进').text()).toContain('自定义')
    expect(rowButton(w, 'broken-one').text()).toContain('损坏')
    expect(fake.callsOf('spawn_quon_mail_template_show')).toEqual([{ name: 'b2b-intro' }])
    expect(w.text()).toContain('编辑 首次联系')
    expect(w.find('.templates-footer').text()).toBe('Ningbo Haishu\nReply "unsubscribe".')
  })

  it('shows the readiness of the profile, the address and the domain', async () => {
    fake.on('spawn_quon_config_get_business', () => okJson({ product_lines: [] }))
    const w = await mountPanel()
    const lines = w.findAll('.readiness-line').map((l) => l.text().replace(/\s+/g, ' '))
    expect(lines[0]).toBe('业务画像： 缺公司名称、主营业务、产品线、目标客户类型（去 设置 → 业务画像 补全） 去业务画像')
    expect(lines[1]).toContain('未填写（不影响发送）')
    expect(lines[2]).toBe('发件域：mail.haishu.com')
  })

  it('points a failed profile read at the profile settings when the envelope says so', async () => {
    fake.on('spawn_quon_config_get_business', () =>
      envelopeFailure('profile_resolution_conflict', 'profile', 'KORVEL_HOME 与 active_profile 不一致'),
    )
    const w = await mountPanel()
    await button(w, '去设置 Profile')!.trigger('click')
    expect(w.emitted('open-panel')).toEqual([['profile']])
    expect(w.text()).toContain('读取失败：当前业务配置与运行环境不一致，请到 Profile 设置检查后重试。')
  })

  it('blocks behind a retry when the list cannot be read', async () => {
    fake.on('spawn_quon_mail_template_list', () => failedWith('模板目录 b2b-intro 不可读'))
    const w = await mountPanel()
    expect(w.find('[role="alert"]').text()).toContain('未能读取模板清单')
    expect(w.find('[role="alert"]').text()).toContain('模板目录 首次联系 不可读')
    fake.on('spawn_quon_mail_template_list', () => okJson({ templates }))
    await button(w, '重试')!.trigger('click')
    await flushPromises()
    expect(w.findAll('.templates-row')).toHaveLength(4)
  })

  it('needs a product line chosen before previewing a profile with several, and runs nothing', async () => {
    fake.on('spawn_quon_config_get_business', () => okJson(business([line('l1', '数控车床'), line('l2', '加工中心')])))
    const w = await mountPanel()
    await button(w, '用当前画像预览')!.trigger('click')
    expect(w.text()).toContain('画像有多条产品线——预览前请先选择本次产品。')
    expect(button(w, '去业务画像')).toBeDefined()
    expect(fake.callsOf('spawn_quon_mail_template_preview')).toEqual([])
  })

  it('previews with the only product line and marks the missing address from the warnings', async () => {
    fake.on('spawn_quon_mail_template_preview', () =>
      okJson({
        name: 'b2b-intro',
        subject: 'CNC lathes for Acme Trading',
        editable_body: 'Hi Alex,',
        footer: '---\nNingbo Haishu',
        language: 'en',
        product_line_id: 'l1',
        product_line_name: '数控车床',
        compliance_warnings: ['未填写公司邮寄地址'],
      }),
    )
    fake.on('spawn_quon_mail_settings', () => failedWith(''))
    const w = await mountPanel()
    await button(w, '用当前画像预览')!.trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_mail_template_preview')).toEqual([{ name: 'b2b-intro', product: 'l1' }])
    expect(w.find('[data-testid="template-preview"]').text()).toContain('Subject: CNC lathes for Acme Trading')
    expect(w.find('.cli-outcome-body').text()).toBe('预览已生成（见下方预览区）。')
    expect(w.findAll('.readiness-line')[1]!.text()).toContain('未填写（不影响发送）')
  })

  describe('a preview shows only with the template it was made from', () => {
    const answer = okJson({
      name: 'expo-followup',
      subject: 'Expo follow-up',
      editable_body: 'Hi Alex, thanks for visiting our booth.',
      footer: '',
      language: 'en',
      product_line_id: 'l1',
      product_line_name: '数控车床',
      compliance_warnings: [],
    })
    const held = () => {
      let release!: () => void
      const gate = new Promise<void>((resolve) => (release = resolve))
      return { release, after: <T>(value: T) => gate.then(() => value) }
    }
    const shown = (w: VueWrapper) => ({
      preview: w.find('[data-testid="template-preview"]').exists(),
      said:
        w.find('.cli-outcome-body').exists() && w.find('.cli-outcome-body').text() === '预览已生成（见下方预览区）。',
    })

    it('asked for right after a save: it waits until the saved template is read back', async () => {
      fake.on('spawn_quon_mail_template_preview', () => answer)
      const w = await mountPanel()
      await rowButton(w, '展会跟进').trigger('click')
      await flushPromises()
      const list = held()
      fake.on('spawn_quon_mail_template_list', () => list.after(okJson({ templates })))
      await button(w, '保存')!.trigger('click')
      await flushPromises()
      await button(w, '用当前画像预览')!.trigger('click')
      await flushPromises()
      list.release()
      await flushPromises()
      const meanwhile = shown(w)
      expect(meanwhile.said).toBe(meanwhile.preview)
      await button(w, '用当前画像预览')!.trigger('click')
      await flushPromises()
      expect(shown(w)).toEqual({ preview: true, said: true })
    })

    it('answered after another template was opened: it is dropped', async () => {
      const preview = held()
      fake.on('spawn_quon_mail_template_preview', () => preview.after(answer))
      const w = await mountPanel()
      await button(w, '用当前画像预览')!.trigger('click')
      await rowButton(w, '展会跟进').trigger('click')
      await flushPromises()
      preview.release()
      await flushPromises()
      expect(w.text()).toContain('编辑 展会跟进')
      expect(shown(w)).toEqual({ preview: false, said: false })
    })
  })

  it('offers the repair panel of a failed preview', async () => {
    fake.on('spawn_quon_mail_template_preview', () => envelopeFailure('llm_unconfigured', 'llm', '未配置 LLM'))
    const w = await mountPanel()
    await button(w, '用当前画像预览')!.trigger('click')
    await flushPromises()
    expect(w.find('.templates-preview [role="alert"]').text()).toContain('未配置 LLM')
    await button(w, '去配置 LLM')!.trigger('click')
    expect(w.emitted('open-panel')).toEqual([['llm']])
  })

  it('creating with a built-in name needs the override tick and sends overrideExisting', async () => {
    const w = await mountPanel()
    await button(w, '新建模板')!.trigger('click')
    await w.find('input[placeholder="如 trade-show-followup"]').setValue('b2b-intro')
    await w.find('label.settings-field input[type="text"]:not([placeholder])').setValue('Hello there')
    await w.find('textarea').setValue('Hi $first_name')
    expect(button(w, '创建')!.attributes('disabled')).toBeDefined()
    await w.findAll('input[type="checkbox"]').at(-1)!.setValue(true)
    await button(w, '创建')!.trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_mail_template_set')).toEqual([
      { name: 'b2b-intro', subject: 'Hello there', body: 'Hi $first_name', overrideExisting: true },
    ])
    expect(w.find('.cli-outcome-body').text()).toBe('模板已保存。新预览与新入列使用新版本；已入列消息不变。')
    const { useSettingsWizard } = await import('../../../src/settings/wizard')
    expect(useSettingsWizard().isDone('templates')).toBe(true)
  })

  it.each([
    ['expo-followup', '同名用户模板已存在；请在清单里选中它后编辑。'],
    ['-rf', '模板名不能以「-」开头（会被命令行当作选项）。'],
  ])('refuses to create %s', async (name, issue) => {
    const w = await mountPanel()
    await button(w, '新建模板')!.trigger('click')
    await w.find('input[placeholder="如 trade-show-followup"]').setValue(name)
    await w.find('label.settings-field input[type="text"]:not([placeholder])').setValue('Hello')
    await w.find('textarea').setValue('Body')
    expect(w.text()).toContain(issue)
    expect(button(w, '创建')!.attributes('disabled')).toBeDefined()
  })

  it('deleting an override takes two clicks and says the built-in is back', async () => {
    const w = await mountPanel()
    await rowButton(w, '价值说明').trigger('click')
    await flushPromises()
    await button(w, '删除覆盖（恢复内置）')!.trigger('click')
    expect(fake.callsOf('spawn_quon_mail_template_delete')).toEqual([])
    await button(w, '再次点击确认删除')!.trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_mail_template_delete')).toEqual([{ name: 'b2b-value' }])
    expect(w.find('.cli-outcome-body').text()).toBe('模板已删除，内置版本恢复生效。')
  })

  it('labels a result with the action that produced it, not with one still running', async () => {
    let finishReset: (value: unknown) => void = () => {}
    fake.on('spawn_quon_mail_template_reset', () => new Promise((resolve) => (finishReset = resolve)))
    const w = await mountPanel()
    await rowButton(w, '价值说明').trigger('click')
    await flushPromises()
    await button(w, '保存')!.trigger('click')
    await flushPromises()
    expect(w.find('.cli-outcome-body').text()).toBe('模板已保存。新预览与新入列使用新版本；已入列消息不变。')
    await button(w, '恢复内置')!.trigger('click')
    await flushPromises()
    expect(w.find('.cli-outcome-body').text()).toBe('模板已保存。新预览与新入列使用新版本；已入列消息不变。')
    finishReset(okJson({ reset: true }))
    await flushPromises()
    expect(w.find('.cli-outcome-body').text()).toBe('已恢复为内置版本。')
  })

  it('inserts a variable at the caret and keeps editing there', async () => {
    const w = await mountPanel()
    const body = w.find('textarea').element as HTMLTextAreaElement
    body.setSelectionRange(3, 3)
    await button(w, '$company')!.trigger('click')
    await flushPromises()
    expect(body.value).toBe('Hi $company$first_name,\nbye')
    expect(document.activeElement).toBe(body)
    expect(body.selectionStart).toBe(11)
  })

  it('a selected template whose detail fails shows why and cannot be saved', async () => {
    fake.on('spawn_quon_mail_template_show', () =>
      envelopeFailure('invalid_template', 'template', '模板 broken-one 的 spintax 括号不配对'),
    )
    const w = await mountPanel()
    const error = w.find('.templates-editor [role="alert"]').text()
    expect(error).toContain('模板读取失败')
    expect(error).toContain('模板 broken-one 的 spintax 括号不配对')
    expect(error).not.toContain('error_code')
    expect(button(w, '保存')!.attributes('disabled')).toBeDefined()
  })
})
