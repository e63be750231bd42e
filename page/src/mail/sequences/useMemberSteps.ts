// The steps of one sequence member, and edits of the body of a step not sent yet.
import { computed, ref, shallowRef } from 'vue'
import { errorText } from '../../platform/errorText'
import { generationCounter } from '../../shared/async/generation'
import { useMailClient, type MailClient } from '../mailClient'
import type { MemberMessage } from '../mailRecords'
import type { WriteResult } from './useMailSequences'

export function useMemberSteps(
  sequenceId: string,
  leadId: string,
  client: Pick<MailClient, 'memberSteps' | 'editMessage'> = useMailClient(),
) {
  const messages = shallowRef<MemberMessage[]>([])
  const loading = ref(false)
  const error = ref<string | null>(null)
  const savingId = ref<number | null>(null)
  const savedId = ref<number | null>(null)
  const generation = generationCounter()

  async function load(): Promise<void> {
    const ticket = generation.next()
    loading.value = true
    error.value = null
    try {
      const answer = await client.memberSteps(sequenceId, leadId)
      if (generation.isCurrent(ticket)) messages.value = answer.messages
    } catch (failure) {
      if (!generation.isCurrent(ticket)) return
      error.value = errorText(failure)
      messages.value = []
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  async function saveBody(messageId: number, body: string): Promise<WriteResult> {
    savingId.value = messageId
    savedId.value = null
    error.value = null
    try {
      await client.editMessage(messageId, { body })
    } catch (failure) {
      error.value = errorText(failure)
      savingId.value = null
      return { ok: false, error: error.value }
    }
    await load()
    if (error.value === null) savedId.value = messageId
    savingId.value = null
    return { ok: true }
  }

  void load()

  return {
    messages: computed(() => messages.value),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    savingId: computed(() => savingId.value),
    savedId: computed(() => savedId.value),
    load,
    saveBody,
  }
}
