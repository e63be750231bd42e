// The readers of the command-line program outside the settings panels (mail readiness, customer
// types, the role's steps, the upgrade check) tell a run that a signal ended in the runner's words,
// never by the program's partial progress line, and never show output that is not text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../fakeBridge'
import { envelopeFailure, outcome } from './support'
import type { CliRunOutcome } from '../../src/platform/records'
import { readMailReadiness } from '../../src/mail/enrol/enrollSetup'
import { readCustomerTypeChoices } from '../../src/leads/review/customerTypeChoices'
import { applyFailure } from '../../src/frame/start/installRole'
import { runUpgradeCheck } from '../../src/updates/upgradeCommands'

const ENDED = '命令行进程在执行中被终止（信号 9），命令未完成。'
const NOT_TEXT = '\uFFFD\uFFFD\u0000\uFFFD'

let fake: FakeBridge
beforeEach(() => {
  fake = installFakeBridge()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  removeFakeBridge()
  vi.restoreAllMocks()
})

// Each reader, given one failed run, answers the text it would show.
const READERS: Record<string, (run: CliRunOutcome) => Promise<string>> = {
  'mail readiness': async (run) => (await readMailReadiness(async () => ({ status: 'ok', data: run }))).error ?? '',
  'customer types': async (run) => {
    fake.on('spawn_quon_config_customer_types', () => run)
    const read = await readCustomerTypeChoices()
    return read.ok ? '' : read.error
  },
  'role steps': async (run) =>
    applyFailure({ role: 'controller', mode: 'ensure', steps: [{ argv: ['serve', 'start'], outcome: run }] })
      ?.message ?? '',
  'upgrade check': async (run) => {
    fake.on('spawn_quon_upgrade_check', () => run)
    const result = await runUpgradeCheck(null)
    return result.ok ? '' : result.detail
  },
}

describe.each(Object.entries(READERS))('%s', (_name, read) => {
  it('says a signal ended the run instead of showing its progress line', async () => {
    const text = await read(outcome(137, '', 'working…\n'))
    expect(text).toBe(ENDED)
  })

  it('never shows output that is not text', async () => {
    const text = await read(outcome(1, NOT_TEXT, NOT_TEXT))
    expect(text).not.toContain(NOT_TEXT[0])
    expect(text).not.toContain(NOT_TEXT[2])
  })
})

// The 改业态 picker and the enrolment's readiness line show what a failed --json run says, as the
// settings do: the envelope's message, or the reader's own sentence when it has none.
describe('an error envelope', () => {
  it.each([
    [
      'customer types',
      'its message',
      envelopeFailure('profile_unavailable', 'cli', 'Profile 不可用'),
      'Profile 不可用',
    ],
    ['customer types', 'the fallback', envelopeFailure('internal', 'cli'), '未能读取目标客户类型候选。'],
    [
      'mail readiness',
      'its message',
      envelopeFailure('mail_settings_unreadable', 'cli', '发件配置损坏'),
      '发件配置损坏',
    ],
    ['mail readiness', 'the fallback', envelopeFailure('internal', 'cli'), '发件配置读取失败。'],
  ])('read by %s shows %s', async (reader, _what, run, shown) => {
    expect(await READERS[reader]!(run)).toBe(shown)
  })
})
