import { computed, readonly, ref, shallowRef } from 'vue'
import { defineSharedStore } from '../../shared/storeScope'
import { useViewState, type ViewId } from '../../navigation/viewState'
import {
  createTaskDrilldown,
  taskDrilldownTarget,
  type TaskDrilldownTarget,
} from '../../tasks/discovery/taskLeadsLoader'
import type { TaskRowLike } from '../../tasks/taskRecords'
import { createCronDrilldown } from '../../chat/jobs/cronDrilldown'
import type { CronJob } from '../../chat/jobs/cronJobs'
import { useLeadDrilldown } from '../../leads/drilldown/useLeadDrilldown'

export { useLeadDrilldown, taskDrilldownTarget }
export type { TaskDrilldownTarget, TaskRowLike, ViewId }

function createHolder<T>() {
  const selected = shallowRef<T | null>(null)
  return {
    selected: readonly(selected),
    open: computed(() => selected.value !== null),
    select: (value: T) => {
      selected.value = value
    },
    close: () => {
      selected.value = null
    },
  }
}

// The discovery-task drill-down loads the task's leads; the job runs load their history.
export const useTaskDrilldown = defineSharedStore(() => createTaskDrilldown())
export const useCronDrilldown = defineSharedStore(() => createCronDrilldown())

// The background-check and contact-mining panels each follow one task.
function defineTaskPanel() {
  return defineSharedStore(() => {
    const { selected, ...rest } = createHolder<TaskRowLike>()
    return { selectedTask: selected, ...rest }
  })
}

export const useProfilingPanel = defineTaskPanel()
export const useEnrichPanel = defineTaskPanel()

export type DrilldownKind = 'cron' | 'profiling' | 'enrich' | 'task' | 'lead'

/** A link from the lead drill-down back to the task that found or checked the lead. */
export interface LeadTaskLink {
  task_id: string
  task_type?: string | null
  company_id?: string | null
  product?: string | null
  market?: string | null
}

/** The view state of the layout and every rule for which drill-down a user action opens. */
export const useLayoutNav = defineSharedStore(() => {
  const views = useViewState()
  const task = useTaskDrilldown()
  const cron = useCronDrilldown()
  const lead = useLeadDrilldown()
  const profiling = useProfilingPanel()
  const enrich = useEnrichPanel()

  // Counts what the user opened in the drawer, so the drawer can take focus each time, also for the
  // lead or task already shown there.
  const openings = ref(0)
  const opened = () => {
    openings.value += 1
  }

  // One drill-down shows at a time, by this priority.
  const shownDrilldown = computed<DrilldownKind | null>(() => {
    if (cron.open.value) return 'cron'
    if (profiling.open.value) return 'profiling'
    if (enrich.open.value) return 'enrich'
    if (task.open.value) return 'task'
    if (lead.open.value) return 'lead'
    return null
  })

  function switchView(view: ViewId): void {
    views.show(view)
  }

  function chooseCronJob(job: CronJob): void {
    task.close()
    lead.close()
    profiling.close()
    enrich.close()
    cron.select(job)
    opened()
  }

  function chooseTask(row: TaskRowLike): void {
    cron.close()
    lead.close()
    if (row.task_type === 'profiling') {
      task.close()
      enrich.close()
      profiling.select(row)
    } else if (row.task_type === 'enrich') {
      task.close()
      profiling.close()
      enrich.close()
      if (!row.company_id) return
      enrich.select(row)
    } else {
      profiling.close()
      enrich.close()
      task.select(taskDrilldownTarget(row))
    }
    opened()
  }

  function chooseLead(row: Record<string, unknown>, options: Record<string, unknown> = {}): void {
    cron.close()
    task.close()
    profiling.close()
    enrich.close()
    lead.select(row, options)
    opened()
  }

  function openSourceTask(link: LeadTaskLink): void {
    views.show('tasks')
    task.select(taskDrilldownTarget({ ...link, status: '', created_at: '', lead_count: 0 }))
    lead.close()
    opened()
  }

  function openTaskBoardFromLead(link: LeadTaskLink): void {
    views.show('tasks')
    lead.close()
    if (link.task_type === 'enrich') {
      if (!link.company_id) return
      task.close()
      profiling.close()
      enrich.select({ ...link, status: 'running', task_type: 'enrich' })
      opened()
    } else if (link.task_id) {
      task.close()
      cron.close()
      enrich.close()
      profiling.select({ ...link, status: 'running', task_type: 'profiling' })
      opened()
    }
  }

  function openTaskBoard(): void {
    views.show('tasks')
    task.close()
    profiling.close()
    enrich.close()
  }

  function leadFromProfilingPanel(row: Record<string, unknown>, options: Record<string, unknown> = {}): void {
    views.show('leads')
    task.close()
    cron.close()
    profiling.close()
    lead.select(row, options)
    opened()
  }

  function leadFromEnrichPanel(row: Record<string, unknown>, options: Record<string, unknown> = {}): void {
    views.show('leads')
    task.close()
    cron.close()
    enrich.close()
    lead.select(row, options)
    opened()
  }

  function leadFromTaskDrilldown(company: Record<string, unknown>, row: Record<string, unknown>): void {
    views.show('leads')
    task.close()
    lead.select(company, {
      tier: row.tier,
      composite_score: row.composite_score,
      country_city: row.country_city,
      ignore_reason: row.ignore_reason,
    })
    opened()
  }

  function openTaskLeads(taskId: string, reviewOnly: boolean): void {
    views.handLeadsFilter({ taskId, status: reviewOnly ? 'needs_review' : null })
    views.show('leads')
    task.close()
    lead.close()
    cron.close()
    profiling.close()
  }

  function leadFromMail(row: Record<string, unknown>, options: Record<string, unknown> = {}): void {
    task.close()
    cron.close()
    enrich.close()
    lead.select(row, options)
    opened()
  }

  /** A layout starts on the leads view with no drill-down: nothing of a previous log-in stays. */
  function reset(): void {
    closeAll()
    views.reset()
  }

  function closeAll(): void {
    cron.close()
    task.close()
    lead.close()
    profiling.close()
    enrich.close()
  }

  return {
    activeView: views.activeView,
    shownDrilldown,
    drawerOpenings: readonly(openings),
    pendingLeadsFilter: views.pendingLeadsFilter,
    switchView,
    chooseCronJob,
    chooseTask,
    chooseLead,
    openSourceTask,
    openTaskBoardFromLead,
    openTaskBoard,
    leadFromProfilingPanel,
    leadFromEnrichPanel,
    leadFromTaskDrilldown,
    openTaskLeads,
    takeLeadsFilter: views.takeLeadsFilter,
    leadFromMail,
    closeAll,
    reset,
  }
})
