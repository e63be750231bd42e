// The rail's list of stored chat sessions: the last 30 days grouped by day, and a search over all
// of them (the loaded ones matched here first, then the gateway's own results).
import { ref, shallowRef } from 'vue'
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { sleep as realSleep } from '../../shared/async/sleep'
import { generationCounter } from '../../shared/async/generation'
import { NOT_CONNECTED_TEXT, type ApiAuth } from '../connection/gatewayConnection'

export const RETRY_DELAY_MS = 500
export const SEARCH_DEBOUNCE_MS = 300
export const RECENT_DAYS = 30
export const RECENT_WINDOW_MS = RECENT_DAYS * 86_400_000
export const UNTITLED = '未命名会话'

export const SessionSummarySchema = z.object({
  id: z.string(),
  title: z.string().nullish(),
  started_at: z.number().nullish(),
  message_count: z.number().int().nullish(),
  preview: z.string().nullish(),
})
export type SessionSummary = z.infer<typeof SessionSummarySchema>

const SessionListSchema = z.object({ sessions: z.array(SessionSummarySchema), total: z.number() })

export const SearchResultSchema = z.object({
  session_id: z.string(),
  snippet: z.string(),
  title: z.string().nullish(),
  started_at: z.number().nullish(),
  message_count: z.number().int().nullish(),
})
export type SearchResult = z.infer<typeof SearchResultSchema>

const SearchAnswerSchema = z.object({ results: z.array(SearchResultSchema) })

function parsed<T>(text: string, schema: z.ZodType<T>, mismatch: string): T {
  let body: unknown
  try {
    body = JSON.parse(text)
  } catch (error) {
    throw new Error(`${mismatch}${errorText(error)}`, { cause: error })
  }
  const checked = schema.safeParse(body)
  if (!checked.success) throw new Error(`${mismatch}${z.prettifyError(checked.error)}`)
  return checked.data
}

/** "今天", "昨天", the local date, or "未知时间" without a start. */
export function dayLabel(startedAt: number | null | undefined, now: Date = new Date()): string {
  if (!startedAt) return '未知时间'
  const day = new Date(startedAt * 1000)
  const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
  const days = Math.round((midnight(now) - midnight(day)) / 86_400_000)
  if (days === 0) return '今天'
  if (days === 1) return '昨天'
  const two = (n: number) => String(n).padStart(2, '0')
  return `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}`
}

export function sessionTitle(session: Pick<SessionSummary, 'title'>): string {
  return session.title?.trim() || UNTITLED
}

export function resultTitle(result: Pick<SearchResult, 'title' | 'snippet'>): string {
  return result.title?.trim() || result.snippet.split('\n')[0]!.trim() || UNTITLED
}

export interface DayGroup {
  label: string
  sessions: SessionSummary[]
}

/** The sessions of the last 30 days (and those without a start), grouped by day in order of first appearance. */
export function recentGroups(sessions: readonly SessionSummary[], now: Date = new Date()): DayGroup[] {
  const groups: DayGroup[] = []
  for (const session of sessions) {
    const start = session.started_at
    if (start && now.getTime() - start * 1000 >= RECENT_WINDOW_MS) continue
    const label = dayLabel(start, now)
    let group = groups.find((g) => g.label === label)
    if (!group) groups.push((group = { label, sessions: [] }))
    group.sessions.push(session)
  }
  return groups
}

/** Loaded sessions whose title or preview holds the query, as search results. */
export function localMatches(sessions: readonly SessionSummary[], query: string): SearchResult[] {
  const needle = query.toLowerCase()
  return sessions
    .filter((s) => (s.title ?? '').toLowerCase().includes(needle) || (s.preview ?? '').toLowerCase().includes(needle))
    .map((s) => ({
      session_id: s.id,
      snippet: s.title || s.preview || UNTITLED,
      title: s.title ?? null,
      started_at: s.started_at ?? null,
      message_count: s.message_count ?? null,
    }))
}

export function mergeResults(local: readonly SearchResult[], remote: readonly SearchResult[]): SearchResult[] {
  const seen = new Set<string>()
  return [...local, ...remote].filter((r) => !seen.has(r.session_id) && (seen.add(r.session_id), true))
}

export interface SessionHistoryDeps {
  getApiAuth(): ApiAuth | null
  sleep?: (ms: number) => Promise<void>
}

export function useSessionHistory(deps: SessionHistoryDeps) {
  const sleep = deps.sleep ?? realSleep
  const sessions = shallowRef<SessionSummary[]>([])
  const total = ref(0)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const searchResults = shallowRef<SearchResult[]>([])
  const searching = ref(false)
  const searchError = ref<string | null>(null)
  const searches = generationCounter()

  async function fetchSessions(): Promise<void> {
    const auth = deps.getApiAuth()
    if (!auth) {
      error.value = NOT_CONNECTED_TEXT
      return
    }
    loading.value = true
    error.value = null
    try {
      const call = () => nativeCommands.fetchSessions(auth.gatewayUrl, auth.token, auth.mode, auth.profile)
      let answer = await call()
      if (answer.status === 'error') {
        await sleep(RETRY_DELAY_MS)
        answer = await call()
      }
      if (answer.status === 'error') {
        error.value = errorText(answer.error)
        return
      }
      const list = parsed(answer.data, SessionListSchema, 'sessions 数据结构不匹配: ')
      sessions.value = list.sessions
      total.value = list.total
    } catch (failure) {
      error.value = errorText(failure)
    } finally {
      loading.value = false
    }
  }

  function clearSearch(): void {
    searches.invalidate()
    searchResults.value = []
    searchError.value = null
    searching.value = false
  }

  async function searchSessions(text: string): Promise<void> {
    const query = text.trim()
    if (query === '') {
      clearSearch()
      return
    }
    const auth = deps.getApiAuth()
    if (!auth) {
      searchError.value = NOT_CONNECTED_TEXT
      return
    }
    // A newer search makes the answer of this one irrelevant.
    const ticket = searches.next()
    searching.value = true
    searchError.value = null
    const local = localMatches(sessions.value, query)
    let remote: SearchResult[] = []
    try {
      const answer = await nativeCommands.fetchSessionSearch(
        auth.gatewayUrl,
        auth.token,
        auth.mode,
        query,
        auth.profile,
      )
      if (answer.status === 'error') throw new Error(errorText(answer.error))
      remote = parsed(answer.data, SearchAnswerSchema, '搜索结果数据结构不匹配: ').results
    } catch (failure) {
      if (searches.isCurrent(ticket)) searchError.value = errorText(failure)
    } finally {
      if (searches.isCurrent(ticket)) {
        searchResults.value = mergeResults(local, remote)
        searching.value = false
      }
    }
  }

  return {
    sessions,
    total,
    loading,
    error,
    searchResults,
    searching,
    searchError,
    fetchSessions,
    searchSessions,
    clearSearch,
  }
}

export type SessionHistoryStore = ReturnType<typeof useSessionHistory>
