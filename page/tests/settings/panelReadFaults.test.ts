// The reads of the model, credentials and business-profile panels when the command-line program
// fails mid-command: a signal ends it, the runner cuts its endless output, or what it writes is not
// text. Each panel says what happened in its own words (never the program's partial progress line
// or raw replacement characters) and offers "重试", which then shows the data.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../fakeBridge'
import { okJson, outcome } from './support'

const ENDED = '命令行进程在执行中被终止（信号 9），命令未完成。'
const CUT = '命令输出超出上限，已被截断（进程已被中止）。'

const FAULTS = {
  'a signal mid-command': outcome(137, '', 'working…\n'),
  'an endless output cut at the cap': { ...outcome(null, 'y\n'.repeat(1000), ''), outputCut: true },
  'standard error that is not text': outcome(1, '', '\uFFFD\uFFFD\u0000\uFFFD'),
}
type Fault = keyof typeof FAULTS

const llmStatus = {
  local: {
    configured: true,
    api_key_masked: 'sk-****7c1e',
    base_url: null,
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
}
const profile = {
  company_name_zh: '宁波海曙精工机械有限公司',
  company_name_en: 'Ningbo Haishu Precision Machinery Co., Ltd.',
  brand_short: '海曙精工',
  business_description: '数控车床',
  advantages: [],
  product_lines: [],
  target_regions: ['越南'],
  target_customer_types: ['distributor'],
}

// Every command the panels read at creation, answered well.
const GOOD: Record<string, () => unknown> = {
  spawn_quon_llm_status: () => okJson(llmStatus),
  spawn_quon_config_llm_options: () => okJson({ providers: ['deepseek', 'kimi'], plans: ['payg'] }),
  spawn_quon_mail_settings: () =>
    okJson({
      sender_address: 'No. 8 Haishu Road',
      domains: ['mail.haishu.com'],
      sender_ready: true,
      domain_ready: true,
    }),
  spawn_quon_config_regions: () => okJson(['越南']),
  spawn_quon_config_customer_types: () => okJson([{ value: 'distributor', label: '经销商', group: 'buyer' }]),
  spawn_quon_config_get_business: () => okJson(profile),
  spawn_quon_mail_profile_adaptation_show: () => okJson({ target_language: 'en', entries: [] }),
}

interface ReadCase {
  name: string
  load: () => Promise<{ default: Component }>
  command: string
  /** Where the failure shows; its "重试" is inside or right after it. */
  failure: string
  /** The panel's own text for output that is not text. */
  ownText: string
  /** What the panel shows once the retry has read the data. */
  shown: string
}

const READS: ReadCase[] = [
  {
    name: 'the language model status',
    load: () => import('../../src/settings/LlmPanel.vue'),
    command: 'spawn_quon_llm_status',
    failure: '.settings-error',
    ownText: '命令执行失败。',
    shown: '已配置 · DeepSeek / 按量付费 / deepseek-chat',
  },
  {
    name: 'the language model choices',
    load: () => import('../../src/settings/LlmPanel.vue'),
    command: 'spawn_quon_config_llm_options',
    failure: '.settings-note',
    ownText: '候选清单读取失败。',
    shown: '服务商 / 计费模式 / 模型的候选值由命令给出',
  },
  {
    name: 'the mail settings',
    load: () => import('../../src/settings/CredentialsPanel.vue'),
    command: 'spawn_quon_mail_settings',
    failure: '.settings-error',
    ownText: '发件配置读取失败',
    shown: '发件域：mail.haishu.com',
  },
  {
    name: 'the business profile',
    load: () => import('../../src/settings/business/BusinessPanel.vue'),
    command: 'spawn_quon_config_get_business',
    failure: '.business-notice',
    ownText: '未能读到既有业务画像。',
    shown: '资料状态：已填写',
  },
]

const EXPECTED: Record<Fault, (read: ReadCase) => string> = {
  'a signal mid-command': () => ENDED,
  'an endless output cut at the cap': () => CUT,
  'standard error that is not text': (read) => read.ownText,
}

let fake: FakeBridge
let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.resetModules()
  localStorage.clear()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  fake = installFakeBridge(GOOD)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
  vi.restoreAllMocks()
})

const retry = (w: VueWrapper) => w.findAll('button').find((b) => b.text() === '重试')

describe.each(READS)('$name', (read) => {
  it.each(Object.keys(FAULTS) as Fault[])('after %s shows why and retries', async (fault) => {
    fake.on(read.command, () => FAULTS[fault])
    const component = (await read.load()).default
    wrapper = mount(component, { attachTo: document.body })
    await flushPromises()

    const text = wrapper.findAll(read.failure).map((f) => f.text())
    expect(text.join('\n')).toContain(EXPECTED[fault](read))
    for (const raw of ['working…', '\uFFFD', '\u0000']) expect(wrapper.text()).not.toContain(raw)
    expect(wrapper.text()).not.toContain(read.shown)

    fake.on(read.command, GOOD[read.command]!)
    await retry(wrapper)!.trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain(read.shown)
    expect(retry(wrapper)).toBeUndefined()
  })
})
