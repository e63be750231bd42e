import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge } from '../../fakeBridge'
import { okJson } from '../../settings/support'
import type { MailClient } from '../../../src/mail/mailClient'
import type { PreviewResult, SequenceSummary } from '../../../src/mail/mailRecords'

type Client = Pick<
  MailClient,
  | 'listSequences'
  | 'productLinePlan'
  | 'startPreview'
  | 'previewState'
  | 'savePreviewEdits'
  | 'enroll'
  | 'saveTaskProductLines'
>
let client: Client

vi.mock('../../../src/mail/mailClient', async (original) => ({
  ...(await original<typeof import('../../../src/mail/mailClient')>()),
  useMailClient: () => client,
}))

const summary = (id: string): SequenceSummary => ({
  sequence_id: id,
  name: id,
  rhythm: '',
  step_intervals: [0, 3, 7, 14],
  step_templates: ['a', 'b', 'c', 'd'],
  total_members: 0,
  status_counts: { active: 0, paused: 0, completed: 0, aborted: 0 },
  last_step_sent_at: null,
})

const plan = {
  product_lines: [{ product_line_id: 'p1', name: '数控车床' }],
  groups: [
    {
      source_product: '数控车床',
      task_ids: ['t1'],
      lead_ids: ['c1', 'c2', 'c3'],
      lead_count: 3,
      product_line_id: 'p1',
      product_line_name: '数控车床',
      resolution: 'task' as const,
      reason: null,
    },
  ],
  unknown_lead_count: 0,
  ready: true,
}

const profile = {
  company_name_zh: '宁波海曙精工',
  company_name_en: 'Ningbo Haishu Precision Machinery Co., Ltd.',
  brand_short: '海曙',
  business_description: '数控车床',
  advantages: [],
  product_lines: [
    { product_line_id: '6f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b', name: '数控车床', models: [], hs_code: '' },
  ],
  target_regions: [],
  target_customer_types: ['distributor'],
}

function previewOf(leads: string[], steps: number, fields: Partial<PreviewResult> = {}): PreviewResult {
  const zero = {
    needs_review: 0,
    no_email: 0,
    contacted: 0,
    recontactable: 0,
    suppressed: 0,
    rejected: 0,
    ignored: 0,
    bounced: 0,
    other: 0,
    unknown: 0,
  }
  const none = Object.fromEntries(Object.keys(zero).map((k) => [k, []])) as unknown as PreviewResult['excluded_leads']
  return {
    preview_token: 'tok',
    status: 'completed',
    sequence_id: 'standard-4step',
    payload_revision: 0,
    expires_at: null,
    allow_recontact: false,
    sequence_name: '',
    llm_configured: true,
    ai_generated: leads.length,
    quota: { today_sent: 0, daily_cap: 50, warmup_cap: 30 },
    excluded: zero,
    excluded_leads: none,
    messages: leads.flatMap((lead) =>
      Array.from({ length: steps }, (_, i) => ({
        lead_id: lead,
        company_id: lead,
        company_name: `Co ${lead}`,
        step: i + 1,
        subject: `S ${lead} ${i + 1}`,
        body: `B ${lead} ${i + 1}`,
        footer: 'footer',
        product_line_id: 'p1',
        product_line_name: '数控车床',
        ai_snippet: 'x',
        target_language: 'en' as const,
      })),
    ),
    compliance_warnings: [],
    footer: 'footer',
    ...fields,
  }
}

const entries = [
  { id: 'c1', company_name: 'Co c1' },
  { id: 'c2', company_name: 'Co c2' },
  { id: 'c3', company_name: '' },
]

let wrapper: VueWrapper | null = null

beforeEach(() => {
  localStorage.clear()
  installFakeBridge({
    spawn_quon_config_get_business: () => okJson(profile),
    spawn_quon_mail_settings: () =>
      okJson({ sender_address: '', domains: ['mail.example.com'], sender_ready: false, domain_ready: true }),
  })
  client = {
    listSequences: vi.fn(async () => ({ sequences: [summary('standard-4step'), summary('aggressive-7step')] })),
    productLinePlan: vi.fn(async () => plan),
    startPreview: vi.fn(async () => ({ preview_token: 'tok' })),
    previewState: vi.fn(async () => previewOf(['c1', 'c2', 'c3'], 4)),
    savePreviewEdits: vi.fn(async () => null),
    enroll: vi.fn(async () => null),
    saveTaskProductLines: vi.fn(async () => null),
  }
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountWizard() {
  const EnrollWizard = (await import('../../../src/mail/enrol/EnrollWizard.vue')).default
  wrapper = mount(EnrollWizard, { props: { entries }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)
const dockReason = (w: VueWrapper) => w.find('.dock-reason').text()

async function toPreview(w: VueWrapper) {
  await button(w, '下一步：生成检查')!.trigger('click')
  await flushPromises()
}

describe('the first step', () => {
  it('pre-selects the first preset the service lists', async () => {
    vi.mocked(client.listSequences).mockResolvedValue({
      sequences: [summary('aggressive-7step'), summary('custom-x'), summary('standard-4step')],
    })
    const w = await mountWizard()
    const radios = w.findAll('input[name="enroll-sequence"]')
    expect(radios.map((r) => [r.attributes('value'), (r.element as HTMLInputElement).checked])).toEqual([
      ['aggressive-7step', true],
      ['standard-4step', false],
    ])
  })

  it('has nothing to choose when the service holds only a custom sequence', async () => {
    vi.mocked(client.listSequences).mockResolvedValue({ sequences: [summary('custom-x')] })
    const w = await mountWizard()
    expect(w.text()).toContain('还没有可用的跟进计划')
    expect(w.text()).toContain('引擎预置跟进计划（标准节奏 / 深度跟进）尚未初始化。')
    expect(dockReason(w)).toBe('请先初始化可用的跟进计划。')
  })

  it('names what the business profile lacks and will not go on', async () => {
    installFakeBridge({
      spawn_quon_config_get_business: () => okJson({ ...profile, target_customer_types: [] }),
      spawn_quon_mail_settings: () =>
        okJson({ sender_address: 'x', domains: [], sender_ready: true, domain_ready: true }),
    })
    const w = await mountWizard()
    expect(w.text()).toContain('业务画像读取失败：业务画像缺少：目标客户类型')
    expect(button(w, '下一步：生成检查')!.attributes('disabled')).toBeDefined()
    expect(dockReason(w)).toBe('请先修复业务画像。')
  })

  it('tells the sender readiness, counting the missing address once', async () => {
    const w = await mountWizard()
    expect(w.find('[role="status"].visually-hidden').text()).toBe('发件配置：公司邮寄地址未配置，发件域已配置。')
    expect(w.text()).toContain('1 项需了解')
  })
})

describe('checking the preview', () => {
  it('counts the messages and holds the confirmation until each is reviewed', async () => {
    const w = await mountWizard()
    await toPreview(w)
    expect(w.text()).toContain('3. 核对全部 12 封邮件（3 个收件人）')
    await w.find('.recipient-body input[type="checkbox"]').setValue(true)
    expect(w.text()).toContain('已审核 1 / 12')
    expect(button(w, '下一步：确认发送')!.attributes('disabled')).toBeDefined()
    expect(dockReason(w)).toBe('还有 11 封邮件未审核，请完成审核后再继续确认。')
  })

  it('shows no message under "未保存" without an unsaved edit, while the counts stay', async () => {
    const w = await mountWizard()
    await toPreview(w)
    await w.find('.review-filter select').setValue('unsaved')
    expect(w.findAll('.message')).toHaveLength(0)
    expect(w.text()).toContain('已审核 0 / 12')
  })

  it('offers the lead, not the settings, when the failed preview names a lead', async () => {
    vi.mocked(client.previewState).mockResolvedValue({
      ...previewOf([], 0),
      status: 'failed',
      error: '该线索公司名含不支持的字符',
      error_code: 'language_violation',
      error_source: 'lead',
      lead_id: 'c2',
    })
    const w = await mountWizard()
    await toPreview(w)
    expect(w.text()).toContain('生成失败')
    expect(button(w, '查看该线索')).toBeDefined()
    expect(button(w, '去设置修复')).toBeUndefined()
    await button(w, '查看该线索')!.trigger('click')
    expect(w.emitted('goto-lead')).toEqual([['c2']])
  })

  it('stops reading the preview once closed', async () => {
    vi.mocked(client.previewState).mockResolvedValue({ ...previewOf([], 0), status: 'running' })
    vi.useFakeTimers()
    try {
      const w = await mountWizard()
      await toPreview(w)
      await vi.advanceTimersByTimeAsync(3_200)
      const reads = vi.mocked(client.previewState).mock.calls.length
      w.unmount()
      wrapper = null
      await vi.advanceTimersByTimeAsync(60_000)
      expect(vi.mocked(client.previewState).mock.calls.length).toBe(reads)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('confirming', () => {
  it('shows what was sent and queued, and empties the basket', async () => {
    const { useSelectionBasket } = await import('../../../src/leads/basket/useSelectionBasket')
    useSelectionBasket().add(entries.map((e) => e.id))
    vi.mocked(client.enroll).mockResolvedValue({
      preview_token: 'tok',
      sequence_id: 'standard-4step',
      enrolled: 10,
      first_batch_sent: 6,
      queued: 4,
      skipped: 0,
      blocked: 1,
      failed: 0,
    })
    const w = await mountWizard()
    await toPreview(w)
    await button(w, '全部标为已审核')!.trigger('click')
    await button(w, '再次点击确认全部已审核')!.trigger('click')
    await button(w, '下一步：确认发送')!.trigger('click')
    await button(w, '确认发送')!.trigger('click')
    await flushPromises()
    const text = w.text()
    expect(text).toContain('已入列 10 条')
    expect(text).toContain('其余 4 封排入明日节奏（cap 排队）')
    expect(text).toContain('因会员过期 / 余额不足暂停 1 个邮箱')
    expect(text).not.toContain('已在该计划中（幂等跳过）')
    expect(text).not.toContain('发送失败：')
    expect(useSelectionBasket().count.value).toBe(0)
  })

  it('says so when every lead was already in the sequence, instead of "0"', async () => {
    vi.mocked(client.enroll).mockResolvedValue({
      preview_token: 'tok',
      sequence_id: 'standard-4step',
      enrolled: 0,
      first_batch_sent: 0,
      queued: 0,
      skipped: 3,
      blocked: 0,
      failed: 0,
    })
    const w = await toConfirmStep(await mountWizard())
    await button(w, '确认发送')!.trigger('click')
    await flushPromises()
    const text = w.text()
    expect(text).toContain('已在该计划中（幂等跳过）：3 个邮箱')
    expect(text).toContain('本次没有新入列，也没有重复发送。')
    expect(text).not.toContain('已入列 0 条')
    expect(text).not.toContain('今日真实发出 0 封')
  })

  it('tells an enrolment whose answer was cut off as unknown, with the way to check and no second send', async () => {
    const { DataViewError } = await import('../../../src/platform/dataViewError')
    vi.mocked(client.enroll).mockRejectedValue(new DataViewError('unreachable', true, 'connection reset by peer'))
    const w = await toConfirmStep(await mountWizard())
    await button(w, '确认发送')!.trigger('click')
    await flushPromises()
    expect(w.find('.step-unknown').text()).toContain('结果未知')
    expect(w.text()).not.toContain('入列失败')
    expect(button(w, '确认发送')).toBeUndefined()
    await button(w, '去序列 tab 查看')!.trigger('click')
    expect(w.emitted('jump-mail')).toHaveLength(1)
    expect(client.enroll).toHaveBeenCalledTimes(1)
  })
})

async function toConfirmStep(w: VueWrapper) {
  await toPreview(w)
  await button(w, '全部标为已审核')!.trigger('click')
  await button(w, '再次点击确认全部已审核')!.trigger('click')
  await button(w, '下一步：确认发送')!.trigger('click')
  return w
}

const WAYS_OUT: [string, (w: VueWrapper) => Promise<unknown>][] = [
  ['the close button', (w) => w.find('button[aria-label="关闭向导"]').trigger('click')],
  ['the backdrop', (w) => w.find('.wizard-backdrop').trigger('click')],
  ['Escape', async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
]
const leaveQuestion = () =>
  document.querySelector('[role="dialog"][aria-label^="放弃已编辑"], [role="dialog"][aria-label^="正在提交入列"]')
const questionButton = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find(
    (b) => b.textContent?.trim() === text,
  )!

describe('leaving the wizard', () => {
  it.each(WAYS_OUT)('through %s asks before hand-edited drafts are dropped', async (_n, goOut) => {
    const w = await mountWizard()
    await toPreview(w)
    await w.find('.message textarea').setValue('Rewritten by hand')
    await goOut(w)
    await flushPromises()
    expect(leaveQuestion()?.getAttribute('aria-label')).toBe('放弃已编辑的 1 封草稿？')
    expect(w.emitted('close')).toBeUndefined()
    questionButton('继续编辑').click()
    await flushPromises()
    expect(leaveQuestion()).toBeNull()
    expect(w.text()).toContain('已修改未保存')
    await goOut(w)
    await flushPromises()
    questionButton('放弃草稿').click()
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('asks before the drafts go with a lead the problem names', async () => {
    const { DataViewError } = await import('../../../src/platform/dataViewError')
    vi.mocked(client.savePreviewEdits).mockRejectedValue(
      new DataViewError('upstream', false, 'language', {
        error_code: 'language_violation',
        error_source: 'lead',
        lead_id: 'c2',
        step: 1,
      }),
    )
    const w = await toConfirmStep(await mountWizard())
    await button(w, '返回检查')!.trigger('click')
    await w.find('.message textarea').setValue('Rewritten by hand')
    await button(w, '全部标为已审核')!.trigger('click')
    await button(w, '再次点击确认全部已审核')!.trigger('click')
    await button(w, '下一步：确认发送')!.trigger('click')
    await button(w, '确认发送')!.trigger('click')
    await flushPromises()
    await button(w, '查看该线索')!.trigger('click')
    expect(leaveQuestion()?.getAttribute('aria-label')).toBe('放弃已编辑的 1 封草稿？')
    questionButton('放弃草稿').click()
    expect(w.emitted('goto-lead')).toEqual([['c2']])
  })

  it.each(WAYS_OUT)(
    'through %s while enrolling asks first; closed anyway, the answer still empties the basket and shows',
    async (_n, goOut) => {
      const { useSelectionBasket } = await import('../../../src/leads/basket/useSelectionBasket')
      const { useEnrollNotice } = await import('../../../src/mail/enrol/enrollNotice')
      useEnrollNotice().dismiss()
      useSelectionBasket().clear()
      useSelectionBasket().add(['c1', 'c2', 'c3', 'other'])
      let answer!: (value: Awaited<ReturnType<Client['enroll']>>) => void
      vi.mocked(client.enroll).mockReturnValue(new Promise((resolve) => (answer = resolve)))
      const w = await toConfirmStep(await mountWizard())
      await button(w, '确认发送')!.trigger('click')
      await flushPromises()
      expect(button(w, '返回检查')!.attributes('disabled')).toBeDefined()
      await goOut(w)
      await flushPromises()
      expect(leaveQuestion()?.getAttribute('aria-label')).toBe('正在提交入列，确定关闭向导？')
      expect(w.emitted('close')).toBeUndefined()
      questionButton('关闭向导').click()
      expect(w.emitted('close')).toHaveLength(1)
      w.unmount()
      wrapper = null
      answer({
        preview_token: 'tok',
        sequence_id: 'standard-4step',
        enrolled: 3,
        first_batch_sent: 3,
        queued: 0,
        skipped: 0,
        blocked: 0,
        failed: 0,
      })
      await flushPromises()
      expect(useSelectionBasket().ids.value).toEqual(['other'])
      expect(useEnrollNotice().outcome.value).toMatchObject({ kind: 'done', result: { enrolled: 3 } })
      expect(client.enroll).toHaveBeenCalledTimes(1)
    },
  )
})
