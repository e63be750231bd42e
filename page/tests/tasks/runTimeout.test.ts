// A task still running when the page has followed it for 15 minutes: the service answered every poll,
// so the section or panel says the wait ended and the task may still run, never that the data service
// is unreachable; 重查 follows the task again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { useAccountSnapshot } from '../../src/account/accountSnapshot'
import LeadEnrichSection from '../../src/mining/LeadEnrichSection.vue'
import LeadProfilingSection from '../../src/checks/LeadProfilingSection.vue'
import TaskProfilingPanel from '../../src/checks/TaskProfilingPanel.vue'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
} from '../fakeBridge'

const running = (taskId: string) =>
  JSON.stringify({
    task_id: taskId,
    status: 'running',
    queue_position: null,
    error_message: null,
    error_step: null,
    company_name: 'Hanoi Tools JSC',
    country: null,
    website: null,
    depth: 'quick',
  })
const inflight = (taskId: string) => ({ task_id: taskId, status: 'running', queue_position: null })

const CASES: [string, () => VueWrapper, Record<string, string>, string, string][] = [
  [
    'the contact mining of a lead',
    () => mount(LeadEnrichSection, { props: { companyId: 'c1', companyName: 'Hanoi Tools JSC' } }),
    {
      '/api/v1/leads/c1/enrich': JSON.stringify({ company_id: 'c1', contact_fields: null, inflight: inflight('t1') }),
      '/api/v1/leads/enrich/status/t1': running('t1'),
    },
    '挖掘进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查',
    '挖掘阶段：',
  ],
  [
    'the background check of a lead',
    () => mount(LeadProfilingSection, { props: { companyId: 'c1', companyName: 'Hanoi Tools JSC' } }),
    {
      '/api/v1/leads/c1/profiling': JSON.stringify({ company_id: 'c1', report_row: null, inflight: inflight('p1') }),
      '/api/v1/profiling/status/p1': running('p1'),
    },
    '背调进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查',
    '调查阶段：',
  ],
  [
    'the panel of a background-check task',
    () =>
      mount(TaskProfilingPanel, {
        props: { task: { task_id: 'p1', task_type: 'profiling', product: 'Hanoi Tools JSC', status: 'running' } },
      }),
    { '/api/v1/profiling/status/p1': running('p1') },
    '背调进度轮询超时（超过 15 分钟）——任务可能仍在平台处理，可稍后重查',
    '调查阶段：',
  ],
]

let fake: FakeBridge
let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.useFakeTimers()
  fake = installFakeBridge({ load_config: () => defaultConfig })
  installFakeVault(fake, { data_service_token: 'tok' })
  useAccountSnapshot().setAccount(null)
  fake.on('fetch_data_view', () => ({
    type: 'lead_detail',
    generated_at: '2026-12-16T08:00:00Z',
    data: { review_state: 'auto', needs_review: false, ignore_reason: null },
    stale: false,
    stale_since: null,
  }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
  vi.useRealTimers()
})

describe('a task followed for 15 minutes', () => {
  it.each(CASES)('in %s ends as a wait, not as an unreachable service', async (_name, show, answers, said, stages) => {
    fake.on('get_data_service_raw', (args) => {
      const path = args.path as string
      return answers[path] ?? rejectWith(dsError('not_found', `${path} not found`))
    })
    wrapper = show()
    await flushPromises()
    expect(wrapper.text()).toContain(stages)

    await vi.advanceTimersByTimeAsync(902_000)
    expect(wrapper.text()).toContain(said)
    expect(wrapper.text()).not.toContain('数据服务不可达')

    const recheck = wrapper.findAll('button').find((b) => b.text() === '重查')
    await recheck!.trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain(stages)
    expect(wrapper.text()).not.toContain(said)
  })
})
