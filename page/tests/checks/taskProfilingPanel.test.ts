import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TaskProfilingPanel from '../../src/checks/TaskProfilingPanel.vue'
import { useAccountSnapshot } from '../../src/account/accountSnapshot'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

let fake: FakeBridge
const task = {
  task_id: 'p1',
  task_type: 'profiling',
  product: 'Hanoi Tools JSC',
  market: '越南',
  status: 'failed',
  company_id: 'c1',
}
const status = (s: string, extra = {}) =>
  JSON.stringify({
    task_id: 'p1',
    status: s,
    queue_position: null,
    error_message: '联网调查超时',
    error_step: 'web_research',
    company_name: 'Hanoi Tools JSC',
    country: 'Vietnam',
    website: null,
    depth: 'quick',
    failure_kind: null,
    ...extra,
  })

function serve(statusAnswer: string, lead: Record<string, unknown> = {}) {
  fake.on('get_data_service_raw', (args) => {
    const path = args.path as string
    if (path.startsWith('/api/v1/profiling/local/')) return rejectWith(dsError('not_found', 'no archive'))
    if (path.startsWith('/api/v1/profiling/status/')) return statusAnswer
    return rejectWith(dsError('not_found', path))
  })
  fake.on('fetch_data_view', () => ({
    type: 'lead_detail',
    generated_at: '2026-12-16T08:00:00Z',
    data: { review_state: 'auto', needs_review: true, ignore_reason: null, ...lead },
    stale: false,
    stale_since: null,
  }))
  fake.on('post_data_service', () => '')
}

async function panel() {
  const wrapper = mount(TaskProfilingPanel, { props: { task }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const confirmButton = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement

beforeEach(() => {
  fake = installFakeBridge({ load_config: () => defaultConfig })
  installFakeVault(fake, { data_service_token: 'tok' })
  useAccountSnapshot().setAccount(null)
})
afterEach(() => removeFakeBridge())

describe('TaskProfilingPanel', () => {
  it('reruns a failed check after the confirmation, with the pending-review sentence and the original parameters', async () => {
    serve(status('failed'))
    const wrapper = await panel()
    expect(wrapper.find('[data-status="failed"]').exists()).toBe(true)
    expect(wrapper.text()).toContain('失败步骤 web_research')
    await wrapper.find('[data-testid="profiling-failure-retry"]').trigger('click')
    expect(document.body.textContent).toContain('该线索尚未复核确认（低置信标记），费用与复核结果无关，不予退还。')
    confirmButton('重新发起').click()
    await flushPromises()
    expect(fake.callsOf('post_data_service')).toMatchObject([
      {
        path: '/api/v1/profiling/tasks/p1/rerun',
        payload: { company_name: 'Hanoi Tools JSC', depth: 'quick', country: 'Vietnam', company_id: 'c1' },
      },
    ])
    expect(wrapper.text()).toContain('已重新发起，正在任务板运行')
    wrapper.unmount()
  })

  it('shows a cancelled check as cancelled and offers no rerun, nor the hint of a failed one', async () => {
    serve(status('cancelled'))
    const wrapper = await panel()
    expect(wrapper.find('[data-status="cancelled"]').exists()).toBe(true)
    expect(wrapper.find('[data-variant="cancelled"]').text()).toContain('任务已取消')
    expect(wrapper.find('[data-testid="profiling-failure-retry"]').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('该任务已失败')
    wrapper.unmount()
  })

  it('offers no rerun for a rejected lead and shows why', async () => {
    serve(status('failed'), { review_state: 'human_rejected' })
    const wrapper = await panel()
    expect(wrapper.text()).toContain('该线索已被人工拒绝复核，无法发起下游动作。请先「恢复复核」后再试。')
    expect(wrapper.find('[data-testid="profiling-failure-retry"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('keeps the rerun disabled while the account may not spend', async () => {
    serve(status('failed'))
    useAccountSnapshot().setAccount({ usable: false, balance: 10, membership_expires_at: null })
    const wrapper = await panel()
    expect(wrapper.text()).toContain('会员未开通，暂不可发起消费；请联系商务开通。')
    await wrapper.find('[data-testid="profiling-failure-retry"]').trigger('click')
    expect(confirmButton('重新发起').disabled).toBe(true)
    wrapper.unmount()
  })

  it('cancels a queued check and follows it again', async () => {
    serve(status('queued', { error_message: null, error_step: null }))
    fake.on('post_data_service', () => JSON.stringify({ outcome: 'not_cancellable' }))
    const wrapper = await panel()
    const cancel = wrapper.findAll('button').find((b) => b.text() === '取消任务')!
    await cancel.trigger('click')
    confirmButton('确认取消').click()
    await flushPromises()
    expect(wrapper.text()).toContain('任务已开始执行，无法取消')
    expect(fake.callsOf('get_data_service_raw').filter((c) => (c.path as string).includes('/local/'))).toHaveLength(2)
    wrapper.unmount()
  })
})
