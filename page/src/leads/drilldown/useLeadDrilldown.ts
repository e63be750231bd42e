// The lead drill-down: which lead is open and its lead_detail, kept steady through quiet refreshes.
import { computed, readonly, ref, shallowRef } from 'vue'
import { useDataService, type DataServiceClient } from '../../platform/dataService'
import { useRevisionSignal } from '../../shared/revisionSignal'
import { defineSharedStore } from '../../shared/storeScope'
import { generationCounter } from '../../shared/async/generation'
import { readAnswer } from '../../shared/readAnswer'
import { LeadDetail, leadStanding, standingAfter, type DecisionAction, type LeadStanding } from '../leadDetail'

export type FocusEntry = 'enrich' | 'profiling'

export interface LeadDetailPayload {
  type: 'lead_detail'
  generated_at: string
  data: LeadDetail
}

export type LeadRow = Record<string, unknown> & { company_id?: unknown }

export interface SelectOptions {
  focusEntry?: unknown
  /** Any other key fills a field the row lacks (a lead opened from a task's lead table). */
  [key: string]: unknown
}

export function companyIdOf(row: LeadRow | null): string {
  return typeof row?.company_id === 'string' ? row.company_id : ''
}

export function createLeadDrilldown(client: Pick<DataServiceClient, 'fetchView'>) {
  const selectedLead = shallowRef<LeadRow | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const embedPayload = shallowRef<LeadDetailPayload | null>(null)
  const focusEntry = ref<FocusEntry | null>(null)
  const refreshFailed = ref(false)
  const generation = generationCounter()
  let loadRunning = false
  let quietOwed = false
  // Decisions taken in the drawer: a detail read before the latest one is older than what it set.
  let decisions = 0

  const open = computed(() => selectedLead.value !== null)

  async function load(quiet: boolean): Promise<void> {
    const ticket = generation.next()
    const companyId = companyIdOf(selectedLead.value)
    const decidedBefore = decisions
    if (!quiet) {
      loading.value = true
      error.value = null
      embedPayload.value = null
    }
    loadRunning = true
    const current = () => generation.isCurrent(ticket)
    try {
      const envelope = await client.fetchView('lead_detail', { taskId: companyId })
      if (!current()) return
      const data = readAnswer(LeadDetail, envelope.data, 'lead_detail 数据结构不匹配: ')
      if (!envelope.generated_at) throw new Error('lead_detail envelope 缺 generated_at（数据服务契约漂移）')
      if (decidedBefore !== decisions) {
        // Read before a decision went through: the decision's answer stays until a read after it.
        quietOwed = true
        return
      }
      embedPayload.value = { type: 'lead_detail', generated_at: envelope.generated_at, data }
      refreshFailed.value = false
      error.value = null
    } catch (failure) {
      if (!current()) return
      if (quiet) {
        refreshFailed.value = true
        console.warn('[useLeadDrilldown] 联动刷新失败，保留当前面板数据：', failure)
      } else {
        error.value = failure instanceof Error ? failure.message : String(failure)
      }
    } finally {
      if (generation.isCurrent(ticket)) {
        loading.value = false
        loadRunning = false
        if (quietOwed && selectedLead.value !== null) {
          quietOwed = false
          void load(true)
        }
      }
    }
  }

  function select(row: LeadRow, options: SelectOptions = {}): void {
    const { focusEntry: entry, ...fillIns } = options
    selectedLead.value = { ...fillIns, ...row }
    refreshFailed.value = false
    quietOwed = false
    focusEntry.value = entry === 'enrich' || entry === 'profiling' ? entry : null
    void load(false)
  }

  function retry(): void {
    if (selectedLead.value !== null) void load(false)
  }

  function refreshQuiet(): void {
    if (selectedLead.value === null) return
    if (loadRunning) {
      quietOwed = true
      return
    }
    void load(true)
  }

  /**
   * A decision the data service accepted: the held row and the detail's review fields take what it
   * set at once, so the decision bar and the guards of mining and background check follow it
   * without waiting for the next read.
   */
  function recordDecision(companyId: string, action: DecisionAction, reason: string | null = null): void {
    const row = selectedLead.value
    if (row === null || companyIdOf(row) !== companyId) return
    recordStanding(companyId, standingAfter(leadStanding(row, embedPayload.value?.data ?? null), action, reason))
  }

  /** Where the lead stands now, as a decision set it or as the service was read again after one. */
  function recordStanding(companyId: string, after: LeadStanding): void {
    const row = selectedLead.value
    if (row === null || companyIdOf(row) !== companyId) return
    const payload = embedPayload.value
    decisions += 1
    selectedLead.value = { ...row, status: after.status, ignore_reason: after.ignoreReason }
    // The row is new, the selection is not: a focus request it carried has been served.
    focusEntry.value = null
    if (payload) {
      const data = {
        ...payload.data,
        review_state: after.reviewState ?? '',
        needs_review: after.needsReview,
        ignore_reason: after.ignoreReason,
      }
      embedPayload.value = { ...payload, data }
    }
  }

  function close(): void {
    generation.invalidate()
    selectedLead.value = null
    loading.value = false
    error.value = null
    embedPayload.value = null
    focusEntry.value = null
    refreshFailed.value = false
    loadRunning = false
    quietOwed = false
  }

  return {
    selectedLead: computed(() => selectedLead.value),
    open,
    loading: readonly(loading),
    error: readonly(error),
    embedPayload: computed(() => embedPayload.value),
    focusEntry: readonly(focusEntry),
    refreshFailed: readonly(refreshFailed),
    select,
    retry,
    refreshQuiet,
    recordDecision,
    recordStanding,
    close,
  }
}

export type LeadDrilldownStore = ReturnType<typeof createLeadDrilldown>

export const useLeadDrilldown = defineSharedStore(() => {
  const store = createLeadDrilldown(useDataService())
  useRevisionSignal().onRevisionDirty(() => store.refreshQuiet())
  return store
})
