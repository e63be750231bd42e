// Opening a stored session: the gateway resumes it, its newest messages are shown, older ones are
// paged in as the user scrolls up, and what it still asks of the user comes back as cards.
import { computed, readonly, ref, type Ref } from 'vue'
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { generationCounter } from '../../shared/async/generation'
import {
  NOT_CONNECTED_TEXT,
  type ApiAuth,
  type GatewayConnection,
  type ResumeAnswer,
  type ResumeOptions,
  type SessionStart,
} from '../connection/gatewayConnection'
import type { InteractiveRequests } from '../requests/interactiveRequests'
import type { ChatMessage, MessageStream } from '../session/messageStream'
import { HISTORY_LIMIT, HISTORY_PAGE_SIZE } from './historyLimits'
import { projectHistory, StoredHistorySchema, type StoredMessage } from './historyProjection'
import { isPlainObject, normalizeApproval, normalizeClarify, type ApprovalRequest } from '../requests/requestRecords'

export const BUSY_RESUME_TEXT = '会话正忙，请等待当前回复完成后再切换会话'
const ASKING_METHODS = new Set(['approval', 'clarify', 'sudo', 'secret'])

async function fetchPage(auth: ApiAuth, storedId: string, offset: number): Promise<StoredMessage[]> {
  const answer = await nativeCommands.fetchSessionMessages(
    auth.gatewayUrl,
    auth.token,
    auth.mode,
    storedId,
    auth.profile,
    HISTORY_PAGE_SIZE,
    offset,
  )
  if (answer.status === 'error') throw new Error(errorText(answer.error))
  let body: unknown
  try {
    body = JSON.parse(answer.data)
  } catch (error) {
    throw new Error(`会话消息数据结构不匹配: ${errorText(error)}`, { cause: error })
  }
  const parsed = StoredHistorySchema.safeParse(body)
  if (!parsed.success) throw new Error(`会话消息数据结构不匹配: ${z.prettifyError(parsed.error)}`)
  return parsed.data.messages
}

export function createStoredHistory(core: GatewayConnection, stream: MessageStream, requests: InteractiveRequests) {
  const historyTruncated = ref(false)
  const hasOlderHistory = ref(false)
  const loadingOlder = ref(false)
  const historyLoadFailed = ref(false)
  let stored: StoredMessage[] = []
  let storedIds = new Set<string>()
  let nextOffset = 0
  // The gateway pages back from its newest message, so every message stored after the resume (sent
  // and answered live) moves the older pages further back. The newest message held is the anchor:
  // where it sits from the newest, and how many messages the chat had added live when that was seen.
  let anchor: { id: string; distance: number; appended: number } | null = null
  // The stored session whose pages are held; during a reconnect the live session may briefly be another.
  let pagedId: string | null = null
  const resumes = generationCounter()
  // The paging of the list shown: a page of older messages lands only while it is the same paging, so
  // a resume that fails or is overtaken leaves the shown session's paging (and its loading line) intact.
  const paging = generationCounter()

  function resetPaging(): void {
    paging.invalidate()
    pagedId = null
    stored = []
    storedIds = new Set()
    nextOffset = 0
    anchor = null
    hasOlderHistory.value = false
    loadingOlder.value = false
    historyLoadFailed.value = false
  }

  function reset(): void {
    // A resume or a page of another session may still be on its way: it must not land here.
    resumes.invalidate()
    historyTruncated.value = false
    resetPaging()
  }

  core.hooks.sessionStarted.add((session: SessionStart) => {
    // A reconnect that resumes the session on screen keeps its paging; a resume still running is void.
    if (session.resuming) resumes.invalidate()
    else reset()
  })
  core.hooks.disconnected.add(reset)

  async function resumeSession(storedId: string, options: ResumeOptions = {}): Promise<void> {
    const auth = core.getApiAuth()
    if (!auth) throw new Error(NOT_CONNECTED_TEXT)
    if (stream.isBusy()) throw new Error(BUSY_RESUME_TEXT)
    const ticket = resumes.next()
    if (options.keepScreen) return resumeKeepingScreen(storedId, ticket)
    const answer = await core.requestResume(storedId)
    const received = await fetchPage(auth, storedId, 0)
    // A later resume or a new session took over while this one waited.
    if (!resumes.isCurrent(ticket)) return

    resetPaging()
    historyTruncated.value = received.length >= HISTORY_LIMIT
    stream.setMessages(projectHistory(received))
    core.adoptSession(answer.session_id, storedId)
    pagedId = storedId
    stored = received.slice()
    storedIds = new Set(received.map((m) => String(m.id)))
    nextOffset = HISTORY_PAGE_SIZE
    const newest = received.at(-1)
    anchor = newest ? { id: String(newest.id), distance: 0, appended: stream.appendedCount() } : null
    hasOlderHistory.value = received.length >= HISTORY_PAGE_SIZE
    await raiseOpenRequests(answer, ticket)
  }

  /** After an automatic reconnect: the same stored session on a new live session, the screen as it was. */
  async function resumeKeepingScreen(storedId: string, ticket: number): Promise<void> {
    let answer: ResumeAnswer
    try {
      answer = await core.requestResume(storedId)
    } catch (error) {
      // The chat stays on the fresh session, whose history has none of the pages shown.
      if (resumes.isCurrent(ticket)) reset()
      throw error
    }
    if (!resumes.isCurrent(ticket)) return
    core.adoptSession(answer.session_id, storedId)
    await raiseOpenRequests(answer, ticket)
  }

  /** What the resumed session still asks of the user comes back as cards. */
  async function raiseOpenRequests(answer: ResumeAnswer, ticket: number): Promise<void> {
    requests.clearToolProgress()
    const approval = normalizeApproval(answer.pending_approval)
    const clarify = normalizeClarify(answer.pending_clarify)
    requests.showSnapshot({ approvals: approval ? [approval] : [], clarify })

    let askingRequest = false
    const open = Array.isArray(answer.open_requests) ? answer.open_requests : []
    for (const entry of open) {
      if (!isPlainObject(entry)) continue
      const { id, method } = entry
      if (typeof id !== 'string' || id === '' || typeof method !== 'string' || method === '') continue
      if (ASKING_METHODS.has(method)) askingRequest = true
      core.client.dispatchServerRequest({ id, method, params: isPlainObject(entry.params) ? entry.params : {} })
    }
    requests.setSessionWaitingInput(
      answer.status === 'waiting' && approval === null && clarify === null && !askingRequest,
    )

    await backfillApprovals(answer.session_id, ticket)
  }

  async function backfillApprovals(liveId: string, ticket: number): Promise<void> {
    try {
      const pending = await core.client.request<unknown>('approval.pending', { session_id: liveId })
      // A newer resume or session took over: its approvals are its own.
      if (!resumes.isCurrent(ticket)) return
      const list = isPlainObject(pending) && Array.isArray(pending.approvals) ? pending.approvals : []
      const approvals: ApprovalRequest[] = []
      for (const item of list) {
        const approval = normalizeApproval(item)
        if (approval) approvals.push(approval)
        else console.warn('approval.pending 条目缺 command 字段，跳过扇出:', item)
      }
      requests.showSnapshot({ approvals })
    } catch (error) {
      console.warn('approval.pending 补全失败（快照卡已重建，best-effort 忽略）:', error)
    }
  }

  async function loadOlderMessages(): Promise<void> {
    if (loadingOlder.value) return
    // Messages the conversation set aside come back before anything older is asked for.
    if (stream.restoreOlder()) {
      historyLoadFailed.value = false
      return
    }
    const storedId = pagedId
    const auth = core.getApiAuth()
    if (!hasOlderHistory.value || storedId === null || !auth) return
    loadingOlder.value = true
    const ticket = paging.current
    try {
      if (!(await realign(auth, storedId, ticket))) return
      const page = await fetchPage(auth, storedId, nextOffset)
      // Another session (or a fresh start of this one) is shown now; or a send set messages aside
      // meanwhile, which come back first, and this page after them.
      if (!paging.isCurrent(ticket) || stream.setAsideCount.value > 0) return
      const fresh = page.filter((m) => !storedIds.has(String(m.id)))
      if (fresh.length > 0) {
        stored = [...fresh, ...stored]
        for (const m of fresh) storedIds.add(String(m.id))
        const shown = stream.messages.value
        const known = new Map<string, ChatMessage>()
        const live: ChatMessage[] = []
        for (const message of shown) {
          if (storedIds.has(message.id)) known.set(message.id, message)
          else live.push(message)
        }
        stream.setMessages([...projectHistory(stored, known), ...live])
      }
      nextOffset += HISTORY_PAGE_SIZE
      if (page.length < HISTORY_PAGE_SIZE || fresh.length === 0 || stored.length >= HISTORY_LIMIT) {
        hasOlderHistory.value = false
        if (stored.length >= HISTORY_LIMIT) historyTruncated.value = true
      }
      historyLoadFailed.value = false
    } catch (error) {
      if (paging.isCurrent(ticket)) historyLoadFailed.value = true
      console.warn('加载更早历史失败:', error)
    } finally {
      if (paging.isCurrent(ticket)) loadingOlder.value = false
    }
  }

  /**
   * After messages were added live, finds how far back the anchor now sits, so the next page starts
   * right below the messages held: without this, more than a page of live messages would come back
   * as "older" ones (shown twice), or a page of known ones would end the paging early. False when
   * this paging is over (another session, or the anchor is no longer within reach).
   */
  async function realign(auth: ApiAuth, storedId: string, ticket: number): Promise<boolean> {
    const held = anchor
    const appended = stream.appendedCount()
    if (held === null || held.appended === appended) return true
    // Messages are only ever added at the newest end: the anchor is never nearer than it was.
    for (let offset = held.distance; offset < held.distance + HISTORY_LIMIT; offset += HISTORY_PAGE_SIZE) {
      const page = await fetchPage(auth, storedId, offset)
      if (!paging.isCurrent(ticket)) return false
      const at = page.findIndex((m) => String(m.id) === held.id)
      if (at >= 0) {
        const distance = offset + page.length - 1 - at
        anchor = { id: held.id, distance, appended }
        nextOffset = distance + stored.length
        return true
      }
      if (page.length < HISTORY_PAGE_SIZE) break
    }
    console.warn('加载更早历史失败: 找不到已显示的最新消息', held.id)
    hasOlderHistory.value = false
    historyTruncated.value = true
    return false
  }

  return {
    historyTruncated: readonly(historyTruncated) as Readonly<Ref<boolean>>,
    hasOlderHistory: computed(() => stream.setAsideCount.value > 0 || hasOlderHistory.value) as Readonly<Ref<boolean>>,
    loadingOlder: readonly(loadingOlder) as Readonly<Ref<boolean>>,
    historyLoadFailed: readonly(historyLoadFailed) as Readonly<Ref<boolean>>,
    resumeSession,
    loadOlderMessages,
    /** A new conversation starts without stored history. */
    reset,
  }
}

export type StoredHistory = ReturnType<typeof createStoredHistory>
