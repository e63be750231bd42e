// Panels that have nothing else to reload them (the mail overview's cards and its tabs, the background
// check of a lead and of a task, the contact mining and the touch timeline of a lead, the account
// dialog, the consent panel of the settings) offer "重试" after every failed read of the data service,
// also the ones the service marks as not worth retrying on its own, and the retry shows the data once
// the service answers again.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import AccountDialog from '../../src/frame/AccountDialog.vue'
import { loadAccount, loadConsumption } from '../../src/account/account'
import { useAccountSnapshot } from '../../src/account/accountSnapshot'
import LeadEnrichSection from '../../src/mining/LeadEnrichSection.vue'
import LeadProfilingSection from '../../src/checks/LeadProfilingSection.vue'
import LeadTouchTimeline from '../../src/leads/drilldown/LeadTouchTimeline.vue'
import MailPanels from '../../src/mail/MailPanels.vue'
import MailRepliesTab from '../../src/mail/MailRepliesTab.vue'
import MailSentTab from '../../src/mail/MailSentTab.vue'
import MailSequencesTab from '../../src/mail/sequences/MailSequencesTab.vue'
import CitationConsentPanel from '../../src/settings/CitationConsentPanel.vue'
import TaskProfilingPanel from '../../src/checks/TaskProfilingPanel.vue'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
  type FakeBridge,
  type Handler,
} from '../fakeBridge'

// Each failure as the native side gives it: for a data view the native side checks the body itself,
// for a raw read the page does.
const FAULTS: { name: string; view: Handler; raw: Handler }[] = [
  {
    name: 'a 500',
    view: () => rejectWith(dsError('http_error', 'HTTP 500 Internal Server Error')),
    raw: () => rejectWith(dsError('http_error', 'HTTP 500 Internal Server Error')),
  },
  {
    name: 'a 401',
    view: () => rejectWith(dsError('unauthorized', 'HTTP 401 Unauthorized')),
    raw: () => rejectWith(dsError('unauthorized', 'HTTP 401 Unauthorized')),
  },
  {
    name: 'an answer that is not JSON',
    view: () => rejectWith(dsError('http_error', 'response not JSON: unexpected character at 1:1')),
    raw: () => '<html>bad gateway</html>',
  },
  {
    name: 'an empty answer',
    view: () => rejectWith(dsError('http_error', 'response not JSON: unexpected end of input at 1:1')),
    raw: () => '',
  },
]

const envelope = (type: string, data: unknown) => ({
  type,
  generated_at: '2026-12-16T08:00:00Z',
  data,
  stale: false,
  stale_since: null,
})
const PERIOD = { start: '2026-12-09', end: '2026-12-16' }
const MAIL_VIEWS: Record<string, unknown> = {
  mail_status: {
    period: PERIOD,
    domains: [{ domain: 'status.haishu.cn', sent: 5, delivery_rate: 1, bounce_rate: 0, suppressed: 0 }],
    sequences: [],
  },
  mail_domain_health: {
    domains: [
      {
        domain: 'health.haishu.cn',
        is_paused: false,
        warmup_status: 'done',
        spf: true,
        dkim: true,
        dmarc: true,
        delivery_rate: 0.98,
        sent: 120,
      },
    ],
  },
  mail_weekly: {
    period: PERIOD,
    leads: { grade_a: 3, grade_b: 4, grade_c: 5, total_new: 12 },
    email: { sent: 40, replied: 2, reply_rate: 0.05, bounced: 1, bounce_rate: 0.025 },
    domain_health: { healthy: 1, warning: 0, critical: 0 },
  },
}
const LEAD_DETAIL = envelope('lead_detail', { review_state: 'auto', needs_review: false, ignore_reason: null })
const TASK_STATUS = JSON.stringify({
  task_id: 'p1',
  status: 'running',
  queue_position: null,
  error_message: null,
  error_step: null,
  company_name: 'Hanoi Tools JSC',
  country: 'Vietnam',
  website: null,
  depth: 'quick',
  failure_kind: null,
})
const ACCOUNT = JSON.stringify({
  tenant_id: 't1',
  email: 'sales@haishu.cn',
  name: '王敏',
  status: 'active',
  balance: 1280.5,
  currency: 'CNY',
  membership_expires_at: '2027-03-31T00:00:00Z',
  usable: true,
})

let fake: FakeBridge
let wrapper: VueWrapper | null = null
// While true the reads named by a panel fail with the fault of the case.
let failing = true

/** Answers a read with the fault while `failing`, else with `answer`. */
const faulty =
  (fault: Handler, answer: Handler): Handler =>
  (args) =>
    failing ? fault(args) : answer(args)

interface PanelCase {
  name: string
  mount(fault: { view: Handler; raw: Handler }): VueWrapper
  /** What the panel shows once a retry has read the data. */
  shown: string[]
}

const PANELS: PanelCase[] = [
  {
    name: 'the mail overview cards',
    mount(fault) {
      fake.on(
        'fetch_data_view',
        faulty(fault.view, (args) => envelope(args.viewType as string, MAIL_VIEWS[args.viewType as string])),
      )
      return mount(MailPanels, { attachTo: document.body })
    },
    shown: ['status.haishu.cn', 'health.haishu.cn', '新增 Leads · 12'],
  },
  ...(
    [
      ['the sequences tab', MailSequencesTab, { sequences: [] }, '还没有进行中的跟进计划'],
      ['the sent tab', MailSentTab, { outbox: [], total: 0, limit: 50, offset: 0 }, '还没有发出过开发信'],
      ['the replies tab', MailRepliesTab, { replies: [], total: 0, limit: 50 }, '还没有收到回复'],
    ] as const
  ).map(([name, component, answer, empty]): PanelCase => ({
    name,
    mount(fault) {
      fake.on(
        'get_data_service_raw',
        faulty(fault.raw, () => JSON.stringify(answer)),
      )
      return mount(component, { attachTo: document.body })
    },
    shown: [empty],
  })),
  {
    name: 'the background check of a lead',
    mount(fault) {
      fake.on(
        'get_data_service_raw',
        faulty(fault.raw, () => JSON.stringify({ company_id: 'c1', report_row: null, inflight: null })),
      )
      return mount(LeadProfilingSection, {
        props: { companyId: 'c1', companyName: 'Hanoi Tools JSC' },
        attachTo: document.body,
      })
    },
    shown: ['发起背调'],
  },
  {
    name: 'the contact mining of a lead',
    mount(fault) {
      fake.on(
        'get_data_service_raw',
        faulty(fault.raw, () =>
          JSON.stringify({
            company_id: 'c1',
            contact_fields: {
              email: 'sales@hanoitools.vn',
              is_role_address: true,
              linkedin: null,
              key_decision_maker: null,
              decision_maker_email: null,
              decision_maker_priority: null,
              decision_makers: null,
              contact_credibility_score: null,
              contact_credibility_tier: null,
              website: null,
              contact_mined_at: null,
            },
            inflight: null,
          }),
        ),
      )
      return mount(LeadEnrichSection, {
        props: { companyId: 'c1', companyName: 'Hanoi Tools JSC' },
        attachTo: document.body,
      })
    },
    shown: ['sales@hanoitools.vn'],
  },
  {
    name: 'the touch timeline of a lead',
    mount(fault) {
      const sent = { id: 7, lead_id: 'c1', subject: 'Spindle lathes for Hanoi Tools', sent_at: '2026-12-02T08:00:00Z' }
      fake.on(
        'get_data_service_raw',
        faulty(fault.raw, (args) =>
          (args.path as string).startsWith('/api/v1/mail/outbox')
            ? JSON.stringify({ outbox: [sent], total: 1, limit: 100, offset: 0 })
            : JSON.stringify({ replies: [], total: 0, limit: 100 }),
        ),
      )
      return mount(LeadTouchTimeline, { props: { companyId: 'c1' }, attachTo: document.body })
    },
    shown: ['Spindle lathes for Hanoi Tools'],
  },
  {
    name: 'the background check of a task',
    mount(fault) {
      fake.on('fetch_data_view', () => LEAD_DETAIL)
      fake.on('get_data_service_raw', (args) => {
        const path = args.path as string
        if (path.startsWith('/api/v1/profiling/local/')) return rejectWith(dsError('not_found', 'no archive'))
        return faulty(fault.raw, () => TASK_STATUS)(args)
      })
      const task = { task_id: 'p1', task_type: 'profiling', product: 'Hanoi Tools JSC', status: 'running' }
      return mount(TaskProfilingPanel, { props: { task }, attachTo: document.body })
    },
    shown: ['调查阶段：'],
  },
  {
    name: 'the account dialog',
    mount(fault) {
      fake.on(
        'get_data_service_raw',
        faulty(fault.raw, (args) =>
          (args.path as string).startsWith('/api/v1/account/balance')
            ? ACCOUNT
            : JSON.stringify({ tenant_id: 't1', limit: 50, items: [] }),
        ),
      )
      return mount(AccountDialog, {
        props: { open: true, loader: loadAccount, consumptionLoader: loadConsumption },
        attachTo: document.body,
      })
    },
    shown: ['sales@haishu.cn', '最近无扣费记录'],
  },
  {
    name: 'the consent to the evidence check',
    mount(fault) {
      fake.on('spawn_quon_cli_form', () => ({ found: true, path: '/home/user/.quon/bin/quon.exe', form: 'controller' }))
      fake.on(
        'get_data_service_raw',
        faulty(fault.raw, () =>
          JSON.stringify({
            consented: false,
            consent_doc_version: null,
            consented_at: null,
            consented_by: null,
            channel: null,
          }),
        ),
      )
      return mount(CitationConsentPanel, { attachTo: document.body })
    },
    shown: ['同意并开启'],
  },
]

const retryButtons = () => [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === '重试')

beforeEach(() => {
  failing = true
  fake = installFakeBridge({ load_config: () => defaultConfig, post_data_service: () => '' })
  installFakeVault(fake, { data_service_token: 'tok' })
  useAccountSnapshot().setAccount(null)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

describe.each(PANELS)('$name', (panel) => {
  it.each(FAULTS)('offers 重试 after $name, and the retry shows the data', async (fault) => {
    wrapper = panel.mount(fault)
    await flushPromises()
    const retries = retryButtons()
    expect(retries.length).toBeGreaterThan(0)
    for (const text of panel.shown) expect(document.body.textContent).not.toContain(text)

    failing = false
    for (const retry of retries) retry.click()
    await flushPromises()
    expect(retryButtons()).toEqual([])
    for (const text of panel.shown) expect(document.body.textContent).toContain(text)
  })
})
