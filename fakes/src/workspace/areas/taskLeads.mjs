// One discovery task as its drill-down sees it: its leads page by page with tier filter and sort,
// its summary and market intelligence; and cancelling or rerunning a discovery.
import { IN_FLIGHT } from '../model.mjs'
import { seededRandom } from '../random.mjs'
import { EMPTY_BODY, q } from '../../contract.mjs'
import { pageKeys, pageOf } from './query.mjs'

const SORTS = ['composite_score', 'created_at', 'company_name']
const TIERS = ['A', 'B', 'C', 'D']
const CANCELLABLE = new Set(['queued', 'accepted'])

function notFound(detail) {
  return Object.assign(new Error(detail), { status: 404, body: { detail } })
}

const SORT_VALUE = {
  composite_score: (c) => c.composite_score,
  created_at: (c) => Date.parse(c.created_at),
  company_name: (c) => c.company_name,
}

/** What the run gathered about its market; some runs gathered nothing. */
function marketIntel(ws, task) {
  const random = seededRandom(`${ws.seed}/intel/${task.task_id}`)
  if (task.status !== 'completed' || random.chance(0.3)) return null
  const intel = {
    market_data: {
      market_size: `约 ${random.int(6, 40)}.${random.int(0, 9)} 亿美元`,
      cagr: `${random.int(3, 12)}.${random.int(0, 9)}%`,
    },
    competitor_data: {
      top_competitors: random.chance(0.2)
        ? []
        : ['Mazak', 'DMG MORI', 'Haas Automation', '沈阳机床'].slice(0, random.int(1, 4)),
    },
    growth_rate: random.int(20, 90) / 10,
    growth_rate_source: random.pick(['world_bank', 'global_median', 'analyst']),
    confidence: random.int(55, 96) / 100,
    search_queries_executed: random.int(20, 80),
    snippets_collected: random.int(120, 600),
    collected_at: task.completed_at,
  }
  if (random.chance(0.2)) delete intel.market_data
  return intel
}

function taskLeads(ws, { query, params }) {
  const task = ws.task(params.id)
  if (!task || task.task_type !== 'discover') throw notFound(`task ${params.id} not found`)
  const tier = query.get('tier')
  const { offset, limit, sort, order } = pageOf(query, { sort: 'created_at', order: 'desc' })
  const all = ws.companies.filter((c) => c.task_id === task.task_id)
  const sign = order === 'asc' ? 1 : -1
  const value = SORT_VALUE[sort]
  const matched = all
    .filter((c) => tier === null || c.tier === tier)
    .sort((a, b) => {
      const [x, y] = [value(a), value(b)]
      if (x === null && y !== null) return 1
      if (y === null && x !== null) return -1
      if (x !== y) return sign * (x < y ? -1 : 1)
      return a.company_id < b.company_id ? -1 : 1
    })
  const distribution = Object.fromEntries(TIERS.map((t) => [t, all.filter((c) => c.tier === t).length]))
  const failed = task.status === 'failed'
  return {
    leads: matched.slice(offset, offset + limit).map((c) => ({
      company_id: c.company_id,
      company_name: c.company_name,
      tier: c.tier,
      composite_score: c.composite_score,
      country_city: c.country_city,
      ignore_reason: c.ignore_reason,
    })),
    total: matched.length,
    total_leads: all.length,
    produced_count: task.lead_count,
    tier_distribution: distribution,
    status: task.status,
    created_at: task.created_at,
    completed_at: task.completed_at,
    error_step: failed ? 'search' : null,
    error_message: failed ? '检索服务连续 3 次超时，本次任务已中止' : null,
    failure_kind: failed ? (task.failure_kind ?? 'transient') : null,
    market_intel: marketIntel(ws, task),
  }
}

function discoverTask(ws, id) {
  const task = ws.task(id)
  if (!task || task.task_type !== 'discover') throw notFound(`task ${id} not found`)
  return task
}

const cancel = {
  method: 'POST',
  path: '/api/v1/leads/tasks/:id/cancel',
  body: EMPTY_BODY,
  handle(ws, { params }) {
    const task = discoverTask(ws, params.id)
    if (!CANCELLABLE.has(task.status)) {
      return {
        status: 200,
        body: { outcome: 'not_cancellable', message: IN_FLIGHT.has(task.status) ? undefined : '任务已结束，无需取消' },
      }
    }
    ws.cancelTask(task.task_id)
    return { status: 200, body: { outcome: 'cancelled' } }
  },
}

// The service answers a rerun with no body: the new task shows on the board.
const rerun = {
  method: 'POST',
  path: '/api/v1/leads/tasks/:id/rerun',
  body: EMPTY_BODY,
  handle(ws, { params }) {
    const task = discoverTask(ws, params.id)
    ws.startTask({
      task_type: 'discover',
      rerun_of: task.task_id,
      product: task.product,
      product_line_id: task.product_line_id,
      market: task.market,
      marketRecord: task.marketRecord,
      search_context: task.search_context,
    })
    return { status: 204, body: undefined }
  },
}

export const taskLeadsArea = {
  name: 'task leads',
  views: { task_leads: { query: { tier: q.oneOf(TIERS), ...pageKeys(SORTS) }, answer: taskLeads } },
  routes: [cancel, rerun],
}
