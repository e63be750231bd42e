import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { DataViewError, UnreadableAnswerError } from '../../../src/platform/dataViewError'
import {
  LONG_RUNNING_NOTICE,
  SESSION_GONE,
  useEnrollFlow,
  type EnrollFlowOptions,
  type EnrollServices,
} from '../../../src/mail/enrol/useEnrollFlow'
import { productPlanLoader } from '../../../src/mail/enrol/enrollSetup'
import { deferred } from '../../lists/support'
import { sequenceCopy } from '../../../src/mail/mailVocabulary'
import type { EnrollResult, PreviewResult, ProductLinePlan } from '../../../src/mail/mailRecords'
import type { PreviewOverride, StartPreviewOptions } from '../../../src/mail/mailClient'

const plan: ProductLinePlan = {
  product_lines: [
    { product_line_id: 'p1', name: '数控车床' },
    { product_line_id: 'p2', name: '立式加工中心' },
    { product_line_id: 'p3', name: '光纤激光切割机' },
  ],
  groups: [group('数控车床', ['t1'], ['c1'], 'p1'), group('立式加工中心', ['t2'], ['c2'], 'p2')],
  unknown_lead_count: 0,
  ready: true,
}

function group(source: string, taskIds: string[], leadIds: string[], line: string | null) {
  return {
    source_product: source,
    task_ids: taskIds,
    lead_ids: leadIds,
    lead_count: leadIds.length,
    product_line_id: line,
    product_line_name: line,
    resolution: line ? ('task' as const) : ('unresolved' as const),
    reason: null,
  }
}

function message(lead: string, step: number, subject = `S ${lead}/${step}`, body = `B ${lead}/${step}`) {
  return {
    lead_id: lead,
    company_id: lead,
    company_name: `Co ${lead}`,
    step,
    subject,
    body,
    footer: 'footer',
    product_line_id: 'p1',
    product_line_name: '数控车床',
    ai_snippet: 'snippet',
    target_language: 'en' as const,
  }
}

function completed(token: string, messages = [message('c1', 1), message('c1', 2), message('c2', 1)], revision = 0) {
  return {
    preview_token: token,
    status: 'completed',
    sequence_id: 'standard-4step',
    payload_revision: revision,
    expires_at: null,
    allow_recontact: false,
    sequence_name: '',
    llm_configured: true,
    ai_generated: 2,
    quota: { today_sent: 0, daily_cap: 50, warmup_cap: 30 },
    excluded: {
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
    },
    excluded_leads: {
      needs_review: [],
      no_email: [],
      contacted: [],
      recontactable: [],
      suppressed: [],
      rejected: [],
      ignored: [],
      bounced: [],
      other: [],
      unknown: [],
    },
    messages,
    compliance_warnings: [],
    footer: 'footer',
  } as PreviewResult
}

const running = (token: string) => ({ ...completed(token), status: 'running', messages: [] }) as PreviewResult

/** A data service whose preview answers are scripted per token: `reads` running answers, then `final`. */
function scriptedServices() {
  let tokens = 0
  const starts: StartPreviewOptions[] = []
  const reads: { token: string; at: number }[] = []
  const script = { reads: 2, final: (token: string): PreviewResult | Error => completed(token) }
  const services: EnrollServices = {
    startPreview: vi.fn(async (options: StartPreviewOptions) => {
      starts.push(options)
      tokens += 1
      return { preview_token: `tok${tokens}` }
    }),
    previewState: vi.fn(async (token: string) => {
      reads.push({ token, at: Date.now() })
      const n = reads.filter((r) => r.token === token).length
      if (n <= script.reads) return running(token)
      const final = script.final(token)
      if (final instanceof Error) throw final
      return final
    }),
    savePreviewEdits: vi.fn(async (_token: string, overrides: PreviewOverride[], revision: number) => ({
      updated: overrides.length,
      payload_revision: revision + 1,
      messages: overrides.map((o) => ({
        lead_id: o.lead_id,
        step: o.step,
        subject: o.subject ?? '',
        body: o.body ?? '',
        footer: 'footer',
      })),
    })),
    enroll: vi.fn(async (token: string) => ({
      preview_token: token,
      sequence_id: 'standard-4step',
      enrolled: 2,
      first_batch_sent: 2,
      queued: 0,
      skipped: 0,
      failed: 0,
      blocked: 0,
    })),
    productLinePlan: vi.fn(async () => plan),
    saveTaskProductLines: vi.fn(async (taskIds: string[], id: string) => ({
      task_ids: taskIds,
      product_line_id: id,
      product_line_name: id,
    })),
  }
  return { services, starts, reads, script }
}

const preset = {
  sequence_id: 'standard-4step',
  name: 'standard',
  step_intervals: [0, 3, 7, 14],
  step_templates: ['a', 'b', 'c', 'd'],
}

function configuredFlow(leadIds = ['c1', 'c2'], options: EnrollFlowOptions = {}) {
  const world = scriptedServices()
  const scope = effectScope()
  const clipboard = { writeText: vi.fn(async () => undefined) }
  const flow = scope.run(() => useEnrollFlow(leadIds, world.services, { clipboard, ...options }))!
  flow.chooseSequence('standard-4step', sequenceCopy(preset))
  flow.setPlan(plan)
  flow.setProductLoading(false)
  return { flow, scope, clipboard, ...world }
}

type Flow = ReturnType<typeof configuredFlow>

/** Starts a preview and lets the polls run until it has settled. */
async function generate(flow: Flow['flow']) {
  const started = await flow.start()
  await vi.advanceTimersByTimeAsync(10_000)
  return started
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('starting a preview', () => {
  it.each([
    ['an empty basket', (f: Flow) => f.flow.reset(), 'empty-basket'],
    [
      'no sequence chosen',
      (f: Flow) => {
        const fresh = useEnrollFlow(['c1'], f.services)
        Object.assign(f, { flow: fresh })
      },
      'no-sequence',
    ],
    [
      'a product error, even with every group resolved',
      (f: Flow) => f.flow.setProductError('业务画像缺少：产品线'),
      'product-unavailable',
    ],
    ['a plan not ready', (f: Flow) => f.flow.setPlan({ ...plan, ready: false }), 'unresolved-product'],
  ])('refuses with %s', async (_name, arrange, reason) => {
    const f = configuredFlow()
    arrange(f)
    expect(await f.flow.start()).toEqual({ ok: false, reason })
    expect(f.services.startPreview).not.toHaveBeenCalled()
  })

  it('refuses without a plan', async () => {
    const world = scriptedServices()
    const flow = useEnrollFlow(['c1'], world.services)
    flow.chooseSequence('standard-4step', sequenceCopy(preset))
    expect(await flow.start()).toEqual({ ok: false, reason: 'no-plan' })
  })

  it('sends each source task with its product line, a session choice winning over the plan', async () => {
    const { flow, starts } = configuredFlow()
    flow.setGroupProductLine(plan.groups[1]!, 'p3')
    flow.setGroupProductLine(plan.groups[0]!, 'not-a-line')
    await flow.start()
    expect(starts[0]).toMatchObject({
      leadIds: ['c1', 'c2'],
      sequenceId: 'standard-4step',
      productLineByTaskId: { t1: 'p1', t2: 'p3' },
      allowRecontact: false,
      allowRoleAddress: false,
    })
    expect(starts[0]!.reuseFromToken).toBeUndefined()
  })

  it.each([
    ['the same settings', 'tok1', () => undefined],
    ['re-contact switched on', undefined, (f: Flow) => f.flow.setAllowRecontact(true)],
    ['role addresses switched on', undefined, (f: Flow) => f.flow.setAllowRoleAddress(true)],
    ['another product line for a source', undefined, (f: Flow) => f.flow.setGroupProductLine(plan.groups[0]!, 'p3')],
    [
      'another sequence',
      undefined,
      (f: Flow) =>
        f.flow.chooseSequence('aggressive-7step', sequenceCopy({ ...preset, sequence_id: 'aggressive-7step' })),
    ],
  ])('after a completed preview, starting again with %s reuses %s', async (_name, reused, change) => {
    const f = configuredFlow()
    await generate(f.flow)
    change(f)
    await f.flow.start()
    expect(f.starts[1]!.reuseFromToken).toBe(reused)
  })

  it('clears the sessions choices when a new plan comes, unless asked to keep the still valid ones', () => {
    const { flow } = configuredFlow()
    flow.setGroupProductLine(plan.groups[0]!, 'p2')
    flow.setGroupProductLine(plan.groups[1]!, 'p3')
    flow.setPlan({ ...plan, product_lines: plan.product_lines.slice(0, 2) }, { resetSessionOverrides: false })
    expect([...flow.sessionOverrides.value]).toEqual([['t1', 'p2']])
    flow.setPlan(plan)
    expect(flow.sessionOverrides.value.size).toBe(0)
  })

  it('saves a product line only for a source that has tasks', async () => {
    const { flow, services } = configuredFlow()
    expect(await flow.saveManualProductLine(group('x', [], ['c9'], null), 'p1')).toEqual({
      ok: false,
      error: '该来源缺少任务 ID，无法保存产品线匹配。',
    })
    expect(await flow.saveManualProductLine(group('x', ['t9'], ['c9'], null), 'p1')).toEqual({ ok: true })
    expect(services.saveTaskProductLines).toHaveBeenCalledWith(['t9'], 'p1')
  })
})

describe('polling the preview', () => {
  it('reads every 1.6 s until the preview completes, counting the seconds, then is ready on step 2', async () => {
    const { flow, reads } = configuredFlow()
    expect(await flow.start()).toEqual({ ok: true })
    expect([flow.phase.value, flow.step.value]).toEqual(['previewing', 2])
    await vi.advanceTimersByTimeAsync(3_200)
    expect(reads.map((r) => r.at - reads[0]!.at)).toEqual([0, 1_600, 3_200])
    expect(flow.elapsedSeconds.value).toBe(3)
    expect([flow.phase.value, flow.step.value]).toEqual(['ready', 2])
    expect(flow.result.value?.messages).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(reads).toHaveLength(3)
    expect(flow.elapsedSeconds.value).toBe(3)
  })

  it('slows to every 30 s after five minutes, with the notice, and stops counting', async () => {
    const { flow, reads, script } = configuredFlow()
    script.reads = Number.POSITIVE_INFINITY
    await flow.start()
    await vi.advanceTimersByTimeAsync(300_000)
    expect(flow.pollNotice.value).toBeNull()
    expect(reads.at(-1)!.at - reads.at(-2)!.at).toBe(1_600)
    await vi.advanceTimersByTimeAsync(1_600)
    expect(flow.pollNotice.value).toBe(LONG_RUNNING_NOTICE)
    const counted = flow.elapsedSeconds.value
    await vi.advanceTimersByTimeAsync(90_000)
    const gaps = reads.slice(-3).map((r, i, all) => (i === 0 ? 0 : r.at - all[i - 1]!.at))
    expect(gaps).toEqual([0, 30_000, 30_000])
    expect(flow.elapsedSeconds.value).toBe(counted)
    expect(flow.phase.value).toBe('previewing')
  })

  it('keeps its pace when the wall clock is set forward: the five minutes are time that passed', async () => {
    const { flow, reads, script } = configuredFlow()
    script.reads = Number.POSITIVE_INFINITY
    await flow.start()
    vi.setSystemTime(Date.now() + 20 * 60_000)
    await vi.advanceTimersByTimeAsync(3_200)
    expect(flow.pollNotice.value).toBeNull()
    expect(reads.at(-1)!.at - reads.at(-2)!.at).toBe(1_600)
  })

  it.each([
    [
      'a failed preview with a problem',
      () => ({
        ...running('x'),
        status: 'failed',
        error: '英文版本未就绪',
        error_code: 'e',
        error_source: 'lead',
        lead_id: 'c1',
      }),
      '英文版本未就绪',
      { error_code: 'e', error_source: 'lead', lead_id: 'c1' },
    ],
    [
      'a failed preview without detail',
      () => ({ ...running('x'), status: 'failed', error_code: 'e' }),
      '渲染失败（无详情）',
      null,
    ],
    [
      'a session the service no longer knows',
      () => new DataViewError('not-found', false, 'preview session not found'),
      SESSION_GONE,
      null,
    ],
    [
      'an unreachable service',
      () => new DataViewError('upstream', false, 'boom', { error_code: 'x', error_source: 'y' }),
      '[upstream] boom',
      { error_code: 'x', error_source: 'y' },
    ],
  ])('ends in "failed" for %s', async (_name, final, text, problem) => {
    const { flow, script } = configuredFlow()
    script.final = final as () => PreviewResult | Error
    await generate(flow)
    expect([flow.phase.value, flow.step.value, flow.pollError.value]).toEqual(['failed', 2, text])
    expect(flow.errorProblem.value).toEqual(problem)
    expect(flow.result.value).toBeNull()
  })

  it('drops a preview that was left for the configuration while it rendered', async () => {
    const { flow, reads } = configuredFlow()
    await flow.start()
    await vi.advanceTimersByTimeAsync(1_600)
    flow.backToConfig()
    await vi.advanceTimersByTimeAsync(10_000)
    expect([flow.phase.value, flow.step.value, flow.result.value]).toEqual(['config', 1, null])
    expect(reads).toHaveLength(2)
  })

  it('drops a start answered after the user went back', async () => {
    const { flow, services } = configuredFlow()
    let answer!: (v: { preview_token: string }) => void
    vi.mocked(services.startPreview).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const pending = flow.start()
    flow.backToConfig()
    answer({ preview_token: 'late' })
    expect(await pending).toEqual({ ok: false, reason: 'cancelled' })
    expect([flow.phase.value, flow.previewToken.value]).toEqual(['config', null])
  })

  it('stops every poll and tick once disposed, and when its scope ends', async () => {
    for (const end of ['dispose', 'scope'] as const) {
      const { flow, reads, scope, script } = configuredFlow()
      script.reads = Number.POSITIVE_INFINITY
      await flow.start()
      await vi.advanceTimersByTimeAsync(1_600)
      if (end === 'dispose') flow.dispose()
      else scope.stop()
      const seen = reads.length
      await vi.advanceTimersByTimeAsync(600_000)
      expect(reads).toHaveLength(seen)
      expect(flow.elapsedSeconds.value).toBe(1)
      expect(vi.getTimerCount()).toBe(0)
    }
  })
})

describe('drafts and review marks', () => {
  it('tells unsaved from saved edits by the messages the service holds now', async () => {
    const { flow, services } = configuredFlow()
    await generate(flow)
    flow.editMessage('c1', 1, { subject: 'changed' })
    expect(flow.drafts.value.get('c1:1')).toMatchObject({ dirty: true, saved: false })
    flow.editMessage('c1', 1, { subject: 'S c1/1' })
    expect(flow.drafts.value.get('c1:1')).toMatchObject({ dirty: false, saved: false })
    expect(flow.draftCount.value).toBe(0)
    flow.editMessage('c1', 2, { body: 'my own words' })
    expect(await flow.saveDrafts()).toEqual({ ok: true })
    expect(services.savePreviewEdits).toHaveBeenCalledWith(
      'tok1',
      [{ lead_id: 'c1', step: 2, subject: 'S c1/2', body: 'my own words' }],
      0,
    )
    expect(flow.drafts.value.get('c1:2')).toMatchObject({ dirty: false, saved: true })
    expect([flow.draftCount.value, flow.result.value?.payload_revision]).toEqual([1, 1])
    flow.restoreMessage('c1', 2)
    expect(flow.drafts.value.get('c1:2')).toMatchObject({ body: 'B c1/2', dirty: true, saved: false })
    flow.editMessage('zz', 1, { body: 'ignored' })
    expect(flow.drafts.value.has('zz:1')).toBe(false)
  })

  it('keeps hand edits through a regeneration and never shows a saved one as unsaved', async () => {
    const { flow, script } = configuredFlow()
    await generate(flow)
    flow.editMessage('c1', 1, { body: 'kept' })
    await flow.saveDrafts()
    // The reused session renders again with the saved text.
    script.final = (token) =>
      completed(token, [message('c1', 1, 'S c1/1', 'kept'), message('c1', 2), message('c2', 1)], 1)
    await flow.start()
    expect(flow.draftNotice.value).toBe('已保留 1 处手填修改；请在本次预览中复核后再确认。')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(flow.drafts.value.get('c1:1')).toMatchObject({ body: 'kept', dirty: false })
    // A new rendering for another product line does not hold the edit: it is unsaved again, not lost.
    script.final = (token) => completed(token)
    flow.setGroupProductLine(plan.groups[0]!, 'p3')
    await generate(flow)
    expect(flow.drafts.value.get('c1:1')).toMatchObject({ body: 'kept', dirty: true, saved: false })
    expect(flow.draftCount.value).toBe(1)
  })

  it('counts review marks of messages that exist, and an edit takes the mark away', async () => {
    const { flow } = configuredFlow()
    await generate(flow)
    flow.markReviewed('c1', 1)
    flow.markReviewed('nobody', 1)
    expect([flow.reviewedCount.value, flow.unreviewedCount.value]).toEqual([1, 2])
    flow.editMessage('c1', 1, { body: 'x' })
    expect(flow.reviewedCount.value).toBe(0)
    flow.markGroupReviewed('c1')
    expect(flow.reviewedCount.value).toBe(2)
    flow.markReviewed('c1', 2, false)
    flow.markAllReviewed()
    expect([flow.reviewedCount.value, flow.unreviewedCount.value]).toEqual([3, 0])
  })

  it('keeps the drafts and says the session expired when a save finds it gone', async () => {
    const { flow, services } = configuredFlow()
    await generate(flow)
    flow.editMessage('c2', 1, { body: 'mine' })
    vi.mocked(services.savePreviewEdits).mockRejectedValueOnce(new DataViewError('not-found', false, 'preview expired'))
    const saved = await flow.saveDrafts()
    expect(saved).toEqual({ ok: false, error: '草稿保存失败：[not-found] preview expired' })
    expect(flow.draftNotice.value).toBe('预览会话已过期。本地草稿仍保留；重新生成后请逐封复核再确认。')
    expect(flow.drafts.value.get('c2:1')).toMatchObject({ body: 'mine', dirty: true })
  })

  it('copies the draft body, else the held one, and reports a refused clipboard', async () => {
    const { flow, clipboard } = configuredFlow()
    await generate(flow)
    flow.editMessage('c1', 1, { body: 'draft body' })
    expect(await flow.copyMessage('c1', 1)).toBe(true)
    expect(await flow.copyMessage('c2', 1)).toBe(true)
    expect(clipboard.writeText.mock.calls).toEqual([['draft body'], ['B c2/1']])
    clipboard.writeText.mockRejectedValueOnce(new Error('denied'))
    expect(await flow.copyMessage('c2', 1)).toBe(false)
    expect(flow.draftError.value).toBe('复制正文失败：denied')
  })
})

describe('regenerating over a shown preview', () => {
  it('keeps the old preview when the start fails and stops reusing it', async () => {
    const { flow, services, starts } = configuredFlow()
    await generate(flow)
    vi.mocked(services.startPreview).mockRejectedValueOnce(new Error('busy'))
    expect(await flow.start()).toEqual({ ok: false, reason: 'start-failed' })
    expect(flow.phase.value).toBe('ready')
    expect(flow.result.value?.preview_token).toBe('tok1')
    expect(flow.draftError.value).toBe(
      '重新生成失败，仍保留上一次预览与草稿：busy 已停止复用旧预览；再次生成会重新渲染完整预览。',
    )
    await flow.start()
    expect(starts.at(-1)!.reuseFromToken).toBeUndefined()
  })

  it('fails outright when there was no preview yet', async () => {
    const { flow, services } = configuredFlow()
    vi.mocked(services.startPreview).mockRejectedValueOnce(
      new DataViewError('upstream', false, 'no sender', { error_code: 'c', error_source: 'mail' }),
    )
    expect(await flow.start()).toEqual({ ok: false, reason: 'start-failed' })
    expect([flow.phase.value, flow.pollError.value]).toEqual(['failed', '[upstream] no sender'])
    expect(flow.errorProblem.value).toEqual({ error_code: 'c', error_source: 'mail' })
  })
})

const enrolledAnswer = (enrolled: number, skipped = 0): EnrollResult => ({
  preview_token: 'tok1',
  sequence_id: 'standard-4step',
  enrolled,
  first_batch_sent: enrolled,
  queued: 0,
  skipped,
  failed: 0,
  blocked: 0,
})

describe('confirming', () => {
  async function reviewedFlow(options: EnrollFlowOptions = {}) {
    const f = configuredFlow(['c1', 'c2'], options)
    await generate(f.flow)
    f.flow.markAllReviewed()
    f.flow.toConfirm()
    return f
  }

  it('refuses before a preview and while messages are unreviewed', async () => {
    const f = configuredFlow()
    expect(await f.flow.confirm()).toEqual({ ok: false, error: '预览未就绪——请回到生成页确认' })
    await generate(f.flow)
    f.flow.markReviewed('c1', 1)
    expect(await f.flow.confirm()).toEqual({ ok: false, error: '还有 2 封邮件未标记审核，请逐封核对后再确认。' })
    expect(f.services.enroll).not.toHaveBeenCalled()
  })

  it('saves the edits first and enrols the revision they made', async () => {
    const f = await reviewedFlow()
    f.flow.editMessage('c2', 1, { body: 'final words' })
    f.flow.markAllReviewed()
    expect(await f.flow.confirm()).toEqual({ ok: true })
    expect(f.services.enroll).toHaveBeenCalledWith('tok1', 1)
    expect([f.flow.phase.value, f.flow.step.value, f.flow.enrollResult.value?.enrolled]).toEqual(['done', 3, 2])
  })

  it('goes back to checking when the edits cannot be saved', async () => {
    const f = await reviewedFlow()
    f.flow.editMessage('c2', 1, { body: '中文' })
    f.flow.markAllReviewed()
    vi.mocked(f.services.savePreviewEdits).mockRejectedValueOnce(
      new DataViewError('upstream', false, 'language', {
        error_code: 'language_violation',
        error_source: 'message',
        lead_id: 'c2',
        step: 1,
      }),
    )
    const answer = await f.flow.confirm()
    expect(answer).toEqual({ ok: false, error: '草稿保存失败：[upstream] language' })
    expect([f.flow.phase.value, f.flow.step.value]).toEqual(['ready', 2])
    expect(f.flow.errorProblem.value).toMatchObject({ lead_id: 'c2', step: 1 })
    expect(f.services.enroll).not.toHaveBeenCalled()
  })

  it('stays on the confirm step with the error when enrolment fails', async () => {
    const f = await reviewedFlow()
    vi.mocked(f.services.enroll).mockRejectedValueOnce(new DataViewError('upstream', false, 'quota'))
    expect(await f.flow.confirm()).toEqual({ ok: false, error: '[upstream] quota' })
    expect([f.flow.phase.value, f.flow.step.value, f.flow.enrollError.value]).toEqual(['ready', 3, '[upstream] quota'])
    f.flow.backToCheck()
    expect([f.flow.phase.value, f.flow.step.value]).toEqual(['ready', 2])
  })

  it.each([
    ['without a body', null],
    ['without the new revision', { updated: 1, messages: [] }],
  ])(
    'reads the preview back after a save answered %s, and enrols the revision the service holds',
    async (_n, answer) => {
      const f = await reviewedFlow()
      f.flow.editMessage('c2', 1, { subject: 'New subject' })
      f.flow.markAllReviewed()
      vi.mocked(f.services.savePreviewEdits).mockResolvedValueOnce(answer)
      f.script.final = (token) =>
        completed(token, [message('c1', 1), message('c1', 2), message('c2', 1, 'New subject')], 1)
      expect(await f.flow.confirm()).toEqual({ ok: true })
      expect(f.services.enroll).toHaveBeenCalledWith('tok1', 1)
      expect(f.flow.drafts.value.get('c2:1')).toMatchObject({ dirty: false, saved: true })
    },
  )

  it('stops before enrolling when the preview cannot be read back after a save', async () => {
    const f = await reviewedFlow()
    f.flow.editMessage('c2', 1, { body: 'mine' })
    f.flow.markAllReviewed()
    vi.mocked(f.services.savePreviewEdits).mockResolvedValueOnce(null)
    f.script.final = () => new DataViewError('unreachable', true, 'connection reset')
    expect(await f.flow.confirm()).toEqual({
      ok: false,
      error: '草稿已保存，但未能重新读取预览：[unreachable] connection reset',
    })
    expect([f.flow.phase.value, f.flow.step.value]).toEqual(['ready', 2])
    expect(f.services.enroll).not.toHaveBeenCalled()
  })

  it('offers to read the preview again after a stale revision, and enrols what was checked after it', async () => {
    const f = await reviewedFlow()
    f.flow.editMessage('c2', 1, { body: 'mine' })
    f.flow.markAllReviewed()
    vi.mocked(f.services.savePreviewEdits).mockRejectedValueOnce(
      new DataViewError('upstream', false, 'payload_revision 0 is not the current 2', {
        error_code: 'revision_conflict',
        error_source: 'preview',
      }),
    )
    expect((await f.flow.confirm()).ok).toBe(false)
    expect([f.flow.step.value, f.flow.staleRevision.value]).toEqual([2, true])
    // Another message changed on the service meanwhile: it has to be checked again; the edit stays.
    f.script.final = (token) =>
      completed(token, [message('c1', 1), message('c1', 2, 'S c1/2', 'changed elsewhere'), message('c2', 1)], 2)
    expect(await f.flow.reloadPreview()).toEqual({ ok: true })
    expect([f.flow.staleRevision.value, f.flow.unreviewedCount.value]).toEqual([false, 1])
    expect(f.flow.drafts.value.get('c2:1')).toMatchObject({ body: 'mine', dirty: true })
    f.flow.markReviewed('c1', 2)
    f.flow.toConfirm()
    expect(await f.flow.confirm()).toEqual({ ok: true })
    expect(f.services.savePreviewEdits).toHaveBeenLastCalledWith(
      'tok1',
      [{ lead_id: 'c2', step: 1, subject: 'S c2/1', body: 'mine' }],
      2,
    )
    expect(f.services.enroll).toHaveBeenCalledWith('tok1', 3)
  })

  it('sends one enrolment per preview, however often it is confirmed', async () => {
    const f = await reviewedFlow()
    const answer = deferred<EnrollResult>()
    vi.mocked(f.services.enroll).mockReturnValueOnce(answer.promise)
    const first = f.flow.confirm()
    const second = f.flow.confirm()
    f.flow.backToCheck()
    f.flow.backToConfig()
    await vi.advanceTimersByTimeAsync(0)
    expect([f.flow.phase.value, f.flow.step.value]).toEqual(['enrolling', 3])
    answer.resolve(enrolledAnswer(2))
    expect(await first).toEqual({ ok: true })
    expect(await second).toEqual({ ok: false, error: '正在提交入列，请稍候。' })
    expect((await f.flow.confirm()).ok).toBe(false)
    expect(f.services.enroll).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a dropped connection', 'unknown', new DataViewError('unreachable', true, 'connection reset by peer')],
    ['a success answer that is not JSON', 'unknown', new UnreadableAnswerError('upstream', true, '响应非 JSON')],
    ['a success answer of another shape', 'unknown', new Error('mail/enroll 数据结构不匹配: enrolled')],
    ['a refusal', 'refused', new DataViewError('upstream', false, 'insufficient credits')],
  ])('after %s the result is %s; only a refusal lets the same preview be confirmed again', async (_n, kind, error) => {
    const f = await reviewedFlow()
    vi.mocked(f.services.enroll).mockRejectedValueOnce(error)
    await f.flow.confirm()
    expect([f.flow.phase.value, f.flow.step.value]).toEqual(['ready', 3])
    expect([f.flow.enrollUnknown.value, f.flow.enrollSpent.value]).toEqual([kind === 'unknown', kind === 'unknown'])
    expect(f.flow.enrollError.value).toBe(kind === 'unknown' ? null : '[upstream] insufficient credits')
    await f.flow.confirm()
    expect(f.services.enroll).toHaveBeenCalledTimes(kind === 'unknown' ? 1 : 2)
  })

  it('starts no enrolment once disposed while the edits were being saved', async () => {
    const settled = vi.fn()
    const f = await reviewedFlow({ onSettledAfterDispose: settled })
    f.flow.editMessage('c2', 1, { body: 'mine' })
    f.flow.markAllReviewed()
    const save = deferred<null>()
    vi.mocked(f.services.savePreviewEdits).mockReturnValueOnce(save.promise)
    const confirmed = f.flow.confirm()
    f.flow.dispose()
    save.resolve(null)
    await confirmed
    expect(f.services.enroll).not.toHaveBeenCalled()
    expect(settled).toHaveBeenCalledWith({ kind: 'not-sent' })
  })

  it.each([
    ['answered', () => Promise.resolve(enrolledAnswer(2)), { kind: 'done', result: enrolledAnswer(2) }, true],
    ['cut off', () => Promise.reject(new DataViewError('unreachable', true, 'reset')), { kind: 'unknown' }, false],
    [
      'refused',
      () => Promise.reject(new DataViewError('upstream', false, 'quota')),
      { kind: 'failed', error: '[upstream] quota' },
      false,
    ],
  ])('still reports an enrolment %s after the flow was disposed', async (_n, answer, outcome, enrolled) => {
    const onEnrolled = vi.fn()
    const onSettledAfterDispose = vi.fn()
    const f = await reviewedFlow({ onEnrolled, onSettledAfterDispose })
    const sent = deferred<void>()
    vi.mocked(f.services.enroll).mockImplementationOnce(() => sent.promise.then(answer))
    const confirmed = f.flow.confirm()
    await vi.advanceTimersByTimeAsync(0)
    expect(f.services.enroll).toHaveBeenCalledTimes(1)
    f.flow.dispose()
    sent.resolve()
    await confirmed
    expect(onSettledAfterDispose).toHaveBeenCalledWith(outcome)
    expect(onEnrolled.mock.calls).toEqual(enrolled ? [[['c1', 'c2']]] : [])
  })
})

describe('loading the product plan', () => {
  const noProblem = () => undefined
  const profile = async () =>
    ({
      status: 'ok',
      payload: {
        company_name_zh: '宁波海曙精工',
        business_description: '数控车床',
        product_lines: [{ product_line_id: 'p1', name: '数控车床', models: [], hs_code: '' }],
        target_customer_types: ['distributor'],
      },
    }) as never

  it('never lets an older load land over a newer one, nor take the session choices with it', async () => {
    const { flow, services } = configuredFlow()
    const first = deferred<ProductLinePlan>()
    const resolvedAll = { ...plan, groups: plan.groups.map((g) => ({ ...g, resolution: 'manual' as const })) }
    vi.mocked(services.productLinePlan).mockReturnValueOnce(first.promise).mockResolvedValueOnce(resolvedAll)
    const load = productPlanLoader(flow, services, noProblem, profile)
    const opening = load(true)
    await vi.advanceTimersByTimeAsync(0)
    flow.setPlan(plan)
    flow.setGroupProductLine(plan.groups[0]!, 'p3')
    await load(false)
    expect(flow.plan.value).toBe(resolvedAll)
    first.resolve(plan)
    await opening
    expect(flow.plan.value).toBe(resolvedAll)
    expect([...flow.sessionOverrides.value]).toEqual([['t1', 'p3']])
    expect(flow.productLoading.value).toBe(false)
  })
})
