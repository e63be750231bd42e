// Filling the selection basket: every lead a filter matches, best score first, up to the basket's cap.
import { LEADS_FILTER_KEYS, matchLeads, parseLeadsFilter, sortLeads } from './leads.mjs'

export const SELECT_ALL_CAP = 2_000

function selectAll(ws, { query }) {
  const matched = sortLeads(matchLeads(ws, parseLeadsFilter(query)), 'score', 'desc')
  const taken = matched.slice(0, SELECT_ALL_CAP)
  return {
    status: 200,
    body: {
      company_ids: taken.map((c) => c.company_id),
      rows: taken.map((c) => ({
        task_id: c.task_id,
        company_id: c.company_id,
        company_name: c.company_name,
        status: c.status,
        product: c.product,
        product_line_id: c.product_line_id,
      })),
      total: matched.length,
      truncated: matched.length > taken.length,
    },
  }
}

export const selectionArea = {
  name: 'selection',
  // The filter part of a leads query only: no paging, no facets.
  routes: [{ method: 'GET', path: '/api/v1/workspace/leads/select-all', query: LEADS_FILTER_KEYS, handle: selectAll }],
}
