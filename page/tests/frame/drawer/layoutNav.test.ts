import { beforeEach, describe, expect, it, vi } from 'vitest'

type Drilldowns = typeof import('../../../src/frame/drawer/drilldowns')
let d: Drilldowns

beforeEach(async () => {
  vi.resetModules()
  d = await import('../../../src/frame/drawer/drilldowns')
})

function openState() {
  return {
    cron: d.useCronDrilldown().open.value,
    task: d.useTaskDrilldown().open.value,
    lead: d.useLeadDrilldown().open.value,
    profiling: d.useProfilingPanel().open.value,
    enrich: d.useEnrichPanel().open.value,
  }
}

function openEverything(): void {
  d.useCronDrilldown().select({ id: 'job-1', name: 'Job' })
  d.useTaskDrilldown().select(d.taskDrilldownTarget({ task_id: 't0' }))
  d.useLeadDrilldown().select({ company_id: 'c0' })
  d.useProfilingPanel().select({ task_id: 'p0', task_type: 'profiling' })
  d.useEnrichPanel().select({ task_id: 'e0', task_type: 'enrich', company_id: 'c0' })
}

describe('task board choices', () => {
  it.each([
    ['profiling', { task_id: 't1', task_type: 'profiling' }, { profiling: true, enrich: false, task: false }],
    [
      'enrich with a company',
      { task_id: 't2', task_type: 'enrich', company_id: 'c9' },
      { profiling: false, enrich: true, task: false },
    ],
    [
      'enrich without a company opens nothing',
      { task_id: 't3', task_type: 'enrich' },
      { profiling: false, enrich: false, task: false },
    ],
    ['discover', { task_id: 't4', task_type: 'discover' }, { profiling: false, enrich: false, task: true }],
  ])('%s', (_name, row, expected) => {
    openEverything()
    d.useLayoutNav().chooseTask(row)
    expect(openState()).toEqual({ cron: false, lead: false, ...expected })
  })

  it('fills the task drill-down with defaults for missing fields', () => {
    d.useLayoutNav().chooseTask({ task_id: 't5', task_type: 'discover', product: 'CNC', status: 'running' })
    expect(d.useTaskDrilldown().selectedTask.value).toEqual({
      task_id: 't5',
      product: 'CNC',
      market: '',
      status: 'running',
      task_type: 'discover',
      created_at: '',
      lead_count: 0,
      search_context: null,
    })
  })
})

describe('drawer priority and rail choices', () => {
  it('shows one drill-down by priority', () => {
    const nav = d.useLayoutNav()
    expect(nav.shownDrilldown.value).toBeNull()
    openEverything()
    const order: string[] = []
    const closers = [
      d.useCronDrilldown(),
      d.useProfilingPanel(),
      d.useEnrichPanel(),
      d.useTaskDrilldown(),
      d.useLeadDrilldown(),
    ]
    for (const holder of closers) {
      order.push(nav.shownDrilldown.value ?? 'none')
      holder.close()
    }
    order.push(nav.shownDrilldown.value ?? 'none')
    expect(order).toEqual(['cron', 'profiling', 'enrich', 'task', 'lead', 'none'])
  })

  it('a new layout starts on the leads view with every drill-down closed', () => {
    const nav = d.useLayoutNav()
    openEverything()
    nav.openTaskLeads('t1', true)
    nav.switchView('chat')
    nav.reset()
    expect(openState()).toEqual({ cron: false, task: false, lead: false, profiling: false, enrich: false })
    expect(nav.activeView.value).toBe('leads')
    expect(nav.takeLeadsFilter()).toBeNull()
  })

  it('a scheduled job replaces an open lead drill-down', () => {
    const nav = d.useLayoutNav()
    nav.chooseLead({ company_id: 'c1' })
    nav.chooseCronJob({ id: 'daily', name: '每日' })
    expect(openState()).toEqual({ cron: true, task: false, lead: false, profiling: false, enrich: false })
    expect(nav.shownDrilldown.value).toBe('cron')
  })
})

describe('links between views', () => {
  it('the task-board link of a lead opens the matching panel', () => {
    const nav = d.useLayoutNav()
    nav.chooseLead({ company_id: 'c1' })
    nav.openTaskBoardFromLead({ task_id: 'e1', task_type: 'enrich', company_id: 'c1' })
    expect(nav.activeView.value).toBe('tasks')
    expect(d.useEnrichPanel().selectedTask.value).toMatchObject({
      status: 'running',
      task_type: 'enrich',
      company_id: 'c1',
    })

    nav.openTaskBoardFromLead({ task_id: 'p1', task_type: 'profiling' })
    expect(openState()).toMatchObject({ profiling: true, enrich: false, lead: false })
    expect(d.useProfilingPanel().selectedTask.value).toMatchObject({
      task_id: 'p1',
      status: 'running',
      task_type: 'profiling',
    })
  })

  it('an enrich link without a company opens nothing but still goes to the board', () => {
    const nav = d.useLayoutNav()
    nav.chooseLead({ company_id: 'c1' })
    nav.openTaskBoardFromLead({ task_id: 'e2', task_type: 'enrich' })
    expect(nav.activeView.value).toBe('tasks')
    expect(openState()).toEqual({ cron: false, task: false, lead: false, profiling: false, enrich: false })
  })

  it('the source-task link opens the task with empty status', () => {
    const nav = d.useLayoutNav()
    nav.chooseLead({ company_id: 'c1' })
    nav.openSourceTask({ task_id: 't7', task_type: 'discover', product: 'pumps' })
    expect(nav.activeView.value).toBe('tasks')
    expect(d.useTaskDrilldown().selectedTask.value).toMatchObject({
      task_id: 't7',
      status: '',
      created_at: '',
      lead_count: 0,
    })
    expect(d.useLeadDrilldown().open.value).toBe(false)
  })

  it('a lead from the task drill-down carries the row options', () => {
    const nav = d.useLayoutNav()
    nav.chooseTask({ task_id: 't8', task_type: 'discover' })
    nav.leadFromTaskDrilldown(
      { company_id: 'c3' },
      { tier: 'A', composite_score: 88, country_city: 'VN', ignore_reason: null, extra: 1 },
    )
    expect(nav.activeView.value).toBe('leads')
    expect(d.useLeadDrilldown().selectedLead.value).toEqual({
      company_id: 'c3',
      tier: 'A',
      composite_score: 88,
      country_city: 'VN',
      ignore_reason: null,
    })
    expect(d.useTaskDrilldown().open.value).toBe(false)
  })

  it('the task-leads link hands over a filter once', () => {
    const nav = d.useLayoutNav()
    nav.openTaskLeads('t9', true)
    expect(nav.activeView.value).toBe('leads')
    expect(nav.takeLeadsFilter()).toEqual({ taskId: 't9', status: 'needs_review' })
    expect(nav.takeLeadsFilter()).toBeNull()
  })
})
