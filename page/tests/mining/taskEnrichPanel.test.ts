// The panel of a mining task on the task board: a task still waiting for a worker offers its
// cancel (its live status is read for it), and a cancelled one says so, in its card and its badge,
// once the cancel went out; a failed one shows its failure and is run again after the confirmation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TaskEnrichPanel from '../../src/mining/TaskEnrichPanel.vue'
import { useAccountSnapshot } from '../../src/account/accountSnapshot'
import { clearInflightTasks } from '../../src/shared/inflightTasks'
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
let live = 'queued'

beforeEach(() => {
  live = 'queued'
  fake = installFakeBridge({ load_config: () => defaultConfig })
  installFakeVault(fake, { data_service_token: 'tok' })
  useAccountSnapshot().setAccount(null)
  fake.on('get_data_service_raw', (args) => {
    const path = args.path as string
    if (path === '/api/v1/leads/enrich/status/t1')
      return JSON.stringify({
        task_id: 't1',
        status: live,
        queue_position: 2,
        error_message: live === 'failed' ? 'website unreachable' : null,
        error_step: live === 'failed' ? 'crawl' : null,
      })
    // Never mined: once its only run is cancelled the lead has no mining state.
    if (path === '/api/v1/leads/c1/enrich') {
      if (live === 'cancelled') return rejectWith(dsError('not_found', 'contact fields of c1 not found'))
      return JSON.stringify({
        company_id: 'c1',
        contact_fields: null,
        inflight: { task_id: 't1', status: live, queue_position: 2 },
      })
    }
    return rejectWith(dsError('not_found', path))
  })
  fake.on('fetch_data_view', () => ({
    type: 'lead_detail',
    generated_at: '2026-12-16T08:00:00Z',
    data: { review_state: 'auto', needs_review: false, ignore_reason: null },
    stale: false,
    stale_since: null,
  }))
  fake.on('post_data_service', () => {
    live = 'cancelled'
    return JSON.stringify({ outcome: 'cancelled' })
  })
})
afterEach(() => {
  removeFakeBridge()
  clearInflightTasks()
})

const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement

describe('TaskEnrichPanel', () => {
  it.each(['queued', 'accepted'])('cancels a task still %s from its panel', async (status) => {
    live = status
    const task = {
      task_id: 't1',
      task_type: 'enrich',
      product: 'Hanoi Tools JSC',
      market: '越南',
      status,
      company_id: 'c1',
    }
    const wrapper = mount(TaskEnrichPanel, { props: { task }, attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe(status)
    button('取消任务').click()
    await flushPromises()
    button('确认取消').click()
    await flushPromises()
    expect(fake.callsOf('post_data_service')).toMatchObject([
      { path: '/api/v1/leads/enrich/tasks/t1/cancel', payload: {} },
    ])
    expect(wrapper.text()).toContain('该任务在排队中被取消，未开始执行，也不会计费')
    expect(wrapper.find('[data-status]').attributes('data-status')).toBe('cancelled')
    expect(button('取消任务')).toBeUndefined()
    wrapper.unmount()
  })

  // The section below follows the same run and sees it end cancelled at its next poll.
  it.each([
    [
      'from its panel',
      async () => {
        button('取消任务').click()
        await flushPromises()
        button('确认取消').click()
      },
    ],
    [
      'elsewhere',
      () => {
        live = 'cancelled'
      },
    ],
  ])('shows one cancelled card for a task cancelled %s, and the lead as it is now', async (_where, cancel) => {
    vi.useFakeTimers()
    try {
      const task = {
        task_id: 't1',
        task_type: 'enrich',
        product: 'Hanoi Tools JSC',
        status: 'queued',
        company_id: 'c1',
      }
      const wrapper = mount(TaskEnrichPanel, { props: { task }, attachTo: document.body })
      await flushPromises()
      await cancel()
      await vi.advanceTimersByTimeAsync(2_000)
      await flushPromises()
      expect(wrapper.findAll('[data-variant="cancelled"]')).toHaveLength(1)
      expect(wrapper.text()).toContain('该任务在排队中被取消，未开始执行，也不会计费')
      expect(wrapper.text()).not.toContain('挖掘任务已取消')
      expect(wrapper.text()).toContain('尚未挖掘联系人——挖掘会从该公司官网抓取邮箱并识别采购决策人。')
      expect(wrapper.find('[data-status]').attributes('data-status')).toBe('cancelled')
      wrapper.unmount()
    } finally {
      vi.useRealTimers()
    }
  })

  it('runs a failed task again after the confirmation, then points to the board', async () => {
    live = 'failed'
    const task = {
      task_id: 't1',
      task_type: 'enrich',
      product: 'Hanoi Tools JSC',
      market: '越南',
      status: 'failed',
      company_id: 'c1',
    }
    fake.on('post_data_service', () => JSON.stringify({}))
    const wrapper = mount(TaskEnrichPanel, { props: { task }, attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('[data-testid="enrich-task-failure"]').text()).toContain('website unreachable')
    await wrapper.find('[data-testid="enrich-task-failure-retry"]').trigger('click')
    expect(fake.callsOf('post_data_service')).toEqual([])
    button('重新发起').click()
    await flushPromises()
    expect(fake.callsOf('post_data_service')).toMatchObject([
      { path: '/api/v1/leads/enrich/tasks/t1/rerun', payload: { company_id: 'c1' } },
    ])
    expect(wrapper.find('[data-testid="enrich-rerun-started"]').text()).toContain('已重新发起，正在任务板运行')
    expect(wrapper.find('[data-testid="enrich-task-failure"]').exists()).toBe(false)
    wrapper.unmount()
  })
})
