// One pass of putting leads into a follow-up sequence: configure, let the data service render every
// message, review and edit them, confirm. The first messages go out for real and cannot be recalled,
// so the flow never sends what the user has not seen: only the current generation of a preview may
// land, and saved or unsaved edits are judged against the messages the service holds now.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef } from 'vue'
import { DataViewError, type DataProblem } from '../../platform/dataViewError'
import { errorText } from '../../platform/errorText'
import { generationCounter } from '../../shared/async/generation'
import { outcomeUnknown } from '../../shared/failureRules'
import { OUTCOME_UNKNOWN } from './enrollDerived'
import type { SequenceCopy } from '../mailVocabulary'
import type { MailClient } from '../mailClient'
import type { EnrollResult, PreviewResult, ProductLineGroup, ProductLinePlan } from '../mailRecords'

export type EnrollPhase = 'config' | 'previewing' | 'ready' | 'failed' | 'enrolling' | 'done'
export type EnrollStep = 1 | 2 | 3
export type StartRefusal = 'empty-basket' | 'no-sequence' | 'product-unavailable' | 'no-plan' | 'unresolved-product'
export type StartResult = { ok: true } | { ok: false; reason: StartRefusal | 'cancelled' | 'start-failed' }
export type ActionResult = { ok: true } | { ok: false; error: string }

export interface Draft {
  lead_id: string
  step: number
  subject: string
  body: string
  dirty: boolean
  saved: boolean
}

export type EnrollServices = Pick<
  MailClient,
  'startPreview' | 'previewState' | 'enroll' | 'savePreviewEdits' | 'productLinePlan' | 'saveTaskProductLines'
>

/** How an enrolment ended, for whoever reports it once the wizard is gone. */
export type EnrollOutcome =
  | { kind: 'done'; result: EnrollResult | null }
  | { kind: 'unknown' }
  | { kind: 'failed'; error: string }
  | { kind: 'not-sent' }

export interface EnrollFlowOptions {
  clipboard?: { writeText(text: string): Promise<void> }
  /** The service enrolled these leads; called even when the flow was disposed meanwhile. */
  onEnrolled?: (leadIds: readonly string[]) => void
  /** An enrolment that settled after the flow was disposed, which nobody shows otherwise. */
  onSettledAfterDispose?: (outcome: EnrollOutcome) => void
}

export const POLL_INTERVAL_MS = 1_600
export const LONG_RUNNING_MS = 300_000
export const SLOW_POLL_INTERVAL_MS = 30_000
export const ELAPSED_TICK_MS = 1_000

export const LONG_RUNNING_NOTICE = '后台仍在生成。你可以继续等待，或稍后返回；预览不会自动入列。'
export const SESSION_GONE = '预览会话已中断，请重新生成。'
export const ENROLLING = '正在提交入列，请稍候。'
export const ALREADY_SUBMITTED = '该预览已提交过入列，不会重复发送；请到序列 tab 查看结果。'
export const NOT_SENT = '向导已在提交前关闭：没有提交入列，也没有发出邮件。'
// The data service's code for a write that named an older payload_revision than it holds.
const REVISION_CONFLICT = 'revision_conflict'
const EXPIRED_NOTICE = '预览会话已过期。本地草稿仍保留；重新生成后请逐封复核再确认。'

/** The plan set when the business profile or the plan cannot be read. */
export function emptyPlan(): ProductLinePlan {
  return { product_lines: [], groups: [], unknown_lead_count: 0, ready: false }
}

export function messageKey(leadId: string, step: number): string {
  return `${leadId}:${step}`
}

export function problemOf(error: unknown): DataProblem | null {
  return error instanceof DataViewError ? error.problem : null
}

/** The problem a failed preview names, when it names both its code and its source. */
function previewProblem(result: PreviewResult): DataProblem | null {
  if (result.error_code === undefined || result.error_source === undefined) return null
  const problem: DataProblem = { error_code: result.error_code, error_source: result.error_source }
  if (result.field_key !== undefined) problem.field_key = result.field_key
  if (result.lead_id !== undefined) problem.lead_id = result.lead_id
  if (result.step !== undefined) problem.step = result.step
  return problem
}

interface Text {
  subject: string
  body: string
}
const sameText = (a: Text, b: Text) => a.subject === b.subject && a.body === b.body

export function useEnrollFlow(
  initialLeadIds: readonly string[],
  services: EnrollServices,
  options: EnrollFlowOptions = {},
) {
  const clipboard = options.clipboard ?? {
    writeText: (text: string) => navigator.clipboard.writeText(text),
  }

  const phase = ref<EnrollPhase>('config')
  const step = ref<EnrollStep>(1)
  const leadIds = shallowRef<readonly string[]>([...initialLeadIds])
  const sequenceId = ref<string | null>(null)
  const sequenceCopy = shallowRef<SequenceCopy | null>(null)
  const allowRecontact = ref(false)
  const allowRoleAddress = ref(false)
  const plan = shallowRef<ProductLinePlan | null>(null)
  const sessionOverrides = shallowRef<ReadonlyMap<string, string>>(new Map())
  const productError = ref<string | null>(null)
  const productLoading = ref(true)
  const previewToken = ref<string | null>(null)
  const result = shallowRef<PreviewResult | null>(null)
  const pollError = ref<string | null>(null)
  const pollNotice = ref<string | null>(null)
  const errorProblem = shallowRef<DataProblem | null>(null)
  const elapsedSeconds = ref(0)
  const enrollResult = shallowRef<EnrollResult | null>(null)
  const enrollError = ref<string | null>(null)
  const enrollUnknown = ref(false)
  // Tokens an enrolment was sent for and not refused: a token is enrolled once, whatever is clicked.
  const spentTokens = shallowRef<ReadonlySet<string>>(new Set())
  // The user's texts only; whether each is saved or not is read off the preview held now.
  const draftTexts = shallowRef<ReadonlyMap<string, { lead_id: string; step: number } & Text>>(new Map())
  const draftNotice = ref<string | null>(null)
  const draftError = ref<string | null>(null)
  const reviewMarks = shallowRef<ReadonlySet<string>>(new Set())

  // The texts as the service first rendered them in the current preview.
  let generated = new Map<string, Text>()
  const generatedVersion = ref(0)
  const generation = generationCounter()
  let lastCompleted: { token: string; fingerprint: string } | null = null
  let pollSession = 0
  let pollTimer: ReturnType<typeof setTimeout> | null = null
  let tickTimer: ReturnType<typeof setInterval> | null = null
  let disposed = false

  const heldMessages = computed(() => {
    const map = new Map<string, Text & { footer: string }>()
    for (const m of result.value?.messages ?? []) map.set(messageKey(m.lead_id, m.step), m)
    return map
  })

  const drafts = computed(() => {
    void generatedVersion.value
    const map = new Map<string, Draft>()
    for (const [key, text] of draftTexts.value) {
      const held = heldMessages.value.get(key)
      const origin = generated.get(key)
      const dirty = held === undefined || !sameText(text, held)
      map.set(key, { ...text, dirty, saved: !dirty && origin !== undefined && !sameText(text, origin) })
    }
    return map as ReadonlyMap<string, Draft>
  })

  // Edits carried over a regeneration have no generated text yet and count as edits until it arrives.
  const draftCount = computed(() => {
    void generatedVersion.value
    let count = 0
    for (const [key, text] of draftTexts.value) {
      const origin = generated.get(key)
      if (origin ? !sameText(text, origin) : result.value === null) count += 1
    }
    return count
  })

  const reviewed = computed(() => {
    const held = heldMessages.value
    return new Map([...reviewMarks.value].filter((key) => held.has(key)).map((key) => [key, true as const]))
  })
  const reviewedCount = computed(() => reviewed.value.size)
  const unreviewedCount = computed(() => heldMessages.value.size - reviewed.value.size)

  // ---- configuration ----

  function productLineByTask(): Record<string, string> {
    const byTask: Record<string, string> = {}
    for (const group of plan.value?.groups ?? []) {
      if (!group.product_line_id) continue
      for (const taskId of group.task_ids) byTask[taskId] = sessionOverrides.value.get(taskId) ?? group.product_line_id
    }
    return byTask
  }

  // A changed product line must never reuse a preview rendered for another one.
  function fingerprint(byTask: Record<string, string>): string {
    const lines = Object.entries(byTask).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    return JSON.stringify([sequenceId.value, allowRecontact.value, allowRoleAddress.value, lines])
  }

  function setPlan(next: ProductLinePlan, opts: { resetSessionOverrides?: boolean } = {}): void {
    plan.value = next
    if (opts.resetSessionOverrides === false) {
      const known = new Set(next.product_lines.map((l) => l.product_line_id))
      sessionOverrides.value = new Map([...sessionOverrides.value].filter(([, lineId]) => known.has(lineId)))
    } else {
      sessionOverrides.value = new Map()
    }
  }

  function setGroupProductLine(group: ProductLineGroup, productLineId: string): void {
    if (!group.product_line_id) return
    if (!plan.value?.product_lines.some((l) => l.product_line_id === productLineId)) return
    const next = new Map(sessionOverrides.value)
    for (const taskId of group.task_ids) next.set(taskId, productLineId)
    sessionOverrides.value = next
  }

  async function saveManualProductLine(group: ProductLineGroup, productLineId: string): Promise<ActionResult> {
    if (group.task_ids.length === 0) return { ok: false, error: '该来源缺少任务 ID，无法保存产品线匹配。' }
    try {
      await services.saveTaskProductLines(group.task_ids, productLineId)
      return { ok: true }
    } catch (error) {
      return { ok: false, error: errorText(error) }
    }
  }

  // ---- preview ----

  function stopTick(): void {
    if (tickTimer !== null) clearInterval(tickTimer)
    tickTimer = null
  }

  function stopPolling(): void {
    pollSession += 1
    if (pollTimer !== null) clearTimeout(pollTimer)
    pollTimer = null
    stopTick()
  }

  function poll(token: string, ticket: number): void {
    const session = ++pollSession
    const current = () =>
      !disposed && session === pollSession && generation.isCurrent(ticket) && previewToken.value === token
    // Elapsed time on the monotonic clock: a wall clock set forward must not slow a preview just begun.
    const began = performance.now()
    elapsedSeconds.value = 0
    tickTimer = setInterval(() => {
      if (current()) elapsedSeconds.value += 1
    }, ELAPSED_TICK_MS)

    const later = (ms: number) => {
      pollTimer = setTimeout(() => {
        pollTimer = null
        void read()
      }, ms)
    }

    async function read(): Promise<void> {
      if (!current()) return
      let answer: PreviewResult
      try {
        answer = await services.previewState(token)
      } catch (error) {
        if (!current()) return
        stopTick()
        pollError.value = error instanceof DataViewError && error.kind === 'not-found' ? SESSION_GONE : errorText(error)
        errorProblem.value = problemOf(error)
        phase.value = 'failed'
        return
      }
      if (!current()) return
      if (answer.status === 'running') {
        if (performance.now() - began > LONG_RUNNING_MS) {
          pollNotice.value = LONG_RUNNING_NOTICE
          stopTick()
          later(SLOW_POLL_INTERVAL_MS)
        } else {
          later(POLL_INTERVAL_MS)
        }
      } else if (answer.status === 'failed') {
        stopTick()
        result.value = null
        pollError.value = answer.error ?? '渲染失败（无详情）'
        errorProblem.value = previewProblem(answer)
        phase.value = 'failed'
      } else {
        stopTick()
        result.value = answer
        pollNotice.value = null
        lastCompleted = { token, fingerprint: fingerprint(productLineByTask()) }
        generated = new Map(
          answer.messages.map((m) => [messageKey(m.lead_id, m.step), { subject: m.subject, body: m.body }]),
        )
        generatedVersion.value += 1
        pruneMarks()
        phase.value = 'ready'
        step.value = 2
      }
    }

    void read()
  }

  function startRefusal(): StartRefusal | null {
    if (leadIds.value.length === 0) return 'empty-basket'
    if (sequenceId.value === null) return 'no-sequence'
    if (productError.value !== null) return 'product-unavailable'
    if (plan.value === null) return 'no-plan'
    if (!plan.value.ready) return 'unresolved-product'
    return null
  }

  async function start(): Promise<StartResult> {
    if (phase.value === 'enrolling') return { ok: false, reason: 'cancelled' }
    const refusal = startRefusal()
    if (refusal) return { ok: false, reason: refusal }
    const byTask = productLineByTask()
    const ticket = generation.next()
    const reuse = lastCompleted && lastCompleted.fingerprint === fingerprint(byTask) ? lastCompleted.token : undefined
    stopPolling()
    draftError.value = null
    pollError.value = null
    pollNotice.value = null
    errorProblem.value = null
    enrollError.value = null
    enrollUnknown.value = false
    phase.value = 'previewing'
    step.value = 2
    let token: string
    try {
      const started = await services.startPreview({
        leadIds: [...leadIds.value],
        sequenceId: sequenceId.value!,
        ...(Object.keys(byTask).length > 0 ? { productLineByTaskId: byTask } : {}),
        ...(reuse !== undefined ? { reuseFromToken: reuse } : {}),
        allowRecontact: allowRecontact.value,
        allowRoleAddress: allowRoleAddress.value,
      })
      token = started.preview_token
    } catch (error) {
      if (disposed || !generation.isCurrent(ticket)) return { ok: false, reason: 'cancelled' }
      const message = errorText(error)
      if (result.value === null) {
        pollError.value = message
        errorProblem.value = problemOf(error)
        phase.value = 'failed'
      } else {
        if (reuse !== undefined) lastCompleted = null
        draftError.value =
          `重新生成失败，仍保留上一次预览与草稿：${message}` +
          (reuse !== undefined ? ' 已停止复用旧预览；再次生成会重新渲染完整预览。' : '')
        phase.value = 'ready'
      }
      return { ok: false, reason: 'start-failed' }
    }
    if (disposed || !generation.isCurrent(ticket)) return { ok: false, reason: 'cancelled' }
    const carried = draftCount.value
    generated = new Map()
    generatedVersion.value += 1
    draftNotice.value = carried > 0 ? `已保留 ${carried} 处手填修改；请在本次预览中复核后再确认。` : null
    result.value = null
    previewToken.value = token
    reviewMarks.value = new Set()
    poll(token, ticket)
    return { ok: true }
  }

  // ---- drafts and review ----

  function pruneMarks(): void {
    const held = heldMessages.value
    reviewMarks.value = new Set([...reviewMarks.value].filter((key) => held.has(key)))
  }

  function unmark(key: string): void {
    if (!reviewMarks.value.has(key)) return
    const next = new Set(reviewMarks.value)
    next.delete(key)
    reviewMarks.value = next
  }

  function putDraft(key: string, draft: { lead_id: string; step: number } & Text): void {
    draftTexts.value = new Map(draftTexts.value).set(key, draft)
  }

  function editMessage(leadId: string, stepNo: number, change: { subject?: string; body?: string }): void {
    const key = messageKey(leadId, stepNo)
    const held = heldMessages.value.get(key)
    if (!held) return
    const draft = draftTexts.value.get(key)
    putDraft(key, {
      lead_id: leadId,
      step: stepNo,
      subject: change.subject ?? draft?.subject ?? held.subject,
      body: change.body ?? draft?.body ?? held.body,
    })
    unmark(key)
    draftError.value = null
  }

  function restoreMessage(leadId: string, stepNo: number): void {
    const key = messageKey(leadId, stepNo)
    const origin = generated.get(key)
    if (!origin || !heldMessages.value.has(key)) return
    putDraft(key, { lead_id: leadId, step: stepNo, subject: origin.subject, body: origin.body })
    unmark(key)
    draftError.value = null
    draftNotice.value = null
  }

  async function copyMessage(leadId: string, stepNo: number): Promise<boolean> {
    const key = messageKey(leadId, stepNo)
    const body = draftTexts.value.get(key)?.body ?? heldMessages.value.get(key)?.body ?? ''
    try {
      await clipboard.writeText(body)
      draftError.value = null
      return true
    } catch (error) {
      draftError.value = `复制正文失败：${errorText(error)}`
      return false
    }
  }

  function markReviewed(leadId: string, stepNo: number, on = true): void {
    const key = messageKey(leadId, stepNo)
    if (!heldMessages.value.has(key)) return
    const next = new Set(reviewMarks.value)
    if (on) next.add(key)
    else next.delete(key)
    reviewMarks.value = next
  }

  function markGroupReviewed(leadId: string): void {
    const next = new Set(reviewMarks.value)
    for (const m of result.value?.messages ?? []) if (m.lead_id === leadId) next.add(messageKey(m.lead_id, m.step))
    reviewMarks.value = next
  }

  function markAllReviewed(): void {
    reviewMarks.value = new Set(heldMessages.value.keys())
  }

  /**
   * Holds the preview the service has now. A message keeps its review mark when it still reads as
   * the user last saw it: their own draft, else the text held before.
   */
  async function readHeld(token: string): Promise<void> {
    const fresh = await services.previewState(token)
    if (fresh.status !== 'completed') throw new Error(SESSION_GONE)
    if (disposed || previewToken.value !== token) return
    const before = heldMessages.value
    result.value = fresh
    const held = heldMessages.value
    const stillSeen = (key: string) => {
      const now = held.get(key)
      if (now === undefined) return false
      if (draftTexts.value.has(key)) return true
      const was = before.get(key)
      return was !== undefined && sameText(now, was)
    }
    reviewMarks.value = new Set([...reviewMarks.value].filter(stillSeen))
  }

  async function saveDrafts(): Promise<ActionResult> {
    const token = previewToken.value
    if (token === null) return { ok: false, error: '预览会话不存在或已过期。' }
    const pending = [...drafts.value.entries()].filter(([key, d]) => d.dirty && heldMessages.value.has(key))
    if (pending.length === 0) return { ok: true }
    const revision = result.value?.payload_revision ?? 0
    const overrides = pending.map(([, d]) => ({ lead_id: d.lead_id, step: d.step, subject: d.subject, body: d.body }))
    let answer: Awaited<ReturnType<EnrollServices['savePreviewEdits']>>
    try {
      answer = await services.savePreviewEdits(token, overrides, revision)
    } catch (error) {
      const message = errorText(error)
      draftError.value = `草稿保存失败：${message}`
      errorProblem.value = problemOf(error)
      if (message.includes('[not-found]') || /HTTP 404|\b404\b/.test(message)) draftNotice.value = EXPIRED_NOTICE
      return { ok: false, error: draftError.value }
    }
    if (answer?.payload_revision === undefined) {
      // The edits were kept but the new revision was not named: read it back rather than enrol the old one.
      try {
        await readHeld(token)
      } catch (error) {
        draftError.value = `草稿已保存，但未能重新读取预览：${errorText(error)}`
        return { ok: false, error: draftError.value }
      }
    } else {
      const current = result.value
      if (current && previewToken.value === token) {
        const changed = new Map(answer.messages.map((m) => [messageKey(m.lead_id, m.step), m]))
        result.value = {
          ...current,
          payload_revision: answer.payload_revision,
          messages: current.messages.map((m) => {
            const saved = changed.get(messageKey(m.lead_id, m.step))
            return saved ? { ...m, subject: saved.subject, body: saved.body, footer: saved.footer } : m
          }),
        }
      }
    }
    errorProblem.value = null
    draftError.value = null
    draftNotice.value = null
    return { ok: true }
  }

  /** After a write named a stale revision: hold what the service has now and check it again. */
  async function reloadPreview(): Promise<ActionResult> {
    const token = previewToken.value
    if (token === null || result.value === null) return { ok: false, error: '预览会话不存在或已过期。' }
    if (phase.value === 'enrolling') return { ok: false, error: ENROLLING }
    step.value = 2
    try {
      await readHeld(token)
    } catch (error) {
      const text = error instanceof DataViewError && error.kind === 'not-found' ? SESSION_GONE : errorText(error)
      draftError.value = `重新读取预览失败：${text}`
      return { ok: false, error: draftError.value }
    }
    errorProblem.value = null
    draftError.value = null
    enrollError.value = null
    phase.value = 'ready'
    return { ok: true }
  }

  // ---- confirm and navigation ----

  function unreviewedRefusal(): ActionResult {
    return { ok: false, error: `还有 ${unreviewedCount.value} 封邮件未标记审核，请逐封核对后再确认。` }
  }

  async function confirm(): Promise<ActionResult> {
    if (disposed || phase.value === 'enrolling') return { ok: false, error: ENROLLING }
    const token = previewToken.value
    if (token === null || result.value === null) {
      return { ok: false, error: '预览未就绪——请回到生成页确认' }
    }
    if (spentTokens.value.has(token)) return { ok: false, error: ALREADY_SUBMITTED }
    pruneMarks()
    if (unreviewedCount.value > 0) return unreviewedRefusal()
    phase.value = 'enrolling'
    enrollError.value = null
    enrollUnknown.value = false
    const saved = await saveDrafts()
    // Nobody is left to show what an enrolment started now would do.
    if (disposed) {
      options.onSettledAfterDispose?.({ kind: 'not-sent' })
      return { ok: false, error: NOT_SENT }
    }
    if (!saved.ok) {
      phase.value = 'ready'
      step.value = 2
      return saved
    }
    // A preview read back after the save may hold messages the user has not seen.
    if (unreviewedCount.value > 0) {
      phase.value = 'ready'
      step.value = 2
      return unreviewedRefusal()
    }
    const enrolled = [...leadIds.value]
    spentTokens.value = new Set(spentTokens.value).add(token)
    let answer: EnrollResult | null
    try {
      answer = await services.enroll(token, result.value?.payload_revision ?? 0)
    } catch (error) {
      if (outcomeUnknown(error)) {
        if (disposed) options.onSettledAfterDispose?.({ kind: 'unknown' })
        enrollUnknown.value = true
        phase.value = 'ready'
        return { ok: false, error: OUTCOME_UNKNOWN }
      }
      // The service refused: nothing was enrolled, so the token may be confirmed again.
      const next = new Set(spentTokens.value)
      next.delete(token)
      spentTokens.value = next
      const text = errorText(error)
      if (disposed) options.onSettledAfterDispose?.({ kind: 'failed', error: text })
      enrollError.value = text
      errorProblem.value = problemOf(error)
      phase.value = 'ready'
      return { ok: false, error: text }
    }
    options.onEnrolled?.(enrolled)
    if (disposed) options.onSettledAfterDispose?.({ kind: 'done', result: answer })
    enrollResult.value = answer
    phase.value = 'done'
    step.value = 3
    return { ok: true }
  }

  function backToConfig(): void {
    if (phase.value === 'enrolling') return
    generation.invalidate()
    stopPolling()
    phase.value = 'config'
    step.value = 1
    result.value = null
    pollError.value = null
    pollNotice.value = null
    errorProblem.value = null
  }

  function toConfirm(): void {
    if (result.value === null || phase.value !== 'ready') return
    draftError.value = null
    step.value = 3
  }

  function backToCheck(): void {
    if (phase.value === 'enrolling' || phase.value === 'done') return
    step.value = 2
    phase.value = 'ready'
  }

  function reset(): void {
    if (phase.value === 'enrolling') return
    generation.invalidate()
    stopPolling()
    phase.value = 'config'
    step.value = 1
    leadIds.value = []
    sequenceId.value = null
    sequenceCopy.value = null
    allowRecontact.value = false
    allowRoleAddress.value = false
    plan.value = null
    sessionOverrides.value = new Map()
    productError.value = null
    productLoading.value = true
    previewToken.value = null
    result.value = null
    pollError.value = null
    pollNotice.value = null
    errorProblem.value = null
    elapsedSeconds.value = 0
    enrollResult.value = null
    enrollError.value = null
    enrollUnknown.value = false
    spentTokens.value = new Set()
    draftTexts.value = new Map()
    draftNotice.value = null
    draftError.value = null
    reviewMarks.value = new Set()
    generated = new Map()
    generatedVersion.value += 1
    lastCompleted = null
  }

  /** Ends the flow for good: nothing polls, ticks or lands after this. */
  function dispose(): void {
    disposed = true
    generation.invalidate()
    stopPolling()
  }
  if (getCurrentScope()) onScopeDispose(dispose)

  return {
    phase: computed(() => phase.value),
    step: computed(() => step.value),
    leadIds: computed(() => leadIds.value),
    sequenceId: computed(() => sequenceId.value),
    sequenceCopy: computed(() => sequenceCopy.value),
    allowRecontact: computed(() => allowRecontact.value),
    allowRoleAddress: computed(() => allowRoleAddress.value),
    plan: computed(() => plan.value),
    productLines: computed(() => plan.value?.product_lines ?? []),
    sessionOverrides: computed(() => sessionOverrides.value),
    productError: computed(() => productError.value),
    productLoading: computed(() => productLoading.value),
    previewToken: computed(() => previewToken.value),
    result: computed(() => result.value),
    pollError: computed(() => pollError.value),
    pollNotice: computed(() => pollNotice.value),
    errorProblem: computed(() => errorProblem.value),
    elapsedSeconds: computed(() => elapsedSeconds.value),
    enrollResult: computed(() => enrollResult.value),
    enrollError: computed(() => enrollError.value),
    /** The last enrolment was sent but no usable answer came back. */
    enrollUnknown: computed(() => enrollUnknown.value),
    /** An enrolment of the current preview was sent and not refused: it is never sent again. */
    enrollSpent: computed(() => previewToken.value !== null && spentTokens.value.has(previewToken.value)),
    /** The last write named an older revision than the service holds. */
    staleRevision: computed(() => errorProblem.value?.error_code === REVISION_CONFLICT),
    drafts,
    draftCount,
    draftNotice: computed(() => draftNotice.value),
    draftError: computed(() => draftError.value),
    reviewed,
    reviewedCount,
    unreviewedCount,

    chooseSequence(id: string, copy: SequenceCopy): void {
      sequenceId.value = id
      sequenceCopy.value = copy
    },
    setAllowRecontact(on: boolean): void {
      allowRecontact.value = on
    },
    setAllowRoleAddress(on: boolean): void {
      allowRoleAddress.value = on
    },
    setPlan,
    setGroupProductLine,
    saveManualProductLine,
    setProductError(text: string | null): void {
      productError.value = text
    },
    setProductLoading(on: boolean): void {
      productLoading.value = on
    },
    start,
    editMessage,
    restoreMessage,
    copyMessage,
    markReviewed,
    markGroupReviewed,
    markAllReviewed,
    saveDrafts,
    reloadPreview,
    confirm,
    backToConfig,
    toConfirm,
    backToCheck,
    reset,
    dispose,
  }
}
export type EnrollFlow = ReturnType<typeof useEnrollFlow>
