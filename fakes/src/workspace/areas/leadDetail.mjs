// One lead in depth: the lead_detail view, the review and ignore decisions and notes. The mail of
// one company (its outbox and replies) comes from the mail area.
import { b } from '../../contract.mjs'
import { isoAt } from '../model.mjs'
import { seededRandom } from '../random.mjs'
import { reviewEvidence } from './reviewEvidence.mjs'

const DAY = 86_400_000
const MAILED = new Set(['sent', 'in_sequence', 'replied', 'bounced', 'suppressed'])
const TARGET_TYPES = ['distributor', 'machine_shop']
const IGNORE_REASONS = ['existing_customer', 'non_buyer', 'not_relevant', 'contacted_elsewhere', 'other']
const BUSINESS_RULE = 'jev_support_low'

export function notFound(what) {
  return Object.assign(new Error(what), { status: 404, body: { detail: `${what} not found` } })
}

function conflict(detail) {
  return Object.assign(new Error(detail), { status: 409, body: { detail, error_code: 'invalid_state' } })
}

/** Review and note state the generated model does not carry, kept beside each company. */
const extras = new WeakMap()

export function extraOf(company) {
  let extra = extras.get(company)
  if (!extra) {
    extra = {
      review_state: company.status === 'rejected' ? 'human_rejected' : 'auto',
      before_ignore: null,
      notes: [],
    }
    extras.set(company, extra)
  }
  return extra
}

export function companyOr404(ws, id) {
  const company = ws.company(id)
  if (!company) throw notFound(`company ${id}`)
  return company
}

const SIGNAL_TITLES = [
  ['Awarded supply contract for CNC lathes', '中标 CNC 车床供货合同'],
  ['Signed framework order with a state shipyard', '与国有船厂签订框架订单'],
  ['Purchase order for 12 machining centres', '采购 12 台加工中心订单'],
  ['Tender won: municipal water pumps', '中标市政水泵项目'],
]
const EVENT_TYPES = ['expansion', 'funding', 'hiring', 'partnership', 'product', 'acquisition']

function signalsOf(company, random, now) {
  if (random.chance(0.2)) return null
  const count = random.int(0, 7)
  return Array.from({ length: count }, (_, i) => {
    const [title, titleZh] = random.pick(SIGNAL_TITLES)
    const roll = random.next()
    const date =
      roll < 0.15
        ? '2019'
        : roll < 0.3
          ? 'last year'
          : roll < 0.4
            ? ''
            : isoAt(now - random.int(5, 700) * DAY).slice(0, 10)
    return {
      date: date || null,
      title: `${title} (${i + 1})`,
      title_zh: random.chance(0.7) ? titleZh : null,
      url: `https://news.example.com/${company.company_id}/${i}`,
      snippet: random.chance(0.8) ? `${company.company_name}: ${title}.` : '',
      type: random.chance(0.8) ? 'order_contract' : random.pick(EVENT_TYPES),
    }
  })
}

function eventsOf(company, random, now) {
  const count = random.int(0, 5)
  return Array.from({ length: count }, (_, i) => ({
    date: isoAt(now - random.int(10, 400) * DAY).slice(0, 10),
    summary_zh: random.chance(0.6) ? `${company.company_name} 宣布扩建第 ${i + 2} 条产线` : null,
    summary: random.chance(0.5) ? `${company.company_name} expands production line ${i + 2}` : null,
    description: `Local press reports new investment by ${company.company_name}.`,
    source_url: random.chance(0.8) ? `https://press.example.com/${company.company_id}/${i}` : null,
    snippet: random.chance(0.5) ? 'Investment of USD 2.4 million announced.' : null,
    type: random.pick(EVENT_TYPES),
    title: `Expansion ${i + 1}`,
  }))
}

function breakdownOf(company, random) {
  if (!company.score_breakdown) return null
  const dim = (score, weight, placeholder = false) => ({ score, weight, placeholder, coverage_notes: null })
  return {
    schema_version: 2,
    score_source: company.contact_mined ? 'full_dimension' : 'rule_based',
    dimensions: {
      category_fit: dim(company.score_breakdown.fit, 0.3),
      company_scale: dim(Math.round(random.around(30, 95)), 0.2),
      procurement_signal: dim(company.score_breakdown.intent, 0.25),
      growth_signal: dim(Math.round(random.around(20, 90)), 0.1),
      contact_credibility: dim(company.score_breakdown.reach ?? 0, 0.15, !company.contact_mined),
    },
    competitor_penalty: { applied: random.chance(0.08), factor: 0.8 },
  }
}

/** The lead_detail answer of one company. */
export function leadDetail(ws, company) {
  const random = seededRandom(`detail/${company.company_id}`)
  const now = ws.now()
  const extra = extraOf(company)
  const task = ws.task(company.task_id)
  const summarised = random.chance(0.8)
  return {
    company_id: company.company_id,
    company_name: company.company_name,
    tier: company.tier,
    country_city: company.country_city,
    sector: random.pick(['机械加工', '工业设备分销', '五金工具', '汽车零部件']),
    composite_score: company.composite_score,
    score_breakdown: breakdownOf(company, random),
    is_competitor: random.chance(0.05),
    google_maps_rating: random.chance(0.7) ? Math.round(random.around(30, 50)) / 10 : null,
    google_maps_reviews: random.chance(0.7) ? random.int(3, 420) : null,
    contact_mined: company.contact_mined,
    ai_summary: summarised
      ? `${company.company_name} 是位于${company.city}的${company.product}采购方，主营设备维修与批发，近两年持续扩充产线。`
      : null,
    ai_summary_generated_at: summarised || random.chance(0.5) ? isoAt(now - random.int(1, 20) * DAY) : null,
    mail_status: company.mail_status,
    mail_sent_at: MAILED.has(company.status) ? isoAt(Date.parse(company.created_at) + 2 * DAY) : null,
    mail_replied_at: company.status === 'replied' ? isoAt(Date.parse(company.created_at) + 4 * DAY) : null,
    phone: random.chance(0.8) ? `+84 24 ${random.int(1000, 9999)} ${random.int(1000, 9999)}` : '',
    website: company.website,
    address: random.chance(0.8) ? `${random.int(1, 300)} Industrial Road, ${company.city}, ${company.country}` : '',
    procurement_signals: signalsOf(company, random, now),
    company_events: eventsOf(company, random, now),
    is_existing_customer: random.chance(0.05),
    likely_retailer: random.chance(0.1),
    needs_review: company.status === 'needs_review',
    review_state: extra.review_state,
    ignore_reason: company.ignore_reason,
    review_reasons: company.review_reasons,
    customer_type: random.pick(TARGET_TYPES),
    google_maps_types: JSON.stringify(['machine_shop', 'store']),
    retailer_judged_by: null,
    target_customer_types: TARGET_TYPES,
    source_url: `https://directory.example.com/${company.domain}`,
    created_at: company.created_at,
    task_id: company.task_id,
    product: company.product,
    market: company.market,
    source_task_status: task?.status ?? null,
    search_context: task?.search_context ?? null,
    ...(company.status === 'needs_review' ? reviewEvidence(company, TARGET_TYPES) : {}),
    ...(extra.customer_type !== undefined ? { customer_type: extra.customer_type } : {}),
  }
}

// Every decision names the lead; the targets travel as a list, or null when the lead has none.
const TARGETS = b.nullable(b.list(b.text))

function decide(ws, { json }) {
  const company = companyOr404(ws, json.company_id)
  const extra = extraOf(company)
  if (json.decision === 'skip')
    return { status: 200, body: { outcome: 'still_review', fully_cleared: false, remaining_flags: 1 } }
  if (company.status !== 'needs_review') throw conflict(`lead is ${company.status}, not waiting for review`)
  if (json.decision === 'clear') {
    company.status = 'untouched'
    company.review_reasons = []
    extra.review_state = 'human_cleared'
    ws.changed('leads')
    return { status: 200, body: { outcome: 'clear', fully_cleared: true, remaining_flags: 0 } }
  }
  if (json.decision === 'reject') {
    company.status = 'rejected'
    extra.review_state = 'human_rejected'
    ws.changed('leads')
    return { status: 200, body: { outcome: 'reject', fully_cleared: false, remaining_flags: 0 } }
  }
  return { status: 422, body: { detail: 'decision must be clear, reject or skip', field_key: 'decision' } }
}

const usable = (targets) =>
  Array.isArray(targets) &&
  targets.length > 0 &&
  targets.every((t) => typeof t === 'string' && t.trim() !== '' && t.trim().toLowerCase() !== 'unknown')

/**
 * The business-type tab: the type (set or confirmed) against the task's targets. A match settles
 * the business-type reason (the lead is delivered when nothing else waits); a mismatch excludes it.
 */
function settleBusinessType(ws, company, type, targets) {
  const extra = extraOf(company)
  if (company.status !== 'needs_review') throw conflict(`lead is ${company.status}, not waiting for review`)
  const key = type.trim().toLowerCase()
  if (!usable(targets)) throw unprocessable('target customer types are not recorded', 'target_customer_types')
  if (key === '' || key === 'unknown') throw unprocessable('the lead has no business type yet', 'customer_type')
  if (!targets.some((t) => t.trim().toLowerCase() === key)) {
    company.status = 'rejected'
    extra.review_state = 'human_rejected'
    ws.changed('leads')
    return { status: 200, body: { outcome: 'reject', fully_cleared: false, remaining_flags: 0 } }
  }
  company.review_reasons = company.review_reasons.filter((r) => r.rule !== BUSINESS_RULE)
  if (company.review_reasons.length > 0) {
    ws.changed('leads')
    const remaining = company.review_reasons.length
    return { status: 200, body: { outcome: 'still_review', fully_cleared: false, remaining_flags: remaining } }
  }
  company.status = 'untouched'
  extra.review_state = 'human_cleared'
  ws.changed('leads')
  return { status: 200, body: { outcome: 'clear', fully_cleared: true, remaining_flags: 0 } }
}

function unprocessable(detail, field) {
  return Object.assign(new Error(detail), {
    status: 422,
    body: { detail, field_key: field, error_code: 'invalid_state', error_source: 'review' },
  })
}

function targetsOf(ws, company, json) {
  return json.target_customer_types ?? leadDetail(ws, company).target_customer_types
}

function setCustomerType(ws, { json }) {
  const company = companyOr404(ws, json.company_id)
  extraOf(company).customer_type = json.customer_type
  return settleBusinessType(ws, company, json.customer_type, targetsOf(ws, company, json))
}

function confirmBusinessType(ws, { json }) {
  const company = companyOr404(ws, json.company_id)
  const type = leadDetail(ws, company).customer_type ?? ''
  return settleBusinessType(ws, company, type, targetsOf(ws, company, json))
}

function recoverReview(ws, { json }) {
  const company = companyOr404(ws, json.company_id)
  if (company.status !== 'rejected') throw conflict('lead was not rejected')
  company.status = 'needs_review'
  extraOf(company).review_state = 'auto'
  ws.changed('leads')
  // The real service answers these writes without a body.
  return { status: 204 }
}

function ignore(ws, { json }) {
  const company = companyOr404(ws, json.company_id)
  if (MAILED.has(company.status)) throw conflict(`a ${company.status} lead cannot be ignored`)
  const extra = extraOf(company)
  if (company.status !== 'ignored') extra.before_ignore = company.status
  company.status = 'ignored'
  company.ignore_reason = json.reason
  ws.changed('leads')
  return { status: 204 }
}

function recoverIgnore(ws, { json }) {
  const company = companyOr404(ws, json.company_id)
  if (company.status !== 'ignored') throw conflict('lead is not ignored')
  const extra = extraOf(company)
  company.status = extra.before_ignore ?? (extra.review_state === 'human_rejected' ? 'rejected' : 'untouched')
  company.ignore_reason = null
  extra.before_ignore = null
  ws.changed('leads')
  return { status: 204 }
}

const LEAD = b.object({ company_id: b.nonEmpty })

export const leadDetailArea = {
  name: 'lead-detail',
  views: {
    lead_detail: { answer: (ws, { params }) => leadDetail(ws, companyOr404(ws, params.id)) },
  },
  routes: [
    {
      method: 'POST',
      path: '/api/v1/leads/review-decision',
      body: b.object({
        company_id: b.nonEmpty,
        decision: b.oneOf(['clear', 'reject', 'skip']),
        target_customer_types: TARGETS,
      }),
      handle: decide,
    },
    {
      method: 'POST',
      path: '/api/v1/leads/review-customer-type',
      body: b.object({ company_id: b.nonEmpty, customer_type: b.nonEmpty, target_customer_types: TARGETS }),
      handle: setCustomerType,
    },
    {
      method: 'POST',
      path: '/api/v1/leads/review-business-type-confirm',
      body: b.object({ company_id: b.nonEmpty, target_customer_types: TARGETS }),
      handle: confirmBusinessType,
    },
    { method: 'POST', path: '/api/v1/leads/review-recover', body: LEAD, handle: recoverReview },
    // The note of "other" stays on the page: only the reason travels.
    {
      method: 'POST',
      path: '/api/v1/leads/ignore',
      body: b.object({ company_id: b.nonEmpty, reason: b.oneOf(IGNORE_REASONS) }),
      handle: ignore,
    },
    { method: 'POST', path: '/api/v1/leads/ignore-recover', body: LEAD, handle: recoverIgnore },
    {
      method: 'POST',
      path: '/api/v1/leads/:id/notes',
      body: b.object({ note: b.nonEmpty }),
      handle(ws, { params, json }) {
        extraOf(companyOr404(ws, params.id)).notes.push(json.note)
        return { status: 204 }
      },
    },
  ],
}
