// The follow-up sequences of the mail view: the list, one open member list, and the writes on them.
import { computed, ref, shallowRef } from 'vue'
import { errorText } from '../../platform/errorText'
import { toErrorView, type ErrorView } from '../../shared/failureRules'
import { generationCounter } from '../../shared/async/generation'
import { useMailClient, type MailClient } from '../mailClient'
import type { SequenceDetail, SequenceSummary } from '../mailRecords'

export type WriteResult = { ok: true } | { ok: false; error: string }

export function useMailSequences(
  client: Pick<
    MailClient,
    'listSequences' | 'sequenceDetail' | 'pauseSequence' | 'resumeSequence' | 'removeMember'
  > = useMailClient(),
) {
  const summaries = shallowRef<SequenceSummary[]>([])
  const loading = ref(false)
  const error = shallowRef<ErrorView | null>(null)
  const detailSequenceId = ref<string | null>(null)
  const detail = shallowRef<SequenceDetail | null>(null)
  const detailLoading = ref(false)
  const detailError = ref<string | null>(null)
  const listGeneration = generationCounter()
  const detailGeneration = generationCounter()

  async function reload(): Promise<void> {
    const ticket = listGeneration.next()
    loading.value = true
    error.value = null
    try {
      const answer = await client.listSequences()
      if (listGeneration.isCurrent(ticket)) summaries.value = answer.sequences
    } catch (failure) {
      if (listGeneration.isCurrent(ticket)) error.value = toErrorView(failure)
    } finally {
      if (listGeneration.isCurrent(ticket)) loading.value = false
    }
  }

  async function loadDetail(sequenceId: string): Promise<void> {
    const ticket = detailGeneration.next()
    detailLoading.value = true
    detailError.value = null
    try {
      const answer = await client.sequenceDetail(sequenceId)
      if (detailGeneration.isCurrent(ticket)) detail.value = answer
    } catch (failure) {
      if (!detailGeneration.isCurrent(ticket)) return
      detailError.value = errorText(failure)
      detail.value = null
    } finally {
      if (detailGeneration.isCurrent(ticket)) detailLoading.value = false
    }
  }

  function resetDetail(): void {
    detailGeneration.invalidate()
    detailSequenceId.value = null
    detail.value = null
    detailLoading.value = false
    detailError.value = null
  }

  async function toggleDetail(sequenceId: string): Promise<void> {
    if (detailSequenceId.value === sequenceId) {
      resetDetail()
      return
    }
    detailSequenceId.value = sequenceId
    detail.value = null
    await loadDetail(sequenceId)
  }

  async function reloadDetail(sequenceId: string): Promise<void> {
    if (detailSequenceId.value === sequenceId) await loadDetail(sequenceId)
  }

  // One write per sequence (pause, resume) or member (removal) at a time: a second press while
  // one runs joins it, so a write that may have gone out is never sent again.
  const running = new Map<string, Promise<WriteResult>>()
  const writing = shallowRef<ReadonlySet<string>>(new Set())

  /** A write, then the list and the open member list of that sequence read again. */
  function write(key: string, sequenceId: string, run: () => Promise<unknown>): Promise<WriteResult> {
    const joined = running.get(key)
    if (joined) return joined
    const done = (async (): Promise<WriteResult> => {
      try {
        await run()
      } catch (failure) {
        return { ok: false, error: errorText(failure) }
      }
      await reload()
      await reloadDetail(sequenceId)
      return { ok: true }
    })().finally(() => {
      running.delete(key)
      writing.value = new Set(running.keys())
    })
    running.set(key, done)
    writing.value = new Set(running.keys())
    return done
  }

  void reload()

  return {
    summaries: computed(() => summaries.value),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    detailSequenceId: computed(() => detailSequenceId.value),
    detail: computed(() => detail.value),
    detailLoading: computed(() => detailLoading.value),
    detailError: computed(() => detailError.value),
    reload,
    toggleDetail,
    reloadDetail,
    resetDetail,
    /** Keys of the writes running now: a sequence id, or "{sequence id}:{lead id}" for a removal. */
    writing: computed(() => writing.value),
    setPaused: (sequenceId: string, paused: boolean) =>
      write(sequenceId, sequenceId, () =>
        paused ? client.pauseSequence(sequenceId) : client.resumeSequence(sequenceId),
      ),
    removeLead: (sequenceId: string, leadId: string, suppress: boolean) =>
      write(`${sequenceId}:${leadId}`, sequenceId, () => client.removeMember(sequenceId, leadId, suppress)),
  }
}
export type MailSequencesStore = ReturnType<typeof useMailSequences>
