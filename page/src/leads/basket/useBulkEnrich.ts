// Contact mining for every basket target, submitted one after another, with a state per target that
// the user can reconcile with the service by hand.
import { computed, ref, shallowRef } from 'vue'
import { z } from '../../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../../platform/dataService'
import { DataViewError } from '../../platform/dataViewError'
import { percentEncode } from '../../shared/percentEncode'
import { readAnswer } from '../../shared/readAnswer'
import { trackTask } from '../../shared/inflightTasks'
import { ContactFields } from '../../mining/contactFields'
import {
  BulkRunAnswer,
  RUN_ANSWER_MALFORMED,
  failureDetail,
  type BulkFailure,
  type BulkProgress,
  type BulkTarget,
} from './useBulkProfiling'

export type EnrichTargetState =
  { kind: 'running' } | { kind: 'mined' } | { kind: 'idle' } | { kind: 'error'; detail: string }

export interface BulkEnrichSummary {
  total: number
  submitted: number
  reused: number
  inflight: number
  failed: BulkFailure[]
}

const MiningState = z.object({
  company_id: z.string(),
  contact_fields: ContactFields.nullable(),
  inflight: z.object({ task_id: z.string(), status: z.string(), queue_position: z.number().nullable() }).nullable(),
})

export function useBulkEnrich(
  client: Pick<DataServiceClient, 'postData' | 'getData'> = useDataService(),
  track: (taskId: string) => void = trackTask,
) {
  const running = ref(false)
  const refreshing = ref(false)
  const progress = shallowRef<BulkProgress | null>(null)
  const summary = shallowRef<BulkEnrichSummary | null>(null)
  const statuses = shallowRef<ReadonlyMap<string, EnrichTargetState>>(new Map())
  const targets = shallowRef<readonly BulkTarget[]>([])
  let disposed = false

  async function run(list: readonly BulkTarget[]): Promise<BulkEnrichSummary | undefined> {
    if (running.value || refreshing.value || list.length === 0) return undefined
    running.value = true
    const tally: BulkEnrichSummary = { total: list.length, submitted: 0, reused: 0, inflight: 0, failed: [] }
    const states = new Map<string, EnrichTargetState>()
    try {
      for (const [index, target] of list.entries()) {
        if (disposed) return undefined
        progress.value = { index: index + 1, total: list.length }
        try {
          const answer = await client.postData('/api/v1/leads/enrich/run', {
            company_id: target.company_id,
            force: false,
          })
          const parsed = BulkRunAnswer.safeParse(answer)
          if (!parsed.success) throw new Error(RUN_ANSWER_MALFORMED)
          const outcome = parsed.data
          if (outcome.outcome === 'reused') {
            tally.reused += 1
            states.set(target.company_id, { kind: 'mined' })
            continue
          }
          if (outcome.outcome === 'inflight') tally.inflight += 1
          else tally.submitted += 1
          states.set(target.company_id, { kind: 'running' })
          track(outcome.task_id)
        } catch (error) {
          const detail = failureDetail(error)
          tally.failed.push({ company_id: target.company_id, company_name: target.company_name, detail })
          states.set(target.company_id, { kind: 'error', detail })
        }
      }
      if (disposed) return undefined
      targets.value = list
      statuses.value = states
      summary.value = tally
      return tally
    } finally {
      running.value = false
      progress.value = null
    }
  }

  async function stateOf(companyId: string): Promise<EnrichTargetState> {
    try {
      const answer = await client.getData(`/api/v1/leads/${percentEncode(companyId)}/enrich`)
      const state = readAnswer(MiningState, answer, '挖掘状态数据结构不匹配: ')
      if (state.inflight) return { kind: 'running' }
      if (state.contact_fields === null)
        return { kind: 'error', detail: '挖掘状态数据结构不匹配: contact_fields 为 null' }
      return { kind: 'mined' }
    } catch (error) {
      if (error instanceof DataViewError && error.kind === 'not-found') return { kind: 'idle' }
      return { kind: 'error', detail: failureDetail(error) }
    }
  }

  /** Reads each target's mining state once more; the service, not this list, is the authority. */
  async function refresh(): Promise<void> {
    if (refreshing.value || running.value || targets.value.length === 0) return
    refreshing.value = true
    try {
      const next = new Map<string, EnrichTargetState>()
      for (const target of targets.value) {
        if (disposed) return
        next.set(target.company_id, await stateOf(target.company_id))
      }
      statuses.value = next
    } finally {
      refreshing.value = false
    }
  }

  return {
    running: computed(() => running.value),
    refreshing: computed(() => refreshing.value),
    progress: computed(() => progress.value),
    summary: computed(() => summary.value),
    statuses: computed(() => statuses.value),
    targets: computed(() => targets.value),
    run,
    refresh,
    dismissSummary(): void {
      summary.value = null
    },
    dispose(): void {
      disposed = true
    },
  }
}
