import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import LeadDecisionBar from '../../../src/leads/drilldown/LeadDecisionBar.vue'
import LeadDrilldown from '../../../src/leads/drilldown/LeadDrilldown.vue'
import { LeadDetail } from '../../../src/leads/leadDetail'
import { leadStub } from '../../../src/leads/leadsApi'
import { leadChanges } from '../../../src/leads/leadChanges'
import { useSelectionBasket } from '../../../src/leads/basket/useSelectionBasket'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../../fakeBridge'
import { detailData } from '../leadDetailFixture'

let fake: FakeBridge

beforeEach(() => {
  fake = installFakeBridge({ load_config: () => defaultConfig })
  installFakeVault(fake, { data_service_token: 'tok' })
})
afterEach(() => removeFakeBridge())

function bar(props: Record<string, unknown> = {}) {
  return mount(LeadDecisionBar, {
    props: {
      companyId: 'c1',
      status: 'needs_review',
      reviewState: 'auto',
      needsReview: true,
      ignoreReason: null,
      loading: false,
      error: false,
      ...props,
    },
    attachTo: document.body,
  })
}

const button = (wrapper: ReturnType<typeof bar>, label: string) => {
  const found = wrapper.findAll('button').find((b) => b.text() === label)
  if (!found) throw new Error(`no button ${label}`)
  return found
}
const chip = (wrapper: ReturnType<typeof bar>) => wrapper.find('[data-testid="lead-decision-chip"]').text()
const posts = () => fake.callsOf('post_data_service').map((c) => ({ path: c.path, payload: c.payload }))

describe('LeadDecisionBar', () => {
  it('passes only after the billed confirmation, once for two quick confirms', async () => {
    fake.on('post_data_service', () => JSON.stringify({ outcome: 'clear', fully_cleared: true, remaining_flags: 0 }))
    const wrapper = bar({ targetCustomerTypes: ['distributor'], customerType: 'distributor' })
    const before = leadChanges.value
    await button(wrapper, '通过').trigger('click')
    expect(posts()).toEqual([])
    expect(document.body.textContent).toContain('复核通过——线索将进入交付，扣除 10 credits')
    const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('确认并通过'))!
    confirm.click()
    confirm.click()
    await flushPromises()
    expect(posts()).toEqual([
      {
        path: '/api/v1/leads/review-decision',
        payload: { company_id: 'c1', decision: 'clear', target_customer_types: ['distributor'] },
      },
    ])
    expect(chip(wrapper)).toBe('已通过')
    expect(leadChanges.value).toBe(before + 1)
    wrapper.unmount()
  })

  // A pass is billed only for a lead whose business type the task was looking for.
  it.each([
    [
      'a type among the targets',
      'Distributor',
      ['distributor', 'machine_shop'],
      '复核通过——线索将进入交付，扣除 10 credits',
      '确认并通过（10 credits）',
    ],
    [
      'another type',
      'retailer',
      ['distributor'],
      '复核通过——仅当线索业态匹配任务目标时扣除 10 credits（当前：不匹配任务目标）',
      '确认并通过（最多 10 credits）',
    ],
    [
      'no type yet',
      '',
      ['distributor'],
      '复核通过——仅当线索业态匹配任务目标时扣除 10 credits（当前：业态未分类）',
      '确认并通过（最多 10 credits）',
    ],
    [
      'targets not recorded',
      'distributor',
      null,
      '复核通过——仅当线索业态匹配任务目标时扣除 10 credits（当前：任务目标未记录）',
      '确认并通过（最多 10 credits）',
    ],
  ])('states what a pass costs for %s', async (_case, customerType, targets, body, label) => {
    const wrapper = bar({ customerType, targetCustomerTypes: targets })
    await button(wrapper, '通过').trigger('click')
    const card = document.querySelector('[role="group"][aria-label="通过复核"]')!
    expect([...card.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['通过复核', body])
    expect([...card.querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual(['取消', label])
    wrapper.unmount()
  })

  it('takes an empty answer to an ignore as success, shows the reason and drops the lead from the basket', async () => {
    fake.on('post_data_service', () => '')
    useSelectionBasket().add(['c1', 'c2'])
    const wrapper = bar()
    await button(wrapper, '忽略').trigger('click')
    const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) =>
      b.textContent?.includes('已通过其他渠道联系'),
    )
    ;(item as HTMLElement).click()
    await flushPromises()
    expect(chip(wrapper)).toBe('已忽略·已联系')
    expect([useSelectionBasket().has('c1'), useSelectionBasket().has('c2')]).toEqual([false, true])
    expect(posts()[0]).toEqual({
      path: '/api/v1/leads/ignore',
      payload: { company_id: 'c1', reason: 'contacted_elsewhere' },
    })
    await button(wrapper, '撤销忽略').trigger('click')
    await flushPromises()
    expect(chip(wrapper)).toBe('待复核')
    wrapper.unmount()
  })

  it('shows a failed restore with its prefix and keeps the state', async () => {
    fake.on('post_data_service', () => rejectWith(dsError('http_error', 'lead was not rejected')))
    const wrapper = bar({ status: 'rejected', reviewState: 'human_rejected' })
    await button(wrapper, '撤销拒绝').trigger('click')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('恢复未生效：lead was not rejected')
    expect(chip(wrapper)).toBe('已拒绝')
    wrapper.unmount()
  })

  it('never submits the other-reason note on an Enter that ends a composition', async () => {
    fake.on('post_data_service', () => '')
    const wrapper = bar()
    await button(wrapper, '忽略').trigger('click')
    ;([...document.querySelectorAll('[role="menuitem"]')].at(-1) as HTMLElement).click()
    await flushPromises()
    const input = document.querySelector('input[placeholder="选填说明（仅本次参考，不保存）"]') as HTMLInputElement
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }))
    await flushPromises()
    expect(posts()).toEqual([])
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(posts()).toEqual([{ path: '/api/v1/leads/ignore', payload: { company_id: 'c1', reason: 'other' } }])
    wrapper.unmount()
  })

  it.each([
    ['a sent lead', { status: 'sent' }],
    ['a detail that failed to load', { error: true }],
  ])('is hidden for %s', (_name, props) => {
    expect(bar(props).find('[data-testid="lead-decision-bar"]').exists()).toBe(false)
  })
})

describe('a decision whose answer was lost', () => {
  const cut = () => rejectWith(dsError('network', 'Empty reply from server'))
  const detail = (fields: Record<string, unknown>) => ({
    type: 'lead_detail',
    generated_at: '2026-12-16T08:00:00Z',
    data: { ...detailData, ...fields },
    stale: false,
    stale_since: null,
  })
  const ignored = detail({ needs_review: false, ignore_reason: 'not_relevant' })
  const waiting = detail({ needs_review: true, ignore_reason: null })
  const decisionButtons = (wrapper: ReturnType<typeof bar>) =>
    wrapper.findAll('button[data-action]').map((b) => [b.text(), b.attributes('disabled') !== undefined])

  async function ignoreNotRelevant(wrapper: ReturnType<typeof bar>): Promise<void> {
    await button(wrapper, '忽略').trigger('click')
    const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent?.trim() === '不相关')
    ;(item as HTMLElement).click()
    await flushPromises()
  }

  it.each([
    ['went through: shows it taken', ignored, '已忽略·不相关', [['撤销忽略', false]], null],
    [
      'did not go through: says so and offers it again',
      waiting,
      '待复核',
      [
        ['通过', false],
        ['拒绝', false],
        ['忽略', false],
      ],
      '忽略未生效：服务未作应答就关闭了连接（Empty reply from server）',
    ],
  ])('reads the lead again; an ignore that %s', async (_case, read, label, buttons, alert) => {
    fake.on('post_data_service', cut)
    fake.on('fetch_data_view', () => read)
    useSelectionBasket().add(['c1'])
    const before = leadChanges.value
    const wrapper = bar()
    await ignoreNotRelevant(wrapper)
    expect(chip(wrapper)).toBe(label)
    expect(decisionButtons(wrapper)).toEqual(buttons)
    expect(wrapper.find('[role="alert"]').exists() ? wrapper.find('[role="alert"]').text() : null).toBe(alert)
    expect(posts().length).toBe(1)
    const taken = alert === null
    expect([useSelectionBasket().has('c1'), leadChanges.value - before]).toEqual([!taken, taken ? 1 : 0])
    expect(wrapper.emitted('reread')?.[0]?.[0]).toMatchObject({
      companyId: 'c1',
      standing: { status: taken ? 'ignored' : 'needs_review' },
    })
    wrapper.unmount()
  })

  it('takes a pass answered in a shape it cannot read as a lost answer', async () => {
    fake.on('post_data_service', () => JSON.stringify({ settled: true }))
    fake.on('fetch_data_view', () => detail({ needs_review: false, review_state: 'human_cleared' }))
    const wrapper = bar({ customerType: 'distributor', targetCustomerTypes: ['distributor'] })
    await button(wrapper, '通过').trigger('click')
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.includes('确认并通过'))!.click()
    await flushPromises()
    expect(chip(wrapper)).toBe('已通过')
    expect(decisionButtons(wrapper)).toEqual([['忽略', false]])
    wrapper.unmount()
  })

  it('offers nothing again until the lead could be read', async () => {
    fake.on('post_data_service', cut)
    let readable = false
    fake.on('fetch_data_view', () =>
      readable ? ignored : rejectWith(dsError('http_error', 'HTTP 500 Internal Server Error')),
    )
    const wrapper = bar()
    await ignoreNotRelevant(wrapper)
    expect(chip(wrapper)).toBe('待复核')
    expect(decisionButtons(wrapper)).toEqual([
      ['通过', true],
      ['拒绝', true],
      ['忽略', true],
      ['重新读取状态', false],
    ])
    expect(wrapper.find('[role="alert"]').text()).toBe(
      '结果未知：服务未作应答就关闭了连接（Empty reply from server）。该线索的当前状态也未能读取：HTTP 500 Internal Server Error。为免重复提交，读取到当前状态前不可再操作。',
    )
    readable = true
    await button(wrapper, '重新读取状态').trigger('click')
    await flushPromises()
    expect(chip(wrapper)).toBe('已忽略·不相关')
    expect(decisionButtons(wrapper)).toEqual([['撤销忽略', false]])
    expect(posts().length).toBe(1)
    wrapper.unmount()
  })
})

describe('the decision bar of a lead opened without a list row', () => {
  // From the quadrant, a mail reply or the enrolment wizard: a stub row, so the detail decides.
  it.each([
    ['a rejected lead', { review_state: 'human_rejected', needs_review: false }, '已拒绝', ['撤销拒绝']],
    ['a lead waiting for review', {}, '待复核', ['通过', '拒绝', '忽略']],
    ['a lead cleared by hand', { review_state: 'human_cleared', needs_review: false }, '已通过', ['忽略']],
    ['a lead already mailed', { needs_review: false, mail_status: 'sent', mail_sent_at: '2026-12-02T08:00:00Z' }],
    ['a lead that replied', { needs_review: false, mail_replied_at: '2026-12-03T08:00:00Z' }],
  ])('shows %s as its detail says', (_what, fields, label?: string, buttons?: string[]) => {
    const wrapper = mount(LeadDrilldown, {
      props: {
        lead: leadStub('c1', 'Hanoi Tools JSC'),
        payload: { type: 'lead_detail', generated_at: 'now', data: LeadDetail.parse({ ...detailData, ...fields }) },
        loading: false,
        error: null,
        focusEntry: null,
        refreshFailed: false,
      },
      global: { stubs: { LeadEnrichSection: true, LeadProfilingSection: true, LeadTouchTimeline: true } },
    })
    const shown = wrapper.find('[data-testid="lead-decision-bar"]')
    if (label === undefined) {
      expect(shown.exists()).toBe(false)
    } else {
      expect(chip(wrapper as never)).toBe(label)
      expect(shown.findAll('button').map((b) => [b.text(), b.attributes('disabled') !== undefined])).toEqual(
        buttons!.map((text) => [text, true]),
      )
    }
    wrapper.unmount()
  })
})
