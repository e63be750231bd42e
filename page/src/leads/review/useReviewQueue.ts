// The review queue: the leads waiting for a human decision, one at a time, with the evidence of the
// lead in front. Every answer carries the pass and the lead it was asked for, so a late answer never
// lands on another lead or on a queue loaded again meanwhile.
import { computed, ref, shallowRef, watch } from 'vue'
import { useDataService } from '../../platform/dataService'
import { errorText } from '../../platform/errorText'
import { generationCounter } from '../../shared/async/generation'
import { readAnswer } from '../../shared/readAnswer'
import { fetchLeadsPage } from '../leadsApi'
import { emptyFilter, type LeadsFilter } from '../leadsFilter'
import type { LeadRow } from '../leadRecords'
import { LeadDetail } from '../leadDetail'
import { reviewGateway } from '../reviewGateway'
import { isBusinessTypeReason } from './reviewDecision'

export type QueuePhase = 'loading' | 'ready' | 'done' | 'error'
export type QueueTab = 'outreach' | 'business_type'
export type QueueDecision = 'clear' | 'reject' | 'skip'

export interface ProcessedEntry {
  row: LeadRow
  decision: string
}

type Settled =
  | { ok: true; outcome?: 'clear' | 'reject' | 'still_review'; fullyCleared?: boolean; remainingFlags?: number }
  | { ok: false; error: string; outcomeUnknown?: boolean }

/** Where a lead whose decision went unanswered turned out to stand once the queue was read again. */
type Held = 'checking' | 'waiting' | 'gone' | 'unread'

const NO_OUTCOME = '复核响应缺少结算结果（契约漂移）'

function heldNotice(name: string, held: Held): string {
  switch (held) {
    case 'checking':
      return `「${name}」的复核结果未知，可能已生效——正在重新读取队列核对，核对前不再提交`
    case 'waiting':
      return `「${name}」的复核结果未知：重新读取后仍在待复核中，可再次决策`
    case 'gone':
      return `「${name}」的复核结果未知：重新读取后已不在待复核中，已计入处理结果`
    case 'unread':
      return `「${name}」的复核结果未知，且暂无法重新读取队列：本轮不再提供该线索，请稍后重新打开复核队列核对`
  }
}

export interface ReviewQueueGateway {
  decision(input: {
    company_id: string
    decision: QueueDecision
    target_customer_types?: string[] | null
  }): Promise<Settled>
  setCustomerType(input: {
    company_id: string
    customer_type: string
    target_customer_types?: string[] | null
  }): Promise<Settled>
  confirmBusinessType(input: { company_id: string; target_customer_types?: string[] | null }): Promise<Settled>
  recover(input: { company_id: string }): Promise<{ ok: boolean }>
}

export interface ReviewQueueOptions {
  gateway?: ReviewQueueGateway
  maxRows?: number
  baseFilters?: LeadsFilter | null
  fetchPage?: typeof fetchLeadsPage
  loadEvidence?: (companyId: string) => Promise<LeadDetail>
}

export const QUEUE_PAGE = 100

export async function loadLeadEvidence(companyId: string): Promise<LeadDetail> {
  const envelope = await useDataService().fetchView('lead_detail', { taskId: companyId })
  return readAnswer(LeadDetail, envelope.data, 'lead_detail 数据结构不匹配: ')
}

const isBusinessRow = (row: LeadRow) => row.review_reasons.some(isBusinessTypeReason)

export function useReviewQueue(options: ReviewQueueOptions = {}) {
  const gateway = options.gateway ?? reviewGateway
  const maxRows = options.maxRows ?? 100
  const fetchPage = options.fetchPage ?? fetchLeadsPage
  const loadEvidence = options.loadEvidence ?? loadLeadEvidence

  const phase = ref<QueuePhase>('loading')
  const error = ref<string | null>(null)
  const tab = ref<QueueTab>('outreach')
  const rows = shallowRef<LeadRow[]>([])
  const processed = shallowRef<ProcessedEntry[]>([])
  const total = ref(0)
  const truncated = ref(false)
  const decisionError = ref<string | null>(null)
  const outcomeNotice = ref<string | null>(null)
  const acting = ref(false)
  const evidence = shallowRef<LeadDetail | null>(null)
  const evidenceLoading = ref(false)
  const evidenceError = ref<string | null>(null)
  const pass = generationCounter()
  const evidenceGeneration = generationCounter()

  const businessRows = computed(() => rows.value.filter(isBusinessRow))
  const outreachRows = computed(() => rows.value.filter((row) => !isBusinessRow(row)))
  const businessCurrent = computed(() => businessRows.value[0] ?? null)
  const outreachCurrent = computed(() => outreachRows.value[0] ?? null)
  const current = computed(() => (tab.value === 'business_type' ? businessCurrent.value : outreachCurrent.value))

  /**
   * Every needs-review lead of the filter, a page of 100 at a time, until enough are held; null once
   * the pass it was read for is over.
   */
  async function fetchBacklog(ticket: number): Promise<{ rows: LeadRow[]; total: number } | null> {
    const filter: LeadsFilter = {
      ...(options.baseFilters ?? emptyFilter()),
      status: 'needs_review',
      recontactable: false,
    }
    const fetched: LeadRow[] = []
    let total = 0
    for (let offset = 0; fetched.length < maxRows; offset += QUEUE_PAGE) {
      const page = await fetchPage(filter, { offset, limit: QUEUE_PAGE, sort: 'score', order: 'desc' })
      if (!pass.isCurrent(ticket)) return null
      total = page.total
      fetched.push(...page.rows)
      if (page.rows.length === 0 || offset + QUEUE_PAGE >= page.total) break
    }
    return { rows: fetched, total }
  }

  async function load(): Promise<void> {
    const ticket = pass.next()
    phase.value = 'loading'
    error.value = null
    let backlog: { rows: LeadRow[]; total: number } | null
    try {
      backlog = await fetchBacklog(ticket)
    } catch (failure) {
      if (!pass.isCurrent(ticket)) return
      error.value = errorText(failure)
      phase.value = 'error'
      return
    }
    if (!backlog || !pass.isCurrent(ticket)) return
    rows.value = backlog.rows
    processed.value = []
    total.value = backlog.total
    truncated.value = backlog.total > backlog.rows.length
    followRows()
    phase.value = backlog.rows.length > 0 ? 'ready' : 'done'
  }

  async function fetchEvidence(row: LeadRow | null): Promise<void> {
    const ticket = evidenceGeneration.next()
    if (!row) {
      evidence.value = null
      evidenceLoading.value = false
      evidenceError.value = null
      return
    }
    evidence.value = null
    evidenceLoading.value = true
    evidenceError.value = null
    try {
      const detail = await loadEvidence(row.company_id)
      if (evidenceGeneration.isCurrent(ticket)) evidence.value = detail
    } catch (failure) {
      if (evidenceGeneration.isCurrent(ticket)) evidenceError.value = errorText(failure)
    } finally {
      if (evidenceGeneration.isCurrent(ticket)) evidenceLoading.value = false
    }
  }

  // Another lead in front, or the same one whose review changed (a business decision that left it
  // waiting): its evidence is read again.
  watch(current, (row) => void fetchEvidence(row))

  /** A tab left without leads gives way to the other one while that has some, so a lead is in front. */
  function followRows(): void {
    if (tab.value === 'business_type' && businessRows.value.length === 0) tab.value = 'outreach'
    else if (tab.value === 'outreach' && outreachRows.value.length === 0 && businessRows.value.length > 0)
      tab.value = 'business_type'
  }

  function removeRow(companyId: string): void {
    rows.value = rows.value.filter((row) => row.company_id !== companyId)
    followRows()
    if (rows.value.length === 0) {
      phase.value = 'done'
      void fetchEvidence(null)
    }
  }

  function clearDecisionError(): void {
    decisionError.value = null
    outcomeNotice.value = null
  }

  function setTab(next: QueueTab): void {
    tab.value = next
    clearDecisionError()
  }

  const canDecide = () => phase.value === 'ready' && !acting.value

  /** A decision on a row that has already left the queue says whose it was. */
  function optimistic(row: LeadRow, decision: 'reject' | 'skip'): void {
    const ticket = pass.current
    processed.value = [...processed.value, { row, decision }]
    removeRow(row.company_id)
    void gateway.decision({ company_id: row.company_id, decision, target_customer_types: null }).then((result) => {
      if (!result.ok && pass.isCurrent(ticket))
        decisionError.value = `「${row.company_name || row.company_id}」：${result.error}`
    })
  }

  async function settle(row: LeadRow, send: () => Promise<Settled>): Promise<void> {
    const ticket = pass.current
    acting.value = true
    clearDecisionError()
    let result: Settled
    try {
      result = await send()
    } catch (failure) {
      if (pass.isCurrent(ticket)) acting.value = false
      throw failure
    }
    if (!pass.isCurrent(ticket)) return
    if (!rows.value.includes(row)) {
      acting.value = false
      return
    }
    if (!result.ok && !result.outcomeUnknown) {
      acting.value = false
      decisionError.value = result.error || '决策未落库'
      return
    }
    if (!result.ok || result.outcome === undefined) {
      decisionError.value = result.ok ? NO_OUTCOME : result.error || '决策未落库'
      // The write may have acted but its result is unknown: the lead is not offered again until the
      // service has said where it stands, so a billed pass is never sent twice.
      await rereadAfter(row, ticket)
      return
    }
    acting.value = false
    if (result.outcome === 'still_review') {
      const moved = { ...row, review_reasons: row.review_reasons.filter((r) => !isBusinessTypeReason(r)) }
      rows.value = rows.value.map((r) => (r === row ? moved : r))
      followRows()
      return
    }
    processed.value = [...processed.value, { row, decision: result.outcome }]
    removeRow(row.company_id)
  }

  /**
   * Reads the queue again after a settled decision whose outcome never came (acting holds every
   * action meanwhile). The leads decided in this pass stay decided; the lead in question comes back
   * only when the service still has it waiting, else it joins the decided ones as its detail says.
   */
  async function rereadAfter(row: LeadRow, ticket: number): Promise<void> {
    const name = row.company_name || row.company_id
    outcomeNotice.value = heldNotice(name, 'checking')
    let backlog: { rows: LeadRow[]; total: number } | null = null
    try {
      backlog = await fetchBacklog(ticket)
    } catch {
      // Unread: the lead stays out of this pass rather than be offered again.
    }
    if (!pass.isCurrent(ticket)) return
    const decided = new Set(processed.value.map((e) => e.row.company_id))
    const fresh = backlog?.rows.filter((r) => !decided.has(r.company_id)) ?? null
    const waiting = fresh?.some((r) => r.company_id === row.company_id) ?? false
    if (!waiting && backlog) {
      let decision = 'clear'
      try {
        if ((await loadEvidence(row.company_id)).review_state === 'human_rejected') decision = 'reject'
      } catch {
        // Left the queue, rejected or not: counted as taken.
      }
      if (!pass.isCurrent(ticket)) return
      processed.value = [...processed.value, { row, decision }]
    }
    outcomeNotice.value = heldNotice(name, !backlog ? 'unread' : waiting ? 'waiting' : 'gone')
    acting.value = false
    rows.value = fresh ?? rows.value.filter((r) => r.company_id !== row.company_id)
    followRows()
    if (rows.value.length === 0) {
      phase.value = 'done'
      void fetchEvidence(null)
    }
  }

  async function decide(decision: QueueDecision, extra: { targetCustomerTypes?: string[] | null } = {}): Promise<void> {
    const row = current.value
    if (!row || !canDecide()) return
    if (decision !== 'clear') {
      optimistic(row, decision)
      return
    }
    await settle(row, () =>
      gateway.decision({
        company_id: row.company_id,
        decision: 'clear',
        target_customer_types: extra.targetCustomerTypes ?? null,
      }),
    )
  }

  async function setCustomerType(customerType: string, targets: string[] | null): Promise<void> {
    const row = current.value
    if (!row || !canDecide()) return
    await settle(row, () =>
      gateway.setCustomerType({
        company_id: row.company_id,
        customer_type: customerType,
        target_customer_types: targets,
      }),
    )
  }

  async function confirmBusiness(targets: string[] | null): Promise<void> {
    const row = current.value
    if (!row || !canDecide()) return
    await settle(row, () => gateway.confirmBusinessType({ company_id: row.company_id, target_customer_types: targets }))
  }

  function restore(companyId: string): void {
    const entry = processed.value.find((e) => e.decision === 'reject' && e.row.company_id === companyId)
    if (!entry) return
    processed.value = processed.value.filter((e) => e !== entry)
    rows.value = [entry.row, ...rows.value]
    followRows()
    clearDecisionError()
    phase.value = 'ready'
    void gateway.recover({ company_id: companyId })
  }

  function reset(): Promise<void> {
    pass.invalidate()
    rows.value = []
    processed.value = []
    total.value = 0
    truncated.value = false
    clearDecisionError()
    acting.value = false
    tab.value = 'outreach'
    void fetchEvidence(null)
    return load()
  }

  const summary = computed(() => {
    const count = (decision: string) => processed.value.filter((e) => e.decision === decision).length
    return { cleared: count('clear'), rejected: count('reject'), skipped: count('skip'), total: processed.value.length }
  })

  void load()

  return {
    phase: computed(() => phase.value),
    error: computed(() => error.value),
    tab: computed(() => tab.value),
    setTab,
    current,
    outreachCurrent,
    businessCurrent,
    outreachCount: computed(() => outreachRows.value.length),
    businessCount: computed(() => businessRows.value.length),
    progress: computed(() => processed.value.length + 1),
    total: computed(() => total.value),
    truncated: computed(() => truncated.value),
    decisionError: computed(() => decisionError.value),
    outcomeNotice: computed(() => outcomeNotice.value),
    acting: computed(() => acting.value),
    summary,
    processed: computed(() => processed.value),
    evidence: computed(() => evidence.value),
    evidenceLoading: computed(() => evidenceLoading.value),
    evidenceError: computed(() => evidenceError.value),
    decide,
    setCustomerType,
    confirmBusiness,
    restore,
    retryLoad: load,
    retryEvidence: () => fetchEvidence(current.value),
    reset,
  }
}
export type ReviewQueue = ReturnType<typeof useReviewQueue>
