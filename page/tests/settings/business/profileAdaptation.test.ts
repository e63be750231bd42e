import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { envelopeFailure, okJson, outcome } from '../support'
import type { ProfileAdaptationEntry } from '../../../src/settings/business/profileAdaptation'

let adaptation: typeof import('../../../src/settings/business/profileAdaptation')
let fake: FakeBridge

const entry = (patch: Partial<ProfileAdaptationEntry> = {}): ProfileAdaptationEntry => ({
  key: 'business_description',
  status: 'missing',
  source: '数控车床出口',
  source_sha256: 'a1',
  candidate_revision: 2,
  candidate_text: null,
  confirmed_text: null,
  previous_confirmed_text: null,
  review_text: null,
  direct_text: null,
  candidate_origin: null,
  confirmed_origin: null,
  candidate_prompt_version: null,
  confirmed_prompt_version: null,
  ...patch,
})
const list = (...entries: ProfileAdaptationEntry[]) => okJson({ target_language: 'en', entries })

beforeEach(async () => {
  vi.resetModules()
  fake = installFakeBridge()
  adaptation = await import('../../../src/settings/business/profileAdaptation')
})
afterEach(removeFakeBridge)

describe('restoring after a cancel', () => {
  const snapshot = { source_sha256: 'a1', candidate_revision: 2, candidate: null }

  it.each([
    [
      'the canceled run wrote a generated candidate',
      entry({
        candidate_revision: 3,
        candidate_text: 'We build lathes',
        candidate_origin: 'generated',
        candidate_prompt_version: 3,
      }),
      true,
    ],
    [
      'the user saved a manual candidate meanwhile',
      entry({ candidate_revision: 3, candidate_text: 'Mine', candidate_origin: 'manual' }),
      false,
    ],
    ['the run wrote nothing', entry(), false],
    [
      'more than one change since',
      entry({ candidate_revision: 4, candidate_text: 'x', candidate_origin: 'generated' }),
      false,
    ],
  ])('%s: restore %s', (_name, current, restore) => {
    expect(adaptation.needsRestore(snapshot, current)).toBe(restore)
  })
})

describe('labels', () => {
  it.each([
    ['brand_short', '海曙', '品牌名称'],
    ['business_description', '', '主营业务描述'],
    ['advantages:0', '交付快', '竞争优势 1'],
    ['product_line:6f1c', ' 数控车床 ', '产品线「数控车床」'],
    ['product_line:6f1c', ' ', '产品线「未命名产品线」'],
    ['tagline', 'x', '其他英文内容'],
  ])('%s shows as %s', (key, source, label) => {
    expect(adaptation.entryLabel({ key, source })).toBe(label)
  })

  it.each([
    ['ready', undefined, '已确认', '重新生成', false],
    ['ready', 'failed', '生成失败', '重新生成', true],
    ['missing', 'generating', '生成中…', '生成英文版本', false],
    ['stale', 'canceled', '已取消', '生成英文版本', true],
    ['ready_with_draft', 'idle', '已确认，另有新草稿', '重新生成', true],
    ['identity', undefined, '无需翻译', '生成英文版本', false],
  ] as const)('%s with run state %s: badge %s, button %s, edit %s', (status, run, badge, button, edit) => {
    expect(adaptation.badgeLabel(status, run)).toBe(badge)
    expect(adaptation.generateLabel(status)).toBe(button)
    expect(adaptation.editOffered(status, run)).toBe(edit)
  })
})

describe('useProfileAdaptation', () => {
  it('shows a list in another target language as a mismatch', async () => {
    fake.on('spawn_quon_mail_profile_adaptation_show', () => okJson({ target_language: 'de', entries: [] }))
    const a = adaptation.useProfileAdaptation()
    await a.load()
    expect(a.sectionError.value).toBe('英文开发信版本格式与桌面端不一致。')
    expect(a.visible.value).toBe(true)
    expect(a.summary.value).toBe('需要检查')
  })

  it('counts listed entries and leaves identity entries out', async () => {
    fake.on('spawn_quon_mail_profile_adaptation_show', () =>
      list(
        entry({ key: 'brand_short', status: 'identity' }),
        entry({ key: 'business_description', status: 'ready' }),
        entry({ key: 'advantages:0', status: 'stale' }),
        entry({ key: 'advantages:1', status: 'draft', candidate_text: 'Fast', candidate_origin: 'manual' }),
      ),
    )
    const a = adaptation.useProfileAdaptation()
    await a.load()
    expect(a.listed.value.map((e) => e.key)).toEqual(['business_description', 'advantages:0', 'advantages:1'])
    expect(a.summary.value).toBe('2 项待处理 · 1 项已确认')
    expect(a.editTexts['advantages:1']).toBe('Fast')
  })

  it('keeps the envelope of a failed generation for the repair button', async () => {
    fake.on('spawn_quon_mail_profile_adaptation_show', () => list(entry()))
    fake.on('spawn_quon_mail_profile_adaptation_generate', () =>
      envelopeFailure('llm_unconfigured', 'llm', '未配置 LLM：无法生成英文版本。请先运行 `quon config set llm`。'),
    )
    const a = adaptation.useProfileAdaptation()
    await a.load()
    await a.generateOne('business_description')
    expect(a.sectionError.value).toBe('未配置 LLM：无法生成英文版本。')
    expect(a.errors.business_description).toBe('未配置 LLM：无法生成英文版本。')
    expect(a.runStates.business_description).toBe('failed')
    expect(a.lastEnvelope.value?.error_code).toBe('llm_unconfigured')
  })

  describe('canceling a generation', () => {
    async function cancelWhile(written: ProfileAdaptationEntry) {
      let current = entry()
      let finish: (value: unknown) => void = () => {}
      fake.on('spawn_quon_mail_profile_adaptation_show', () => list(current))
      fake.on('spawn_quon_mail_profile_adaptation_generate', () => new Promise((resolve) => (finish = resolve)))
      fake.on('spawn_quon_mail_profile_adaptation_cancel', () => {
        current = written
        finish(outcome(null))
        return true
      })
      fake.on('spawn_quon_mail_profile_adaptation_restore', () => list(entry()))
      const a = adaptation.useProfileAdaptation()
      await a.load()
      const generating = a.generateOne('business_description')
      expect(a.runStates.business_description).toBe('generating')
      await a.cancel('business_description')
      await generating
      return a
    }

    it('puts back the snapshot when the canceled run had written its candidate', async () => {
      const a = await cancelWhile(
        entry({
          candidate_revision: 3,
          candidate_text: 'We build lathes',
          candidate_origin: 'generated',
          candidate_prompt_version: 3,
        }),
      )
      expect(fake.callsOf('spawn_quon_mail_profile_adaptation_restore')).toEqual([
        {
          field: 'business_description',
          snapshotJson: JSON.stringify({ source_sha256: 'a1', candidate: null }),
          expectedRevision: 3,
        },
      ])
      expect(a.runStates.business_description).toBe('canceled')
      expect(a.sectionError.value).toBe('')
    })

    it('leaves a manual candidate saved meanwhile alone', async () => {
      await cancelWhile(entry({ candidate_revision: 3, candidate_text: 'Mine', candidate_origin: 'manual' }))
      expect(fake.callsOf('spawn_quon_mail_profile_adaptation_restore')).toEqual([])
    })

    it('cancels every key of a generate-all with one operation', async () => {
      fake.on('spawn_quon_mail_profile_adaptation_show', () =>
        list(entry(), entry({ key: 'advantages:0', status: 'stale' })),
      )
      let finish: (value: unknown) => void = () => {}
      fake.on('spawn_quon_mail_profile_adaptation_generate', () => new Promise((resolve) => (finish = resolve)))
      fake.on('spawn_quon_mail_profile_adaptation_cancel', () => {
        finish(outcome(null))
        return true
      })
      const a = adaptation.useProfileAdaptation()
      await a.load()
      const generating = a.generateAll()
      expect(fake.callsOf('spawn_quon_mail_profile_adaptation_generate')[0]).toMatchObject({ all: true, fields: [] })
      await a.cancel('advantages:0')
      await generating
      expect(a.runStates.business_description).toBe('canceled')
      expect(a.runStates['advantages:0']).toBe('canceled')
    })
  })

  it('confirms an edited text at the revision its save answered', async () => {
    const draft = entry({
      status: 'draft',
      candidate_text: 'Draft',
      candidate_origin: 'generated',
      candidate_revision: 4,
    })
    fake.on('spawn_quon_mail_profile_adaptation_show', () => list(draft))
    fake.on('spawn_quon_mail_profile_adaptation_set', (args) =>
      okJson({ ...draft, candidate_text: args.text, candidate_origin: 'manual', candidate_revision: 5 }),
    )
    fake.on('spawn_quon_mail_profile_adaptation_confirm', () => okJson(draft))
    const a = adaptation.useProfileAdaptation()
    await a.load()
    a.editTexts.business_description = 'We build CNC lathes.'
    await a.confirm('business_description')
    expect(fake.callsOf('spawn_quon_mail_profile_adaptation_set')).toEqual([
      { field: 'business_description', text: 'We build CNC lathes.', expectedRevision: 4 },
    ])
    expect(fake.callsOf('spawn_quon_mail_profile_adaptation_confirm')).toEqual([
      { field: 'business_description', expectedRevision: 5 },
    ])
  })

  it('confirms nothing when the save answers an entry of another shape', async () => {
    const draft = entry({ status: 'draft', candidate_text: 'Draft', candidate_origin: 'generated' })
    fake.on('spawn_quon_mail_profile_adaptation_show', () => list(draft))
    fake.on('spawn_quon_mail_profile_adaptation_set', () => okJson({ key: 'business_description' }))
    const a = adaptation.useProfileAdaptation()
    await a.load()
    a.editTexts.business_description = 'Edited'
    await a.confirm('business_description')
    expect(a.sectionError.value).toBe('英文候选版本格式与桌面端不一致。')
    expect(fake.callsOf('spawn_quon_mail_profile_adaptation_confirm')).toEqual([])
  })

  it('shows the refusal of a stale revision and ignores a second action meanwhile', async () => {
    const draft = entry({ status: 'draft', candidate_text: 'Draft', candidate_origin: 'generated' })
    fake.on('spawn_quon_mail_profile_adaptation_show', () => list(draft))
    let refuse: (value: unknown) => void = () => {}
    fake.on('spawn_quon_mail_profile_adaptation_discard', () => new Promise((resolve) => (refuse = resolve)))
    const a = adaptation.useProfileAdaptation()
    await a.load()
    const discarding = a.discard('business_description')
    await a.saveCandidate('business_description')
    refuse(
      envelopeFailure(
        'stale',
        'adaptation',
        '英文候选已被其他操作更新（candidate_revision 期望 2，当前 3），请刷新后重试。',
      ),
    )
    await discarding
    expect(fake.callsOf('spawn_quon_mail_profile_adaptation_set')).toEqual([])
    expect(a.sectionError.value).toBe('英文候选已被其他操作更新（英文内容版本 期望 2，当前 3），请刷新后重试。')
  })
})
