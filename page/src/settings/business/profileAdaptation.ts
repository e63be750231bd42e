// The English versions of the business profile's fields: each has a candidate, a confirmed text and
// a revision the program checks on every change. The program enforces the revisions; the page
// follows the protocol and undoes what a canceled generation may still have written.
import { computed, reactive, readonly, ref, shallowRef } from 'vue'
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { humanizeBusinessError, parseCliErrorEnvelope, type CliErrorEnvelope } from '../cliErrors'
import { answerFailureText, failedRun, type CliAnswer } from '../cliCommand'
import { parseStdout } from '../llm'
import { randomUuid } from './uuid'

const nullableText = z.string().nullable()
const Origin = z.enum(['generated', 'manual']).nullable()
const PromptVersion = z.number().int().nullable()

export const AdaptationStatusSchema = z.enum(['identity', 'missing', 'stale', 'draft', 'ready', 'ready_with_draft'])
export type AdaptationStatus = z.infer<typeof AdaptationStatusSchema>

export const ProfileAdaptationEntrySchema = z.strictObject({
  key: z.string(),
  status: AdaptationStatusSchema,
  source: z.string(),
  source_sha256: z.string(),
  candidate_revision: z.number().int().min(0),
  candidate_text: nullableText,
  confirmed_text: nullableText,
  previous_confirmed_text: nullableText,
  review_text: nullableText,
  direct_text: nullableText,
  candidate_origin: Origin,
  confirmed_origin: Origin,
  candidate_prompt_version: PromptVersion,
  confirmed_prompt_version: PromptVersion,
})
export type ProfileAdaptationEntry = z.infer<typeof ProfileAdaptationEntrySchema>

export const ProfileAdaptationListSchema = z.strictObject({
  target_language: z.literal('en'),
  entries: z.array(ProfileAdaptationEntrySchema),
})

export interface SnapshotCandidate {
  target_text: string
  origin: 'generated' | 'manual'
  prompt_version: number | null
}
export interface SnapshotEntry {
  source_sha256: string
  candidate_revision: number
  candidate: SnapshotCandidate | null
}
export type AdaptationSnapshot = Record<string, SnapshotEntry>

export type AdaptationRunState = 'generating' | 'draft' | 'failed' | 'canceled' | 'idle'

export function candidateOf(entry: ProfileAdaptationEntry): SnapshotCandidate | null {
  if (entry.candidate_text === null || entry.candidate_origin === null) return null
  return {
    target_text: entry.candidate_text,
    origin: entry.candidate_origin,
    prompt_version: entry.candidate_prompt_version,
  }
}

export function snapshotOf(entries: readonly ProfileAdaptationEntry[]): AdaptationSnapshot {
  return Object.fromEntries(
    entries.map((e) => [
      e.key,
      { source_sha256: e.source_sha256, candidate_revision: e.candidate_revision, candidate: candidateOf(e) },
    ]),
  )
}

function sameCandidate(a: SnapshotCandidate | null, b: SnapshotCandidate | null): boolean {
  if (a === null || b === null) return a === b
  return a.target_text === b.target_text && a.origin === b.origin && a.prompt_version === b.prompt_version
}

/**
 * Whether a canceled run's candidate must be undone: only when that run itself made the one change
 * since the snapshot. A manual edit or a further run in between is left alone.
 */
export function needsRestore(snapshot: SnapshotEntry, current: ProfileAdaptationEntry): boolean {
  if (sameCandidate(snapshot.candidate, candidateOf(current))) return false
  return current.candidate_revision === snapshot.candidate_revision + 1 && current.candidate_origin === 'generated'
}

export function entryLabel(entry: Pick<ProfileAdaptationEntry, 'key' | 'source'>): string {
  const { key } = entry
  if (key === 'brand_short') return '品牌名称'
  if (key === 'business_description') return '主营业务描述'
  const advantage = /^advantages:(\d+)$/.exec(key)
  if (advantage) return `竞争优势 ${Number(advantage[1]) + 1}`
  if (key.startsWith('product_line:')) {
    const name = entry.source.trim()
    return `产品线「${name === '' ? '未命名产品线' : name}」`
  }
  return '其他英文内容'
}

const STATUS_LABELS: Record<AdaptationStatus, string> = {
  identity: '无需翻译',
  missing: '待生成',
  stale: '源画像已变化',
  draft: '待确认',
  ready: '已确认',
  ready_with_draft: '已确认，另有新草稿',
}
const RUN_LABELS: Partial<Record<AdaptationRunState, string>> = {
  generating: '生成中…',
  failed: '生成失败',
  canceled: '已取消',
}

export function badgeLabel(status: AdaptationStatus, run: AdaptationRunState | undefined): string {
  return (run && RUN_LABELS[run]) ?? STATUS_LABELS[status]
}

export function generateLabel(status: AdaptationStatus): string {
  return status === 'draft' || status === 'ready' || status === 'ready_with_draft' ? '重新生成' : '生成英文版本'
}

/** The edit area is offered unless the key generates, needs no translation, or is confirmed and did not just fail. */
export function editOffered(status: AdaptationStatus, run: AdaptationRunState | undefined): boolean {
  if (run === 'generating' || status === 'identity') return false
  return status !== 'ready' || run === 'failed'
}

const OPERATION_FALLBACK = '英文开发信版本操作失败。'
const GENERATE_FALLBACK = '英文开发信版本生成失败。'
const LIST_MISMATCH = '英文开发信版本格式与桌面端不一致。'
const ENTRY_MISMATCH = '英文候选版本格式与桌面端不一致。'

const thrownText = (error: unknown) => (error instanceof Error ? error.message : errorText(error))

export function useProfileAdaptation() {
  const entries = shallowRef<ProfileAdaptationEntry[]>([])
  const editTexts = reactive<Record<string, string>>({})
  const runStates = reactive<Record<string, AdaptationRunState>>({})
  const errors = reactive<Record<string, string>>({})
  const sectionError = ref('')
  const lastEnvelope = shallowRef<CliErrorEnvelope | null>(null)
  const busy = ref(false)
  const operations = new Map<string, string>()
  // Cancel answers still on their way, by operation: a run's end may arrive before them.
  const cancels = new Map<string, Promise<boolean>>()

  const listed = computed(() => entries.value.filter((e) => e.status !== 'identity'))
  const pendingCount = computed(() => listed.value.filter((e) => e.status !== 'ready').length)
  const confirmedCount = computed(() => listed.value.filter((e) => e.status === 'ready').length)
  const visible = computed(() => listed.value.length > 0 || sectionError.value !== '')
  const anyGenerating = computed(() => Object.values(runStates).includes('generating'))
  const summary = computed(() => {
    if (sectionError.value !== '' && listed.value.length === 0) return '需要检查'
    const confirmed = confirmedCount.value > 0 ? ` · ${confirmedCount.value} 项已确认` : ''
    return `${pendingCount.value} 项待处理${confirmed}`
  })

  /** The failure rule every adaptation command shares: the envelope is kept for the repair button. */
  function applyFailure(answer: CliAnswer): string {
    const text = answerFailureText(answer)
    const envelope = parseCliErrorEnvelope(text, { strictMessage: true })
    lastEnvelope.value = envelope
    const shown = humanizeBusinessError(envelope ? (envelope.message ?? OPERATION_FALLBACK) : text, OPERATION_FALLBACK)
    sectionError.value = shown
    return shown
  }

  async function readList(): Promise<ProfileAdaptationEntry[] | null> {
    const answer = await nativeCommands.spawnQuonMailProfileAdaptationShow()
    if (failedRun(answer)) return null
    return parseStdout(ProfileAdaptationListSchema, answer.status === 'ok' ? answer.data.stdout : '')?.entries ?? null
  }

  async function load(): Promise<void> {
    let answer: CliAnswer
    try {
      answer = await nativeCommands.spawnQuonMailProfileAdaptationShow()
    } catch (error) {
      sectionError.value = humanizeBusinessError(thrownText(error), '英文开发信版本读取失败。')
      lastEnvelope.value = null
      return
    }
    if (failedRun(answer)) {
      applyFailure(answer)
      return
    }
    const list = parseStdout(ProfileAdaptationListSchema, answer.status === 'ok' ? answer.data.stdout : '')
    if (list === null) {
      sectionError.value = LIST_MISMATCH
      return
    }
    entries.value = list.entries
    for (const key of Object.keys(editTexts)) delete editTexts[key]
    for (const e of list.entries) editTexts[e.key] = e.candidate_text ?? e.confirmed_text ?? ''
    sectionError.value = ''
    lastEnvelope.value = null
  }

  async function restore(snapshot: AdaptationSnapshot): Promise<void> {
    let current: ProfileAdaptationEntry[] | null
    try {
      current = await readList()
    } catch {
      return
    }
    if (current === null) return
    for (const entry of current) {
      const before = snapshot[entry.key]
      if (!before || !needsRestore(before, entry)) continue
      const snapshotJson = JSON.stringify({ source_sha256: before.source_sha256, candidate: before.candidate })
      try {
        await nativeCommands.spawnQuonMailProfileAdaptationRestore(
          entry.key,
          snapshotJson,
          before.candidate_revision + 1,
        )
      } catch {
        // Best effort: the reload that follows shows whatever stands.
      }
    }
  }

  async function generate(keys: string[], all: boolean): Promise<void> {
    const taken = entries.value.filter((e) => keys.includes(e.key))
    sectionError.value = ''
    lastEnvelope.value = null
    const snapshot = snapshotOf(taken)
    const operationId = randomUuid()
    for (const key of keys) {
      operations.set(key, operationId)
      runStates[key] = 'generating'
      errors[key] = ''
    }
    const live = () => keys.filter((k) => runStates[k] !== 'canceled')
    try {
      const answer = await nativeCommands.spawnQuonMailProfileAdaptationGenerate(operationId, all, all ? [] : keys)
      await cancels.get(operationId)
      if (live().length > 0) {
        if (failedRun(answer)) {
          const shown = applyFailure(answer)
          for (const key of live()) {
            runStates[key] = 'failed'
            if (!all) errors[key] = shown
          }
        } else {
          for (const key of live()) runStates[key] = 'draft'
          await load()
        }
      }
    } catch (error) {
      const shown = humanizeBusinessError(thrownText(error), GENERATE_FALLBACK)
      lastEnvelope.value = null
      sectionError.value = shown
      for (const key of live()) {
        runStates[key] = 'failed'
        errors[key] = shown
      }
    } finally {
      for (const key of keys) if (operations.get(key) === operationId) operations.delete(key)
      if (keys.some((k) => runStates[k] === 'canceled')) {
        await restore(snapshot)
        await load()
      }
    }
  }

  async function generateOne(key: string): Promise<void> {
    if (runStates[key] === 'generating') return
    await generate([key], false)
  }

  async function generateAll(): Promise<void> {
    const keys = listed.value.filter((e) => runStates[e.key] !== 'generating').map((e) => e.key)
    if (keys.length === 0) return
    await generate(keys, true)
  }

  async function cancel(key: string): Promise<void> {
    const operationId = operations.get(key)
    if (operationId === undefined) return
    const answer = (async () => {
      let flagged = false
      try {
        flagged = await nativeCommands.spawnQuonMailProfileAdaptationCancel(operationId)
      } catch (error) {
        console.warn('取消英文版本生成失败:', error)
      }
      if (flagged) for (const [k, id] of operations) if (id === operationId) runStates[k] = 'canceled'
      return flagged
    })()
    cancels.set(operationId, answer)
    try {
      await answer
    } finally {
      cancels.delete(operationId)
    }
  }

  /** Save, confirm and discard: one at a time, each reloading the list after success. */
  async function act(key: string, action: () => Promise<CliAnswer | string>): Promise<void> {
    if (busy.value) return
    busy.value = true
    try {
      const outcome = await action()
      if (typeof outcome === 'string') sectionError.value = outcome
      else if (failedRun(outcome)) applyFailure(outcome)
      else {
        runStates[key] = 'idle'
        errors[key] = ''
        await load()
      }
    } catch (error) {
      sectionError.value = humanizeBusinessError(thrownText(error), OPERATION_FALLBACK)
    } finally {
      busy.value = false
    }
  }

  const entryOf = (key: string) => entries.value.find((e) => e.key === key)

  function saveCandidate(key: string): Promise<void> {
    const entry = entryOf(key)
    if (!entry) return Promise.resolve()
    return act(key, () =>
      nativeCommands.spawnQuonMailProfileAdaptationSet(key, editTexts[key] ?? '', entry.candidate_revision),
    )
  }

  function confirm(key: string): Promise<void> {
    const entry = entryOf(key)
    if (!entry) return Promise.resolve()
    return act(key, async () => {
      let revision = entry.candidate_revision
      const edited = editTexts[key] ?? ''
      if (edited !== (entry.candidate_text ?? '')) {
        const stored = await nativeCommands.spawnQuonMailProfileAdaptationSet(key, edited, revision)
        if (failedRun(stored)) return stored
        const updated = parseStdout(ProfileAdaptationEntrySchema, stored.status === 'ok' ? stored.data.stdout : '')
        if (updated === null) return ENTRY_MISMATCH
        revision = updated.candidate_revision
      }
      return nativeCommands.spawnQuonMailProfileAdaptationConfirm(key, revision)
    })
  }

  function discard(key: string): Promise<void> {
    const entry = entryOf(key)
    if (!entry) return Promise.resolve()
    return act(key, () => nativeCommands.spawnQuonMailProfileAdaptationDiscard(key, entry.candidate_revision))
  }

  return {
    entries: readonly(entries),
    listed,
    editTexts,
    runStates: readonly(runStates),
    errors: readonly(errors),
    sectionError: readonly(sectionError),
    lastEnvelope: readonly(lastEnvelope),
    busy: readonly(busy),
    pendingCount,
    visible,
    anyGenerating,
    summary,
    load,
    generateOne,
    generateAll,
    cancel,
    saveCandidate,
    confirm,
    discard,
  }
}
export type ProfileAdaptation = ReturnType<typeof useProfileAdaptation>
