import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { dsError, rejectWith, removeFakeBridge, type FakeBridge } from '../../fakeBridge'
import { envelope, installDataServiceBridge, viewQueries } from '../../lists/support'

const TYPES = ['discover', 'profiling', 'enrich'] as const
const allTasks = Array.from({ length: 35 }, (_, i) => ({
  task_id: `t${String(i).padStart(2, '0')}`,
  task_type: TYPES[i % 3],
  product: `产品${i}`,
  market: '越南',
  status: i === 0 ? 'running' : 'completed',
  lead_count: i,
  created_at: '2026-12-16T09:00:00+08:00',
  completed_at: i === 0 ? null : '2026-12-16T09:01:05+08:00',
  company_id: i % 3 === 0 ? null : `co_${i}`,
  rerun_of: i === 4 ? 't01' : null,
  sync_error: i === 2 ? '结果同步中' : null,
}))

let fake: FakeBridge
let wrapper: VueWrapper | null = null
let boardAnswer: (query: string) => unknown
let depthAnswer: () => unknown

function board(query: string, tasks = allTasks) {
  const params = new URLSearchParams(query)
  const type = params.get('task_type')
  const list = tasks.filter((t) => !type || t.task_type === type)
  const offset = Number(params.get('offset'))
  return envelope('task_board', { tasks: list.slice(offset, offset + Number(params.get('limit'))), total: list.length })
}

// Compiling the view and everything it imports takes seconds on a loaded machine; do it once, up front.
beforeAll(async () => {
  await import('../../../src/tasks/board/TasksView.vue')
}, 120_000)

beforeEach(async () => {
  vi.resetModules()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  boardAnswer = board
  depthAnswer = () => ({ queued: 4, generated_at: '2026-12-16T10:00:00+08:00' })
  fake = installDataServiceBridge({
    view: ({ query }) => boardAnswer(query ?? ''),
    raw: (path) =>
      path === '/api/v1/workspace/leads/queue-depth' ? depthAnswer() : { revisions: { tasks: 1, leads: 1 } },
  })
  const { useLayoutNav } = await import('../../../src/frame/drawer/drilldowns')
  useLayoutNav().switchView('tasks')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountView(props: Record<string, unknown> = {}) {
  const TasksView = (await import('../../../src/tasks/board/TasksView.vue')).default
  wrapper = mount(TasksView, { props, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const rowIds = (w: VueWrapper) => w.findAll('tbody tr[data-row-id]').map((r) => r.attributes('data-row-id'))

describe('TasksView', () => {
  it('shows ten tasks, the queue depth and the pages', async () => {
    const w = await mountView()
    expect(rowIds(w)).toHaveLength(10)
    expect(w.text()).toContain('排队中 4 个')
    expect(w.text()).toContain('共 35 条')
    expect(viewQueries(fake, 'task_board')).toEqual(['offset=0&limit=10&sort=created_at&order=desc'])
  })

  it('filters by type from a later page with one load of page 1', async () => {
    const w = await mountView()
    await w.find('button[aria-label="最后一页"]').trigger('click')
    await flushPromises()
    expect(w.find('input[aria-label="跳转到页码（共 4 页）"]').element).toHaveProperty('value', '4')
    await w
      .findAll('[aria-label="按任务类型筛选"] button')
      .find((b) => b.text() === '背调')!
      .trigger('click')
    await flushPromises()
    expect(viewQueries(fake, 'task_board').slice(2)).toEqual([
      'task_type=profiling&offset=0&limit=10&sort=created_at&order=desc',
    ])
    expect(w.find('[aria-pressed="true"]').text()).toBe('背调')
    await w
      .findAll('[aria-label="按任务类型筛选"] button')
      .find((b) => b.text() === '背调')!
      .trigger('click')
    await flushPromises()
    expect(viewQueries(fake, 'task_board')).toHaveLength(3)
  })

  it('marks reruns and rows waiting for their result, and routes a chosen row to the layout', async () => {
    const w = await mountView()
    const text = (id: string) => w.find(`tr[data-row-id="${id}"]`).text()
    expect(text('t04')).toContain('重跑自 t01')
    expect(text('t01')).toContain('已被重跑')
    expect(w.find('tr[data-row-id="t02"] [aria-label="结果同步未完成，稍后自动重试"]').exists()).toBe(true)
    await w.find('tr[data-row-id="t03"]').trigger('click')
    expect((w.emitted('select')![0]![0] as { task_id: string }).task_id).toBe('t03')
  })

  it('shows a task as selected by its id or by the company of the open mining panel', async () => {
    const w = await mountView({ selectedId: 't01', selectedLeadId: 'co_5' })
    expect(w.findAll('tr.selected').map((r) => r.attributes('data-row-id'))).toEqual(['t01', 't05'])
  })

  it('says when the board may be out of date, and since when', async () => {
    boardAnswer = (query) => ({ ...board(query), stale: true, stale_since: '2026-12-16T09:58:00+08:00' })
    const w = await mountView()
    expect(w.find('.notice').text()).toBe('数据可能不是最新 上次同步：2026-12-16T09:58:00+08:00')
  })

  it('hides the queue depth when it cannot be read, and nothing else changes', async () => {
    depthAnswer = () => ({ queued: -1 })
    const w = await mountView()
    expect(w.text()).not.toContain('排队中')
    expect(rowIds(w)).toHaveLength(10)
    expect(console.warn).toHaveBeenCalledWith('[TasksView] 队列深度读数不可得，已隐藏：', expect.any(Error))
  })

  it('offers the chat when there are no tasks, and the error panel when the board cannot load', async () => {
    boardAnswer = () => envelope('task_board', { tasks: [], total: 0 })
    const empty = await mountView()
    expect(empty.text()).toContain('暂无任务')
    await empty.find('[aria-label="视图导航"] button').trigger('click')
    expect(empty.emitted('goto-chat')).toHaveLength(1)
    empty.unmount()
    boardAnswer = () => rejectWith(dsError('not_found', 'no board'))
    const failed = await mountView()
    expect(failed.find('[role="alert"]').text()).toContain('无法加载任务')
  })

  it('goes back to the last page with tasks when the board shrinks, and shows no stale pages when one fails', async () => {
    const w = await mountView()
    await w.find('button[aria-label="最后一页"]').trigger('click')
    await flushPromises()
    boardAnswer = (query) => board(query, allTasks.slice(0, 12))
    await w.find('button[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(rowIds(w)).toEqual(['t10', 't11'])
    expect(w.find('input[aria-label="跳转到页码（共 2 页）"]').element).toHaveProperty('value', '2')
    expect(w.text()).not.toContain('暂无任务')
    boardAnswer = () => rejectWith(dsError('not_found', 'gone'))
    await w.find('button[aria-label="第一页"]').trigger('click')
    await flushPromises()
    expect(w.find('[role="alert"]').text()).toContain('无法加载任务')
    expect(w.find('input[aria-label="跳转到页码（共 2 页）"]').exists()).toBe(false)
  })

  it('refreshes after a revision signal while shown, and catches up the queue depth when shown again', async () => {
    vi.useFakeTimers()
    const signal = await import('../../../src/shared/revisionSignal')
    const { useLayoutNav } = await import('../../../src/frame/drawer/drilldowns')
    await signal.useRevisionSignal().startRevisionSignal()
    fake.emit('revision-signal-state', { state: 'live', detail: null })
    const w = await mountView()
    // The running task makes the dispatcher poll, which sets the baseline.
    await vi.advanceTimersByTimeAsync(1_100)
    fake.emit('revision-signal', { domain: 'tasks', revision: 5 })
    fake.emit('revision-signal', { domain: 'tasks', revision: 6 })
    await vi.advanceTimersByTimeAsync(200)
    const depthReads = () => fake.callsOf('get_data_service_raw').filter((a) => String(a.path).includes('queue')).length
    expect(viewQueries(fake, 'task_board')).toHaveLength(2)
    expect(depthReads()).toBe(2)
    useLayoutNav().switchView('leads')
    await vi.advanceTimersByTimeAsync(0)
    fake.emit('revision-signal', { domain: 'tasks', revision: 7 })
    // A second dispatch comes a second after the one before.
    await vi.advanceTimersByTimeAsync(1_000)
    expect([viewQueries(fake, 'task_board').length, depthReads()]).toEqual([2, 2])
    useLayoutNav().switchView('tasks')
    await vi.advanceTimersByTimeAsync(0)
    expect([viewQueries(fake, 'task_board').length, depthReads()]).toEqual([3, 3])
    w.unmount()
    vi.useRealTimers()
  })
})
