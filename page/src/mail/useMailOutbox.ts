// The sent messages, fifty at a time, newest first.
import { computed, ref, shallowRef } from 'vue'
import { toErrorView, type ErrorView } from '../shared/failureRules'
import { generationCounter } from '../shared/async/generation'
import { useMailClient, type MailClient } from './mailClient'
import type { OutboxRow } from './mailRecords'

export const OUTBOX_PAGE = 50

export function useMailOutbox(client: Pick<MailClient, 'outbox'> = useMailClient()) {
  const rows = shallowRef<OutboxRow[]>([])
  const total = ref(0)
  const offset = ref(0)
  const loading = ref(false)
  const error = shallowRef<ErrorView | null>(null)
  const generation = generationCounter()

  async function fetchPage(from: number, append: boolean): Promise<void> {
    const ticket = generation.next()
    loading.value = true
    error.value = null
    try {
      const answer = await client.outbox({ offset: from, limit: OUTBOX_PAGE })
      if (!generation.isCurrent(ticket)) return
      rows.value = append ? [...rows.value, ...answer.outbox] : answer.outbox
      total.value = answer.total
      offset.value = from
    } catch (failure) {
      if (generation.isCurrent(ticket)) error.value = toErrorView(failure)
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  const hasMore = computed(() => rows.value.length < total.value)

  function reload(): Promise<void> {
    rows.value = []
    total.value = 0
    offset.value = 0
    return fetchPage(0, false)
  }

  async function loadMore(): Promise<void> {
    if (loading.value || !hasMore.value) return
    await fetchPage(offset.value + OUTBOX_PAGE, true)
  }

  void fetchPage(0, false)

  return {
    rows: computed(() => rows.value),
    total: computed(() => total.value),
    limit: OUTBOX_PAGE,
    offset: computed(() => offset.value),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    hasMore,
    reload,
    loadMore,
  }
}
