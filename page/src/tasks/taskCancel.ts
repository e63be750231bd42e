// Cancelling a task that still waits for a worker: the request and the panel's confirm action.
import { computed, toValue, type ComputedRef, type MaybeRefOrGetter } from 'vue'
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { useConfirmAction, type ConfirmAction } from '../shared/confirmAction'
import { CANCEL_TEXTS } from './taskActions'

/** A running task cannot be stopped from the page; only one still waiting for a worker can. */
export function canCancelStatus(status: string | null | undefined): boolean {
  return status === 'accepted' || status === 'queued'
}

const CancelAnswer = z.object({
  outcome: z.enum(['cancelled', 'not_cancellable']),
  message: z.string().nullish(),
})

export type TaskPoster = Pick<DataServiceClient, 'postData'>

/** Resolves when the task was cancelled; otherwise rejects with the text to show. */
export async function requestTaskCancel(path: string, poster: TaskPoster = useDataService()): Promise<void> {
  let answer: unknown
  try {
    answer = await poster.postData(path, {})
  } catch (cause) {
    throw new Error(CANCEL_TEXTS.failure, { cause })
  }
  // A service that answers 204 No Content (or nothing at all) has accepted the cancel.
  if (answer === null) return
  const parsed = CancelAnswer.safeParse(answer)
  if (!parsed.success) {
    console.warn('取消任务应答数据结构不匹配: ', parsed.error.message)
    throw new Error(CANCEL_TEXTS.failure, { cause: parsed.error })
  }
  if (parsed.data.outcome === 'not_cancellable') {
    throw new Error(parsed.data.message || CANCEL_TEXTS.refused)
  }
}

export interface TaskCancelOptions {
  status: MaybeRefOrGetter<string | null | undefined>
  path: MaybeRefOrGetter<string>
  poster?: TaskPoster
  onSettled: () => void
}

export interface TaskCancel extends ConfirmAction {
  canCancel: ComputedRef<boolean>
}

export function useTaskCancel(options: TaskCancelOptions): TaskCancel {
  const canCancel = computed(() => canCancelStatus(toValue(options.status)))
  const action = useConfirmAction({
    async submit() {
      try {
        await requestTaskCancel(toValue(options.path), options.poster ?? useDataService())
      } finally {
        // The panel reloads the task whatever the answer was.
        options.onSettled()
      }
    },
  })
  return { canCancel, ...action }
}
