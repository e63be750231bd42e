// The replies received, up to a hundred at once.
import { computed, ref, shallowRef } from 'vue'
import { toErrorView, type ErrorView } from '../shared/failureRules'
import { generationCounter } from '../shared/async/generation'
import { useMailClient, type MailClient } from './mailClient'
import type { Reply } from './mailRecords'

export const REPLIES_LIMIT = 100

export function useMailReplies(client: Pick<MailClient, 'replies'> = useMailClient()) {
  const replies = shallowRef<Reply[]>([])
  const total = ref(0)
  const loading = ref(false)
  const error = shallowRef<ErrorView | null>(null)
  const generation = generationCounter()

  async function reload(): Promise<void> {
    const ticket = generation.next()
    loading.value = true
    error.value = null
    try {
      const answer = await client.replies({ limit: REPLIES_LIMIT })
      if (!generation.isCurrent(ticket)) return
      replies.value = answer.replies
      total.value = answer.total
    } catch (failure) {
      if (generation.isCurrent(ticket)) error.value = toErrorView(failure)
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  void reload()

  return {
    replies: computed(() => replies.value),
    total: computed(() => total.value),
    loadedCount: computed(() => replies.value.length),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    reload,
  }
}
