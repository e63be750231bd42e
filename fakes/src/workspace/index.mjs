// The workspace behind the fake data service: the generated model, the areas that answer its
// endpoints, a ticker that moves the simulation along, and the workspace's control actions.
import { matchPath } from '../controlledServer.mjs'
import { createWorkspace, isoAt } from './model.mjs'
import { leadsArea } from './areas/leads.mjs'
import { tasksArea } from './areas/tasks.mjs'
import { taskLeadsArea } from './areas/taskLeads.mjs'
import { leadDetailArea } from './areas/leadDetail.mjs'
import { enrichArea } from './areas/enrich.mjs'
import { profilingArea } from './areas/profiling.mjs'
import { mailArea } from './areas/mail.mjs'
import { selectionArea } from './areas/selection.mjs'

/**
 * One module per area of the data service; each adds `views` (by view type: {query, answer}) and
 * `routes` ({method, path, query?, body?, handle}); `query` and `body` are the endpoint's contract.
 */
export const AREAS = [
  selectionArea,
  leadsArea,
  tasksArea,
  taskLeadsArea,
  mailArea,
  leadDetailArea,
  enrichArea,
  profilingArea,
]

const TICK_MS = 1_000

/**
 * options: the scenario's `workspace` object (see createWorkspace). onChange(domains) hears every
 * batch of changes, so the data service can raise its revisions and stream them. switches: the
 * data service's switches of the world, kept as ws.switches for the areas.
 */
export function startWorkspace(options, { onChange, areas = AREAS, switches = {} } = {}) {
  const ws = createWorkspace(options)
  // The data service's switches of the world, read by the areas when they answer.
  ws.switches = switches
  ws.onChange(onChange)
  const ticker = setInterval(() => ws.sync(), TICK_MS)
  ticker.unref()

  // A refusal the area threw is its answer; an area may also answer later (a promise).
  function answer(run) {
    const refusal = (error) => {
      if (error.status) return { status: error.status, body: error.body }
      throw error
    }
    try {
      const out = run()
      return typeof out?.then === 'function' ? out.catch(refusal) : out
    } catch (error) {
      return refusal(error)
    }
  }

  // An area's own control actions, keyed "METHOD action" under /__fake/workspace/.
  function areaControlFor(key) {
    for (const area of areas) if (area.control?.[key]) return area.control[key]
    return null
  }

  return {
    ws,
    generatedAt: () => isoAt(ws.now()),
    /** Whether some area answers this view type. */
    hasView: (type) => areas.some((area) => area.views?.[type]),
    /** {status, body} for a view of the workspace, or null when no area serves it. */
    view(type, ctx) {
      const area = areas.find((a) => a.views?.[type])
      if (!area) return null
      ws.sync()
      return answer(() => ({ status: 200, body: area.views[type].answer(ws, ctx) }))
    },
    /** {status, body} (or a promise of it) for a request an area's route takes, or null. */
    route(method, path, ctx) {
      for (const area of areas) {
        for (const route of area.routes ?? []) {
          if (route.method !== method) continue
          const params = matchPath(route.path, path)
          if (params === null) continue
          ws.sync()
          return answer(() => route.handle(ws, { ...ctx, params }))
        }
      }
      return null
    },
    /** Control actions under /__fake/workspace/…; null for others. */
    control(method, action, json = {}) {
      if (method === 'GET' && action === 'workspace') {
        ws.sync()
        return {
          now: isoAt(ws.now()),
          clock: ws.clock.mode,
          companies: ws.companies.length,
          tasks: ws.tasks.length,
          inFlight: ws.inFlight().map((t) => ({ task_id: t.task_id, task_type: t.task_type, status: t.status })),
          pending: ws.pendingEvents(),
        }
      }
      const areaControl = action.startsWith('workspace/') && areaControlFor(`${method} ${action.slice(10)}`)
      if (areaControl) {
        ws.sync()
        return answer(() => areaControl(ws, json))
      }
      if (method !== 'POST') return null
      if (action === 'workspace/advance') {
        ws.advance(Number(json.ms ?? 0))
        return { now: isoAt(ws.now()) }
      }
      if (action === 'workspace/clock') {
        if (json.paused !== undefined) ws.clock.setPaused(Boolean(json.paused))
        ws.sync()
        return { now: isoAt(ws.now()), clock: ws.clock.mode }
      }
      if (action === 'workspace/finish') {
        const task = ws.finishTask(json.task_id)
        return task
          ? { task_id: task.task_id, status: task.status, lead_count: task.lead_count }
          : { error: 'no such task' }
      }
      if (action === 'workspace/start') {
        const task = ws.startTask(json)
        return { task_id: task.task_id, status: task.status }
      }
      return null
    },
    close() {
      clearInterval(ticker)
    },
  }
}
