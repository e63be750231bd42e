// The leads workbench of the workspace: the cross-task leads list with its filters and facets,
// the score quadrant and the lead queue depth.
import { q } from '../../contract.mjs'
import { IN_FLIGHT, isoAt } from '../model.mjs'
import { pageKeys, pageOf } from './query.mjs'

export const LEAD_STATUSES = [
  'rejected',
  'needs_review',
  'bounced',
  'suppressed',
  'replied',
  'sent',
  'in_sequence',
  'untouched',
  'ignored',
]
export const QUADRANTS = ['priority', 'caution', 'observe', 'defer', 'unprofiled']
const LEAD_SORTS = ['score', 'created_at', 'company_name', 'tier', 'profiling']
const RISK_ORDER = ['low', 'medium_low', 'medium_high', 'high', 'vetoed', 'limited']

/** One row of the leads list, as the data service answers it. */
export function leadRow(company) {
  return {
    task_id: company.task_id,
    company_id: company.company_id,
    company_name: company.company_name,
    tier: company.tier,
    composite_score: company.composite_score,
    country_city: company.country_city,
    product: company.product,
    product_line_id: company.product_line_id,
    market: company.market,
    created_at: company.created_at,
    status: company.status,
    needs_review: company.status === 'needs_review',
    mail_status: company.mail_status,
    has_email: company.has_email,
    step_progress: company.step_progress,
    paused: company.paused,
    recontactable: company.recontactable,
    ignore_reason: company.ignore_reason,
    risk_tier: company.profiling?.risk_tier ?? null,
    profiled_at: company.profiling?.profiled_at ?? null,
    contact_mined: company.contact_mined,
    contact_mined_at: company.contact_mined_at,
    decision_maker_count: company.decision_maker_count,
    score_breakdown: company.score_breakdown,
    review_reasons: company.review_reasons,
    website: company.website,
  }
}

/** The quadrant a company falls in, or "unprofiled" (scored, not checked), or null (no score). */
export function quadrantOf(company, thresholds) {
  if (company.composite_score === null) return null
  if (!company.profiling) return 'unprofiled'
  const right = company.composite_score >= thresholds.x
  const top = (company.profiling.overall_score ?? 0) >= thresholds.y
  if (right) return top ? 'priority' : 'caution'
  return top ? 'observe' : 'defer'
}

/** The filter keys of a leads query: each sent only when set, the three switches only when on. */
export const LEADS_FILTER_KEYS = {
  tier: q.oneOf(['A', 'B', 'C', 'D']),
  status: q.oneOf(LEAD_STATUSES),
  task_id: q.nonEmpty,
  product: q.nonEmpty,
  country: q.nonEmpty,
  q: q.nonEmpty,
  has_email: q.on(),
  contact_mined: q.on(),
  recontactable: q.on(),
  quadrant: q.oneOf(QUADRANTS),
}

/** The filter of a leads query (its forms are checked by the contract). */
export function parseLeadsFilter(query) {
  const text = (name) => (query.get(name) ?? '').trim()
  return {
    tier: text('tier'),
    status: text('status'),
    task_id: text('task_id'),
    product: text('product'),
    country: text('country'),
    q: text('q'),
    has_email: query.get('has_email') === 'true',
    contact_mined: query.get('contact_mined') === 'true',
    recontactable: query.get('recontactable') === 'true',
    quadrant: text('quadrant'),
  }
}

function searchable(company) {
  return [company.company_name, company.domain, ...company.emails, ...company.decision_makers.map((p) => p.name)]
    .join('\n')
    .toLocaleLowerCase()
}

/** The companies matching a filter, in workspace order. */
export function matchLeads(ws, filter) {
  const q = filter.q.toLocaleLowerCase()
  return ws.companies.filter(
    (c) =>
      (!filter.tier || c.tier === filter.tier) &&
      (!filter.status || c.status === filter.status) &&
      (!filter.task_id || c.task_id === filter.task_id) &&
      (!filter.product || c.product === filter.product) &&
      (!filter.country || c.country === filter.country) &&
      (!filter.has_email || c.has_email) &&
      (!filter.contact_mined || c.contact_mined) &&
      (!filter.recontactable || c.recontactable) &&
      (!filter.quadrant || quadrantOf(c, ws.thresholds) === filter.quadrant) &&
      (!q || searchable(c).includes(q)),
  )
}

const collator = new Intl.Collator('zh-Hans-CN')
const SORT_VALUE = {
  score: (c) => c.composite_score,
  created_at: (c) => c.created_at,
  company_name: (c) => c.company_name,
  tier: (c) => c.tier || null,
  profiling: (c) => (c.profiling ? RISK_ORDER.indexOf(c.profiling.risk_tier) : null),
}

/** Sorted copy; companies without a value go last in both orders, ties by id. */
export function sortLeads(list, key, order) {
  const value = SORT_VALUE[key]
  const sign = order === 'asc' ? 1 : -1
  const keyed = list.map((c) => [value(c), c])
  keyed.sort(([a, ca], [b, cb]) => {
    if (a === null && b !== null) return 1
    if (b === null && a !== null) return -1
    if (a !== null && b !== null && a !== b) {
      const diff = typeof a === 'string' ? collator.compare(a, b) : a - b
      if (diff !== 0) return sign * diff
    }
    return ca.company_id < cb.company_id ? -1 : 1
  })
  return keyed.map(([, c]) => c)
}

function uniqueSorted(values) {
  return [...new Set(values.filter(Boolean))].sort(collator.compare)
}

function leadsList(ws, { query }) {
  const filter = parseLeadsFilter(query)
  const { offset, limit, sort, order } = pageOf(query, { sort: 'score', order: 'desc' })
  const matched = sortLeads(matchLeads(ws, filter), sort, order)
  const data = { leads: matched.slice(offset, offset + limit).map(leadRow), total: matched.length }
  if (query.get('include_options') === '1') {
    data.filter_options = {
      products: uniqueSorted(ws.companies.map((c) => c.product)),
      countries: uniqueSorted(ws.companies.map((c) => c.country)),
    }
  }
  return data
}

function quadrant(ws) {
  return {
    companies: ws.companies.map((c) => ({
      company_id: c.company_id,
      name: c.company_name,
      composite_score: c.composite_score,
      profiling: c.profiling ? { overall_score: c.profiling.overall_score, risk_tier: c.profiling.risk_tier } : null,
    })),
    threshold: { x: ws.thresholds.x, y: ws.thresholds.y },
    generated_at: isoAt(ws.now()),
  }
}

function queueDepth(ws) {
  const queued = ws.tasks.filter((t) => IN_FLIGHT.has(t.status) && t.status !== 'running').length
  return { queued, generated_at: isoAt(ws.now()) }
}

export const leadsArea = {
  name: 'leads',
  views: {
    leads_list: {
      query: { ...LEADS_FILTER_KEYS, include_options: q.on('1'), ...pageKeys(LEAD_SORTS) },
      answer: leadsList,
    },
  },
  routes: [
    { method: 'GET', path: '/api/v1/workspace/leads/quadrant', handle: (ws) => ({ status: 200, body: quadrant(ws) }) },
    {
      method: 'GET',
      path: '/api/v1/workspace/leads/queue-depth',
      handle: (ws) => ({ status: 200, body: queueDepth(ws) }),
    },
  ],
}
