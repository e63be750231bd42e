// One-off reads of the leads list beside the paged loader: a page for another filter, a count.
import { z } from '../platform/zodSetup'
import { useDataService } from '../platform/dataService'
import { LeadRowSchema, LeadsListSchema, type LeadRow, type LeadsList } from './leadRecords'
import { leadsPageQuery, type LeadsFilter, type PageSlice } from './leadsFilter'

/** Fetches one leads_list answer and validates it ("leads_list 数据结构不匹配: …" when it does not fit). */
export async function fetchLeadsAnswer(query: string): Promise<LeadsList> {
  const envelope = await useDataService().fetchView('leads_list', { query })
  const parsed = LeadsListSchema.safeParse(envelope.data)
  if (!parsed.success) throw new Error(`leads_list 数据结构不匹配: ${z.prettifyError(parsed.error)}`)
  return parsed.data
}

export async function fetchLeadsPage(
  filter: LeadsFilter,
  slice: PageSlice,
): Promise<{ rows: LeadRow[]; total: number }> {
  const answer = await fetchLeadsAnswer(leadsPageQuery(filter, slice))
  return { rows: answer.leads, total: answer.total }
}

/** How many leads match the filter (one row is requested). */
export async function countLeads(filter: LeadsFilter): Promise<number> {
  const answer = await fetchLeadsAnswer(leadsPageQuery(filter, { offset: 0, limit: 1, sort: 'score', order: 'desc' }))
  return answer.total
}

/** A lead known by id and name only. It has no list status: the drill-down goes by the lead's detail. */
export type LeadStub = Omit<LeadRow, 'status'> & { status?: string }
const LeadStubSchema = LeadRowSchema.omit({ status: true })

/** A lead row for opening the drill-down of a lead that is not on the page. */
export function leadStub<F extends Partial<LeadRow>>(
  companyId: string,
  companyName: string,
  fields: F = {} as F,
): LeadStub & F {
  const row = LeadStubSchema.parse({
    task_id: '',
    company_id: companyId,
    company_name: companyName,
    tier: '',
    composite_score: null,
    country_city: '',
    product: '',
    market: '',
    created_at: '',
  })
  return { ...row, ...fields }
}
