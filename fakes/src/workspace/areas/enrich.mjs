// Contact mining of one company: its state, a run, the run's status, result and local record,
// and cancel and rerun of a mining task.
import { EMPTY_BODY, b } from '../../contract.mjs'
import { IN_FLIGHT, isoAt } from '../model.mjs'
import { seededRandom } from '../random.mjs'
import { companyOr404, notFound } from './leadDetail.mjs'
import { downstreamRefusal } from './reviewEvidence.mjs'

const REUSE_MS = 30 * 86_400_000

/**
 * How a mining run of this company ends, fixed per company so tests can pick one: "found",
 * "not_found" (nothing on the website), "failed" or "gone_local" (the platform forgot the task; the
 * local record has the result).
 */
export function enrichFate(companyId) {
  const roll = seededRandom(`fate/enrich/${companyId}`).next()
  if (roll < 0.65) return 'found'
  if (roll < 0.78) return 'not_found'
  if (roll < 0.9) return 'failed'
  return 'gone_local'
}

/**
 * The answer a switch of the world gives for this company's mining, or null: "gone_local" (the
 * result says the platform forgot the task, with the fields kept locally), "terminal", "local_empty"
 * or "none" (the status says the task is gone, and the local record answers so).
 */
function switched(ws, companyId) {
  return ws.switches?.mining?.[companyId] ?? null
}

const LOCAL_ONLY = new Set(['terminal', 'local_empty', 'none'])
// Answers after which the run left no contacts behind.
const ENDED_EMPTY = new Set(['terminal', 'none'])

/** Contact fields with nothing in them: mined, and nothing found. */
function emptyFields() {
  return {
    email: null,
    is_role_address: false,
    linkedin: null,
    key_decision_maker: null,
    decision_maker_email: null,
    decision_maker_priority: null,
    decision_makers: [],
    contact_credibility_score: null,
    contact_credibility_tier: null,
    website: null,
    contact_mined_at: null,
  }
}

/** The contact fields the data service keeps for a mined company. */
export function contactFields(company) {
  const people = company.decision_makers.slice(0, company.decision_maker_count)
  const email = company.emails[0] ?? null
  return {
    email,
    is_role_address: email !== null && /^(info|sales|contact|purchasing)@/.test(email),
    linkedin: people.length > 0 ? `https://www.linkedin.com/company/${company.domain.split('.')[0]}` : null,
    key_decision_maker: people[0]?.name ?? null,
    decision_maker_email: company.emails[1] ?? null,
    decision_maker_priority: people.length > 0 ? 'high' : null,
    decision_makers: people.map((p, i) => ({
      name: p.name,
      title: p.title,
      influence_grade: i === 0 ? 'A' : 'B',
      email: i === 0 ? (company.emails[1] ?? '') : '',
      source: i === 0 ? 'website' : 'linkedin',
      confidence: i === 0 ? 'high' : 'medium',
    })),
    contact_credibility_score: people.length > 0 ? 70 + people.length * 5 : email ? 55 : null,
    contact_credibility_tier: people.length > 0 ? 'high' : email ? 'medium' : null,
    website: company.website,
    contact_mined_at: company.contact_mined_at,
  }
}

function enrichTask(ws, id) {
  const task = ws.task(id)
  if (!task || task.task_type !== 'enrich') throw notFound(`task ${id}`)
  return task
}

/** Applies the company's fate once its run has finished in the model. */
function settle(ws, task) {
  if (task.status !== 'completed' || task.fate_applied) return
  task.fate_applied = true
  const company = ws.company(task.company_id)
  // A switched answer says how the run ends; the company's own fate then stays out of it.
  const answer = switched(ws, task.company_id)
  const fate = answer ? (ENDED_EMPTY.has(answer) ? 'ended_empty' : 'found') : (task.fate ?? 'found')
  // A run that ended without contacts leaves the company as mined (or not) as it was before.
  if ((fate === 'failed' || fate === 'ended_empty') && company && task.mined_before) {
    Object.assign(company, task.mined_before)
  }
  if (fate === 'ended_empty') {
    task.lead_count = 0
    task.credits = 0
  } else if (fate === 'failed') {
    task.status = 'failed'
    task.failure_kind = 'transient'
    task.error_message = '官网无法访问（连接超时），未能抓取页面'
    task.error_step = 'crawl_website'
    task.credits = 0
  } else if (fate === 'not_found' && company) {
    company.emails = []
    company.has_email = false
    company.decision_maker_count = 0
    task.lead_count = 0
    task.credits = 0
  } else if (company && company.decision_maker_count === 0 && fate !== 'not_found') {
    company.decision_maker_count = Math.min(2, company.decision_makers.length)
    if (company.emails.length === 0) company.emails = [`purchasing@${company.domain}`]
    company.has_email = true
  }
  ws.changed('tasks', 'leads')
}

function queuePosition(ws, task) {
  if (task.status !== 'queued') return null
  return ws
    .inFlight()
    .filter((t) => t.task_type === 'enrich' && t.status === 'queued' && t.created_at < task.created_at).length
}

function inflightOf(ws, company) {
  return ws.tasks.find(
    (t) => t.task_type === 'enrich' && t.company_id === company.company_id && IN_FLIGHT.has(t.status),
  )
}

function start(ws, company, fields = {}) {
  const task = ws.startTask({ task_type: 'enrich', company_id: company.company_id, ...fields })
  task.fate = enrichFate(company.company_id)
  task.mined_before = { contact_mined: company.contact_mined, contact_mined_at: company.contact_mined_at }
  return task
}

export const enrichArea = {
  name: 'enrich',
  routes: [
    {
      method: 'GET',
      path: '/api/v1/leads/:id/enrich',
      handle(ws, { params }) {
        const company = companyOr404(ws, params.id)
        ws.tasks.filter((t) => t.company_id === company.company_id).forEach((t) => settle(ws, t))
        const running = inflightOf(ws, company)
        if (running) {
          const inflight = {
            task_id: running.task_id,
            status: running.status,
            queue_position: queuePosition(ws, running),
          }
          return { status: 200, body: { company_id: company.company_id, contact_fields: null, inflight } }
        }
        if (!company.contact_mined) throw notFound(`contact fields of ${company.company_id}`)
        return {
          status: 200,
          body: { company_id: company.company_id, contact_fields: contactFields(company), inflight: null },
        }
      },
    },
    {
      method: 'POST',
      path: '/api/v1/leads/enrich/run',
      // force travels as false too: the bulk run sends it explicitly.
      body: b.object({ company_id: b.nonEmpty, force: b.bool }),
      handle(ws, { json }) {
        const company = companyOr404(ws, json.company_id)
        const refused = downstreamRefusal(company)
        if (refused) return refused
        const running = inflightOf(ws, company)
        if (running) return { status: 200, body: { outcome: 'inflight', task_id: running.task_id } }
        const minedAt = company.contact_mined_at ? Date.parse(company.contact_mined_at) : NaN
        if (!json.force && ws.now() - minedAt <= REUSE_MS) {
          return { status: 200, body: { outcome: 'reused', contact_fields: contactFields(company) } }
        }
        const task = start(ws, company)
        return {
          status: 200,
          body: {
            outcome: 'submitted',
            task_id: task.task_id,
            status: task.status,
            queue_position: queuePosition(ws, task),
            reused: false,
          },
        }
      },
    },
    {
      method: 'GET',
      path: '/api/v1/leads/enrich/status/:task',
      handle(ws, { params }) {
        const task = enrichTask(ws, params.task)
        settle(ws, task)
        const answer = switched(ws, task.company_id)
        const forgotten = answer ? LOCAL_ONLY.has(answer) : task.fate === 'gone_local'
        if (forgotten && task.status === 'completed') throw notFound(`task ${task.task_id}`)
        return {
          status: 200,
          body: {
            task_id: task.task_id,
            status: task.status === 'completed' ? 'done' : task.status,
            queue_position: queuePosition(ws, task),
            error_message: task.error_message ?? (task.status === 'failed' ? '挖掘失败' : null),
            error_step: task.error_step ?? null,
            failure_kind: task.failure_kind ?? null,
          },
        }
      },
    },
    {
      method: 'GET',
      path: '/api/v1/leads/enrich/result/:task',
      handle(ws, { params }) {
        const task = enrichTask(ws, params.task)
        settle(ws, task)
        if (task.status !== 'completed') {
          return { status: 200, body: { outcome: 'not_ready', status: task.status, task_id: task.task_id } }
        }
        const company = companyOr404(ws, task.company_id)
        if (switched(ws, company.company_id) === 'gone_local')
          return { status: 200, body: { outcome: 'gone_local', contact_fields: contactFields(company) } }
        return {
          status: 200,
          body: {
            outcome: 'persisted',
            company_id: company.company_id,
            contact_fields: contactFields(company),
            credits_used: task.credits,
          },
        }
      },
    },
    {
      method: 'GET',
      path: '/api/v1/leads/enrich/local/:task',
      handle(ws, { params }) {
        const task = enrichTask(ws, params.task)
        const company = ws.company(task.company_id)
        const answer = task.status === 'completed' ? switched(ws, task.company_id) : null
        const base = { task_id: task.task_id, company_id: task.company_id }
        if (answer === 'terminal') {
          const error_message = '本地记录显示该挖掘任务已终止：官网拒绝抓取（robots 限制）'
          return { status: 200, body: { outcome: 'terminal', ...base, contact_fields: null, error_message } }
        }
        if (answer === 'local_empty')
          return {
            status: 200,
            body: { outcome: 'local', ...base, contact_fields: emptyFields(), error_message: null },
          }
        if (answer === 'none')
          return { status: 200, body: { outcome: 'none', ...base, contact_fields: null, error_message: null } }
        const local = task.status === 'completed' && company
        return {
          status: 200,
          body: local
            ? {
                outcome: 'local',
                task_id: task.task_id,
                company_id: company.company_id,
                contact_fields: contactFields(company),
                error_message: null,
              }
            : {
                outcome: 'none',
                task_id: task.task_id,
                company_id: task.company_id,
                contact_fields: null,
                error_message: null,
              },
        }
      },
    },
    {
      method: 'POST',
      path: '/api/v1/leads/enrich/tasks/:task/cancel',
      body: EMPTY_BODY,
      handle(ws, { params }) {
        const task = enrichTask(ws, params.task)
        if (task.status !== 'queued' && task.status !== 'accepted') {
          return { status: 200, body: { outcome: 'not_cancellable', message: '任务已开始执行，无法取消' } }
        }
        task.status = 'cancelled'
        task.completed_at = isoAt(ws.now())
        ws.changed('tasks')
        return { status: 200, body: { outcome: 'cancelled' } }
      },
    },
    {
      method: 'POST',
      path: '/api/v1/leads/enrich/tasks/:task/rerun',
      body: b.object({ company_id: b.nonEmpty }),
      handle(ws, { params, json }) {
        const task = enrichTask(ws, params.task)
        start(ws, companyOr404(ws, json.company_id), { rerun_of: task.task_id })
        return { status: 204 }
      },
    },
  ],
}
