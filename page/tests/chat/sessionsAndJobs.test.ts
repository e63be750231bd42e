import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import {
  dayLabel,
  localMatches,
  mergeResults,
  recentGroups,
  resultTitle,
  sessionTitle,
  useSessionHistory,
  type SessionSummary,
} from '../../src/chat/history/sessionHistory'
import {
  inactiveLabel,
  jobStatusClass,
  relativeTime,
  runDuration,
  runStatusClass,
  scheduleText,
  shorten,
  useCronJobs,
} from '../../src/chat/jobs/cronJobs'
import { createCronDrilldown, MISSING_JOB_ID_TEXT } from '../../src/chat/jobs/cronDrilldown'
import { installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

const AUTH = { gatewayUrl: 'http://127.0.0.1:9119', token: 't', mode: 'loopback' as const, profile: 'p' }
const NOW = new Date(2026, 11, 16, 10, 0, 0)
const secondsAgo = (days: number) => Math.floor(NOW.getTime() / 1000) - days * 86_400

describe('session list texts', () => {
  it.each([
    [null, '未知时间'],
    [0, '未知时间'],
    [secondsAgo(0), '今天'],
    [Math.floor(new Date(2026, 11, 15, 23, 59).getTime() / 1000), '昨天'],
    [Math.floor(new Date(2026, 11, 3, 8, 0).getTime() / 1000), '2026-12-03'],
  ])('day label of %s is %s', (startedAt, label) => {
    expect(dayLabel(startedAt, NOW)).toBe(label)
  })

  it('keeps the last 30 days and sessions without a start, grouped by first appearance', () => {
    const sessions: SessionSummary[] = [
      { id: 'a', title: 'A', started_at: secondsAgo(0) },
      { id: 'b', title: 'B', started_at: secondsAgo(29) },
      { id: 'c', title: 'C', started_at: secondsAgo(31) },
      { id: 'd', title: 'D', started_at: null },
      { id: 'e', title: 'E', started_at: secondsAgo(0) - 60 },
    ]
    expect(recentGroups(sessions, NOW).map((g) => [g.label, g.sessions.map((s) => s.id)])).toEqual([
      ['今天', ['a', 'e']],
      ['2026-11-17', ['b']],
      ['未知时间', ['d']],
    ])
  })

  it('finds an older session locally by its title and keeps the local result before the gateway’s', () => {
    const sessions: SessionSummary[] = [
      { id: 'old', title: '墨西哥机床代理商初筛', started_at: secondsAgo(45) },
      { id: 'p', title: '', preview: '看看墨西哥的价格' },
    ]
    const local = localMatches(sessions, '墨西哥')
    expect(local.map((r) => [r.session_id, r.snippet])).toEqual([
      ['old', '墨西哥机床代理商初筛'],
      ['p', '看看墨西哥的价格'],
    ])
    const merged = mergeResults(local, [
      { session_id: 'old', snippet: 'server snippet' },
      { session_id: 'x', snippet: 'x' },
    ])
    expect(merged.map((r) => [r.session_id, r.snippet])).toEqual([
      ['old', '墨西哥机床代理商初筛'],
      ['p', '看看墨西哥的价格'],
      ['x', 'x'],
    ])
  })

  it.each([
    [{ title: '  越南  ' }, '越南'],
    [{ title: ' ' }, '未命名会话'],
    [{ title: null }, '未命名会话'],
  ])('session title of %o', (session, title) => {
    expect(sessionTitle(session)).toBe(title)
  })

  it.each([
    [{ title: null, snippet: ' 第一行 \n第二行' }, '第一行'],
    [{ title: ' T ', snippet: 's' }, 'T'],
    [{ title: '', snippet: '' }, '未命名会话'],
  ])('search result title of %o', (result, title) => {
    expect(resultTitle(result)).toBe(title)
  })
})

describe('useSessionHistory', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    bridge = installFakeBridge()
  })
  afterEach(() => removeFakeBridge())

  const history = (auth = AUTH) => useSessionHistory({ getApiAuth: () => auth, sleep: async () => {} })

  it('retries a failed list once, and shows the list when the retry works', async () => {
    let calls = 0
    bridge.on('fetch_sessions', () => {
      calls += 1
      if (calls === 1) rejectWith('korvel /api/sessions failed: HTTP 502 Bad Gateway')
      return JSON.stringify({ sessions: [{ id: 's1', title: 'T' }], total: 1 })
    })
    const h = history()
    await h.fetchSessions()
    expect(h.error.value).toBeNull()
    expect(h.sessions.value.map((s) => s.id)).toEqual(['s1'])
    expect(bridge.callsOf('fetch_sessions')[0]).toEqual({
      gatewayUrl: AUTH.gatewayUrl,
      sessionToken: 't',
      mode: 'loopback',
      profile: 'p',
    })
  })

  it.each([
    ['two failures', () => rejectWith('boom'), 'boom'],
    ['a list of the wrong shape', () => JSON.stringify({ sessions: [{ title: 1 }] }), 'sessions 数据结构不匹配: '],
  ])('shows the error after %s', async (_name, answer, text) => {
    bridge.on('fetch_sessions', answer)
    const h = history()
    await h.fetchSessions()
    expect(h.error.value).toContain(text)
    expect(h.loading.value).toBe(false)
  })

  it('says when not connected', async () => {
    const h = useSessionHistory({ getApiAuth: () => null })
    await h.fetchSessions()
    expect(h.error.value).toBe('尚未连接到 korvel serve')
  })

  it('searches with the trimmed query, merges local matches first, and clears on an empty query', async () => {
    bridge.on('fetch_sessions', () => JSON.stringify({ sessions: [{ id: 'a', title: '越南开发' }], total: 1 }))
    bridge.on('fetch_session_search', () =>
      JSON.stringify({
        results: [
          { session_id: 'a', snippet: 's' },
          { session_id: 'b', snippet: '越南' },
        ],
      }),
    )
    const h = history()
    await h.fetchSessions()
    await h.searchSessions('  越南 ')
    expect(bridge.callsOf('fetch_session_search')[0]).toMatchObject({ q: '越南' })
    expect(h.searchResults.value.map((r) => r.session_id)).toEqual(['a', 'b'])
    await h.searchSessions('   ')
    expect(h.searchResults.value).toEqual([])
  })

  it('reports a search answer of the wrong shape', async () => {
    bridge.on('fetch_session_search', () => JSON.stringify({ results: [{ session_id: 1 }] }))
    const h = history()
    await h.searchSessions('x')
    expect(h.searchError.value).toContain('搜索结果数据结构不匹配: ')
  })
})

describe('scheduled-job texts', () => {
  it.each([
    ['ok', 'ok'],
    ['success', 'ok'],
    ['error', 'failed'],
    ['failed', 'failed'],
    ['running', 'unknown'],
    [null, 'unknown'],
  ])('job status %s is %s', (status, cls) => {
    expect(jobStatusClass(status)).toBe(cls)
  })

  it.each([
    ['completed', 'ok'],
    ['failed', 'failed'],
    ['running', 'running'],
    ['claimed', 'running'],
    ['skipped', 'unknown'],
  ])('run status %s is %s', (status, cls) => {
    expect(runStatusClass(status)).toBe(cls)
  })

  const now = Date.parse('2026-12-16T10:00:00+08:00')
  it.each([
    ['not a date', 'not a date'],
    ['2026-12-16T10:00:05+08:00', '刚刚'],
    ['2026-12-16T09:59:30+08:00', '30 秒前'],
    ['2026-12-16T09:58:30+08:00', '1 分钟前'],
    ['2026-12-16T05:00:00+08:00', '5 小时前'],
  ])('relative time of %s', (text, shown) => {
    expect(relativeTime(text, now)).toBe(shown)
  })

  it('shows a run older than a day as month-day hour:minute', () => {
    const d = new Date(now - 3 * 86_400_000)
    const two = (n: number) => String(n).padStart(2, '0')
    expect(relativeTime(d.toISOString(), now)).toBe(
      `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`,
    )
  })

  it.each([
    [null, 'x', '—'],
    ['2026-12-16T10:00:00Z', '2026-12-16T09:00:00Z', '—'],
    ['2026-12-16T10:00:00Z', '2026-12-16T10:00:45Z', '45s'],
    ['2026-12-16T10:00:00Z', '2026-12-16T10:01:05Z', '1m05s'],
    ['2026-12-16T10:00:00Z', '2026-12-16T11:02:05Z', '1h02m'],
  ])('duration from %s to %s', (start, end, shown) => {
    expect(runDuration(start, end)).toBe(shown)
  })

  it('shortens, labels and schedules', () => {
    expect(shorten('a'.repeat(41), 40)).toBe(`${'a'.repeat(40)}…`)
    expect(shorten('a'.repeat(40), 40)).toBe('a'.repeat(40))
    expect(inactiveLabel({ state: 'paused', enabled: false })).toBe('已暂停')
    expect(inactiveLabel({ state: 'scheduled', enabled: false })).toBe('已禁用')
    expect(inactiveLabel({ state: null, enabled: true })).toBeNull()
    expect(scheduleText({ schedule_display: '  ' })).toBe('未知计划')
  })
})

describe('useCronJobs', () => {
  afterEach(() => removeFakeBridge())

  it('retries once, then reports a list of the wrong shape', async () => {
    let calls = 0
    installFakeBridge({
      fetch_cron_jobs: () => {
        calls += 1
        if (calls === 1) rejectWith('down')
        return JSON.stringify([{ id: 'j' }])
      },
    })
    const jobs = useCronJobs({ getApiAuth: () => AUTH, sleep: async () => {} })
    await jobs.fetchCronJobs()
    expect(calls).toBe(2)
    expect(jobs.error.value).toContain('cron 数据结构不匹配: ')
  })
})

describe('useCronDrilldown', () => {
  let bridge: FakeBridge
  let answers: ((args: Record<string, unknown>) => unknown)[]
  const runs = (n: number, status = 'completed') =>
    Array.from({ length: n }, (_, i) => ({ id: `r${i}`, job_id: 'j', status, claimed_at: '2026-12-16T08:00:00Z' }))
  const page = (executions: unknown[], total: number) => JSON.stringify({ executions, total, limit: 20, offset: 0 })

  beforeEach(() => {
    answers = []
    bridge = installFakeBridge({
      load_config: () => ({
        gatewayUrl: '',
        deviceName: '',
        displayName: '',
        hasAuthToken: false,
        dataServiceUrl: 'http://ds:9719',
      }),
      fetch_cron_executions: (args) => (answers.shift() ?? (() => page([], 0)))(args),
    })
  })
  afterEach(() => removeFakeBridge())

  const drilldown = () => effectScope(true).run(() => createCronDrilldown())!
  const settle = () => new Promise((r) => setTimeout(r, 0))

  it('loads the first page, pages on, and refreshes what is loaded (20 to 100)', async () => {
    const d = drilldown()
    answers.push(() => page(runs(20), 130))
    d.select({ id: 'j', name: 'Job' })
    await vi.waitFor(() => expect(d.executions.value).toHaveLength(20), { timeout: 20_000 })
    expect(bridge.callsOf('fetch_cron_executions')[0]).toEqual({
      dataServiceUrl: 'http://ds:9719',
      jobId: 'j',
      limit: 20,
      offset: 0,
      token: null,
    })
    for (let i = 0; i < 6; i += 1) {
      answers.push(() => page(runs(20), 130))
      d.loadMore()
      await vi.waitFor(() => expect(d.loading.value).toBe(false), { timeout: 20_000 })
    }
    expect(d.executions.value).toHaveLength(140)
    expect(d.exhausted.value).toBe(true)
    d.refresh()
    await settle()
    expect(bridge.callsOf('fetch_cron_executions').at(-1)).toMatchObject({ limit: 100, offset: 0 })
  })

  it('asks nothing for a job without an id', async () => {
    const d = drilldown()
    d.select({ name: 'no id' })
    await settle()
    expect(d.error.value).toBe(MISSING_JOB_ID_TEXT)
    expect(bridge.callsOf('fetch_cron_executions')).toEqual([])
  })

  it('drops the answer for a job no longer selected', async () => {
    const d = drilldown()
    let release!: () => void
    answers.push(() => new Promise((r) => (release = () => r(page(runs(3), 3)))))
    answers.push(() => page(runs(1, 'failed'), 1))
    d.select({ id: 'j1', name: 'first' })
    await settle()
    d.select({ id: 'j2', name: 'second' })
    await vi.waitFor(() => expect(d.executions.value).toHaveLength(1), { timeout: 20_000 })
    release()
    await settle()
    expect(d.executions.value.map((r) => r.status)).toEqual(['failed'])
  })

  it.each([
    [
      'a data-service error keeps its kind',
      () => rejectWith({ kind: 'not_found', detail: 'no job' }),
      '[not_found] no job',
    ],
    ['a body of the wrong shape', () => JSON.stringify({ executions: [{ id: 1 }] }), 'cron 执行历史数据结构不匹配: '],
  ])('fails on %s', async (_name, answer, text) => {
    const d = drilldown()
    answers.push(answer)
    d.select({ id: 'j', name: 'Job' })
    await vi.waitFor(() => expect(d.error.value).toContain(text), { timeout: 20_000 })
  })
})
