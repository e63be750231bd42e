// Background checks for every basket target, submitted one after another. A failure of one target
// never stops the others; the summary lists it.
import { computed, ref, shallowRef } from 'vue'
import { z } from '../../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../../platform/dataService'
import { toErrorView } from '../../shared/failureRules'
import { trackTask } from '../../shared/inflightTasks'
import type { ProfilingDepth } from '../../account/creditPrices'

export const RUN_ANSWER_MALFORMED = '发起响应形态异常（outcome 缺失）'

/** The part of a run answer the batch needs: how the run started and which task follows it. */
export const BulkRunAnswer = z.discriminatedUnion('outcome', [
  z.object({ outcome: z.literal('reused') }),
  z.object({ outcome: z.literal('inflight'), task_id: z.string() }),
  z.object({ outcome: z.literal('submitted'), task_id: z.string(), reused: z.boolean().nullable().default(false) }),
])

export interface BulkTarget {
  company_id: string
  company_name: string
}

export interface BulkFailure {
  company_id: string
  company_name: string
  detail: string
}

export interface BulkProfilingSummary {
  total: number
  submitted: number
  reused: number
  inflight: number
  reusedInflight: number
  failed: BulkFailure[]
}

export interface BulkProgress {
  index: number
  total: number
}

export function failureDetail(error: unknown): string {
  return toErrorView(error).detail
}

export function useBulkProfiling(
  client: Pick<DataServiceClient, 'postData'> = useDataService(),
  track: (taskId: string) => void = trackTask,
) {
  const running = ref(false)
  const progress = shallowRef<BulkProgress | null>(null)
  const summary = shallowRef<BulkProfilingSummary | null>(null)
  let disposed = false

  async function run(targets: readonly BulkTarget[], depth: ProfilingDepth): Promise<BulkProfilingSummary | undefined> {
    if (running.value || targets.length === 0) return undefined
    running.value = true
    const tally: BulkProfilingSummary = {
      total: targets.length,
      submitted: 0,
      reused: 0,
      inflight: 0,
      reusedInflight: 0,
      failed: [],
    }
    try {
      for (const [index, target] of targets.entries()) {
        if (disposed) return undefined
        progress.value = { index: index + 1, total: targets.length }
        try {
          const answer = await client.postData('/api/v1/profiling/run', {
            company_name: target.company_name,
            company_id: target.company_id,
            website: null,
            depth,
            force: false,
          })
          const parsed = BulkRunAnswer.safeParse(answer)
          if (!parsed.success) throw new Error(RUN_ANSWER_MALFORMED)
          const outcome = parsed.data
          if (outcome.outcome === 'reused') {
            tally.reused += 1
            continue
          }
          if (outcome.outcome === 'inflight') tally.inflight += 1
          else {
            tally.submitted += 1
            if (outcome.reused === true) tally.reusedInflight += 1
          }
          track(outcome.task_id)
        } catch (error) {
          tally.failed.push({
            company_id: target.company_id,
            company_name: target.company_name,
            detail: failureDetail(error),
          })
        }
      }
      if (disposed) return undefined
      summary.value = tally
      return tally
    } finally {
      running.value = false
      progress.value = null
    }
  }

  return {
    running: computed(() => running.value),
    progress: computed(() => progress.value),
    summary: computed(() => summary.value),
    run,
    dismissSummary(): void {
      summary.value = null
    },
    /** The batch bar is gone: the run stops after the target in flight and reports nothing. */
    dispose(): void {
      disposed = true
    },
  }
}
