import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { envelopeFailure, failedWith, okJson, outcome } from '../support'

let BusinessPanel: unknown
let fake: FakeBridge
let wrapper: VueWrapper | null = null

const LINE_ID = '6f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b'
const profile = {
  company_name_zh: '宁波海曙精工机械有限公司',
  company_name_en: 'Ningbo Haishu Precision Machinery Co., Ltd.',
  brand_short: '海曙精工',
  business_description: '数控车床',
  advantages: ['交付周期短'],
  product_lines: [{ product_line_id: LINE_ID, name: '数控车床', models: ['HS-460'], hs_code: '845811' }],
  target_regions: ['越南', '欧洲'],
  target_customer_types: ['distributor'],
}
const { company_name_zh: _zh, company_name_en: _en, ...legacyRest } = profile
const legacy = { ...legacyRest, company_name: '宁波海曙精工', legacy: true }
const customerTypes = [
  { value: 'distributor', label: '经销商', group: 'buyer' },
  { value: 'importer', label: '进口商', group: 'buyer' },
  { value: 'competitor', label: '竞争对手', group: 'seller' },
]

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  fake = installFakeBridge({
    spawn_quon_config_regions: () => okJson(['越南', '泰国']),
    spawn_quon_config_customer_types: () => okJson(customerTypes),
    spawn_quon_config_get_business: () => okJson(profile),
    spawn_quon_mail_profile_adaptation_show: () => okJson({ target_language: 'en', entries: [] }),
    spawn_quon_config_set_business: () => outcome(0, '业务画像已保存\n'),
  })
  BusinessPanel = (await import('../../../src/settings/business/BusinessPanel.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountPanel() {
  wrapper = mount(BusinessPanel as Parameters<typeof mount>[0], { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const saveButton = (w: VueWrapper) => w.find('button[type="submit"]')
const field = (w: VueWrapper, label: string) =>
  w
    .findAll('label.settings-field')
    .find((l) => l.find('span').text() === label)!
    .find('input, textarea')
async function expand(w: VueWrapper, title: string) {
  await w
    .findAll('.business-toggle')
    .find((t) => t.text().startsWith(title))!
    .trigger('click')
}

describe('BusinessPanel', () => {
  it('fills the form from the profile and reads the English adaptation', async () => {
    const w = await mountPanel()
    expect((field(w, '英文公司全称（必填）').element as HTMLInputElement).value).toBe(profile.company_name_en)
    expect(w.find('.business-counts').text()).toContain('资料状态：已填写')
    expect(w.find('.business-counts').text()).toContain('产品线 1 条')
    expect(fake.callsOf('spawn_quon_mail_profile_adaptation_show')).toHaveLength(1)
    await expand(w, '目标市场与客户')
    const regions = w
      .findAll('fieldset.business-choices')[0]!
      .findAll('label')
      .map((l) => l.text())
    expect(regions).toEqual(['欧洲（既有值）', '越南', '泰国'])
    expect(w.text()).toContain('竞争对手：用于识别同行，不是潜在采购客户。')
    expect(w.text()).toContain('只保存到本机业务画像，不上传平台。')
  })

  it('keeps every field and the save shut until the first read has answered, which then fills them', async () => {
    let answer: (value: unknown) => void = () => {}
    fake.on('spawn_quon_config_get_business', () => new Promise((resolve) => (answer = resolve)))
    const w = await mountPanel()
    const form = w.find('form')
    // Nothing in the form can be typed into (or saved) that the read would replace.
    expect(form.attributes('inert')).toBeDefined()
    expect(form.attributes('aria-busy')).toBe('true')
    expect(form.find('input').exists()).toBe(true)
    expect(saveButton(w).attributes('disabled')).toBeDefined()
    answer(okJson(profile))
    await flushPromises()
    expect((field(w, '英文公司全称（必填）').element as HTMLInputElement).value).toBe(profile.company_name_en)
    expect(form.attributes('inert')).toBeUndefined()
    expect(saveButton(w).attributes('disabled')).toBeUndefined()
  })

  it('retries a failed read, but never over what the user has typed since', async () => {
    fake.on('spawn_quon_config_get_business', () => outcome(137, '', 'working…\n'))
    const w = await mountPanel()
    const retry = () =>
      w
        .find('.business-notice')
        .findAll('button')
        .find((b) => b.text() === '重试')!
    expect(retry().attributes('disabled')).toBeUndefined()
    await field(w, '英文公司全称（必填）').setValue('Acme Ltd.')
    expect(retry().attributes('disabled')).toBeDefined()
    await field(w, '英文公司全称（必填）').setValue('')
    fake.on('spawn_quon_config_get_business', () => okJson(profile))
    await retry().trigger('click')
    await flushPromises()
    expect((field(w, '英文公司全称（必填）').element as HTMLInputElement).value).toBe(profile.company_name_en)
    expect(w.find('.business-counts').text()).toContain('资料状态：已填写')
  })

  it('starts an empty profile with distributors and importers ticked when none exists', async () => {
    fake.on('spawn_quon_config_get_business', () =>
      envelopeFailure('business_missing', 'profile', '未找到业务画像：/home/zw/.quon/business.json 不存在'),
    )
    const w = await mountPanel()
    expect(w.text()).toContain('尚未配置业务画像')
    await expand(w, '目标市场与客户')
    const ticked = w
      .findAll('input[type="checkbox"]')
      .filter((c) => (c.element as HTMLInputElement).checked)
      .map((c) => c.element.parentElement!.textContent!.trim())
    expect(ticked).toEqual(['经销商（Distributor）', '进口商（Importer）'])
    expect(saveButton(w).attributes('disabled')).toBeDefined()
    expect(w.find('.settings-issues').text()).toBe('还需补充：英文公司全称不能为空；主营业务不能为空')
  })

  it('migrates a legacy profile and says so after the save', async () => {
    fake.on('spawn_quon_config_get_business', () => envelopeFailure('business_schema_legacy', 'profile'))
    fake.on('spawn_quon_config_get_business_legacy', () => okJson(legacy))
    const w = await mountPanel()
    expect(w.text()).toContain('检测到旧格式业务画像')
    expect((field(w, '中文公司全称（可空）').element as HTMLInputElement).value).toBe('宁波海曙精工')
    await field(w, '英文公司全称（必填）').setValue('Ningbo Haishu')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_config_set_business')[0]!.payload).toMatchObject({
      company_name_zh: '宁波海曙精工',
      company_name_en: 'Ningbo Haishu',
      product_lines: profile.product_lines,
    })
    expect(w.text()).toContain('旧格式业务画像已迁移完成')
    expect(w.find('.cli-outcome-body').text()).toBe('业务画像已保存。')
    const { useSettingsWizard } = await import('../../../src/settings/wizard')
    expect(useSettingsWizard().isDone('business')).toBe(true)
  })

  it('blocks an unreadable profile until the user chooses to overwrite it', async () => {
    fake.on('spawn_quon_config_get_business', () => okJson({ ...profile, note: 'x' }))
    const w = await mountPanel()
    expect(w.find('[role="alert"]').text()).toContain('回读的数据与桌面端预期结构不一致（版本可能不匹配）。')
    expect(w.find('.business-counts').text()).toContain('资料状态：读取受限')
    await field(w, '英文公司全称（必填）').setValue('Acme Ltd.')
    await field(w, '主营业务（必填）').setValue('Pumps')
    expect(saveButton(w).attributes('disabled')).toBeDefined()
    expect(w.text()).toContain('请先确认是否覆盖未能读取的既有画像。')
    await w.find('.business-notice input[type="checkbox"]').setValue(true)
    expect(saveButton(w).attributes('disabled')).toBeUndefined()
  })

  it('humanizes a failed read that is not an envelope', async () => {
    fake.on('spawn_quon_config_get_business', () => failedWith('business.json 权限不足：/home/zw/.quon/business.json'))
    const w = await mountPanel()
    expect(w.find('[role="alert"]').text()).toContain('业务画像 权限不足：')
  })

  it('disables saving while the customer types cannot be read, and retries', async () => {
    fake.on('spawn_quon_config_customer_types', () => okJson([]))
    const w = await mountPanel()
    await expand(w, '目标市场与客户')
    expect(w.text()).toContain('目标客户类型候选读取失败')
    expect(w.text()).toContain('候选清单格式不符合预期（版本可能不匹配）。')
    expect(saveButton(w).attributes('disabled')).toBeDefined()
    expect(w.text()).toContain('目标客户类型候选不可用，请先重试读取。')
    fake.on('spawn_quon_config_customer_types', () => okJson(customerTypes))
    await w
      .findAll('button')
      .find((b) => b.text() === '重试')!
      .trigger('click')
    await flushPromises()
    expect(saveButton(w).attributes('disabled')).toBeUndefined()
  })

  it('shows the Latin-only issue and keeps the save off', async () => {
    const w = await mountPanel()
    await field(w, '英文公司全称（必填）').setValue('宁波 Haishu')
    expect(w.find('.settings-issues').text()).toBe('还需补充：英文公司全称只能包含 Latin 字母、数字、空白和标点')
    expect(saveButton(w).attributes('disabled')).toBeDefined()
  })

  it('a refused save shows the humanized text', async () => {
    fake.on('spawn_quon_config_set_business', () =>
      failedWith('业务画像校验失败：字段 target_customer_types 至少需要一项'),
    )
    const w = await mountPanel()
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.cli-outcome-body').text()).toBe('业务画像校验失败：字段 目标客户类型 至少需要一项')
  })

  it('adds a product line with a fresh id and drops a blank one from the payload', async () => {
    const w = await mountPanel()
    await expand(w, '产品线')
    await w
      .findAll('button')
      .find((b) => b.text() === '添加产品线')!
      .trigger('click')
    expect(w.findAll('.product-line')).toHaveLength(2)
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_config_set_business')[0]!.payload).toMatchObject({
      product_lines: profile.product_lines,
    })
  })

  it('opens the English section by itself when it reports an error, with a way to repair it', async () => {
    fake.on('spawn_quon_mail_profile_adaptation_show', () =>
      envelopeFailure('llm_unconfigured', 'llm', '未配置 LLM：无法生成英文版本。'),
    )
    const w = await mountPanel()
    const region = w.find('#business-adaptation')
    expect(region.isVisible()).toBe(true)
    expect(region.text()).toContain('未配置 LLM：无法生成英文版本。')
    await region
      .findAll('button')
      .find((b) => b.text() === '去配置 LLM 后重试')!
      .trigger('click')
    expect(w.emitted('open-panel')).toEqual([['llm']])
  })
})
