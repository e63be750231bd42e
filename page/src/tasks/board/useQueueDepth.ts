// The depth of the lead queue shown in the task board's header; any failure only hides it.
import { ref } from 'vue'
import { z } from '../../platform/zodSetup'
import { useDataService } from '../../platform/dataService'
import { generationCounter } from '../../shared/async/generation'
import { QueueDepthSchema } from '../taskRecords'

export const QUEUE_DEPTH_PATH = '/api/v1/workspace/leads/queue-depth'

export function useQueueDepth() {
  const queued = ref<number | null>(null)
  const generation = generationCounter()

  async function load(): Promise<void> {
    const ticket = generation.next()
    try {
      const answer = await useDataService().getData(QUEUE_DEPTH_PATH)
      const parsed = QueueDepthSchema.safeParse(answer)
      if (!parsed.success) throw new Error(`leads queue depth 数据结构不匹配: ${z.prettifyError(parsed.error)}`)
      if (generation.isCurrent(ticket)) queued.value = parsed.data.queued
    } catch (error) {
      if (!generation.isCurrent(ticket)) return
      queued.value = null
      console.warn('[TasksView] 队列深度读数不可得，已隐藏：', error)
    }
  }

  return { queued, load }
}
