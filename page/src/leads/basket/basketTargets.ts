// Filling the selection basket from the data service, and turning its entries into the targets
// of the batch actions.
import { z } from '../../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../../platform/dataService'
import { readAnswer } from '../../shared/readAnswer'
import { leadsQuery, type LeadsFilter } from '../leadsFilter'
import type { BasketMeta } from './useSelectionBasket'

export const SELECT_ALL_LIMIT = 2_000
export const SELECT_TOP_LIMIT = 100

const SelectAllRow = z.object({
  task_id: z.string().default(''),
  company_id: z.string(),
  company_name: z.string(),
  status: z.string(),
  product: z.string(),
  product_line_id: z.string().optional(),
})
export type SelectAllRow = z.output<typeof SelectAllRow>

const SelectAllAnswer = z.object({
  company_ids: z.array(z.string()),
  rows: z.array(SelectAllRow),
  total: z.number(),
  truncated: z.boolean(),
})

export interface SelectAllResult {
  ids: string[]
  rows: SelectAllRow[]
  total: number
  truncated: boolean
}

/** Every lead the filter matches, in the service's order (best score first), up to `limit`. */
export async function selectAllLeads(
  filter: LeadsFilter,
  limit: number = SELECT_ALL_LIMIT,
  client: Pick<DataServiceClient, 'getData'> = useDataService(),
): Promise<SelectAllResult> {
  const query = leadsQuery(filter)
  const answer = await client.getData(`/api/v1/workspace/leads/select-all${query ? `?${query}` : ''}`)
  const parsed = readAnswer(SelectAllAnswer, answer, 'select-all 数据结构不匹配: ')
  const taken = Math.max(1, Math.trunc(limit))
  const ids = parsed.company_ids.slice(0, taken)
  return { ids, rows: parsed.rows.slice(0, taken), total: parsed.total, truncated: parsed.total > ids.length }
}

/** What a batch action needs to know of one basket entry. */
export interface BasketTarget<Row> {
  company_id: string
  company_name: string
  row: Row | null
}

/**
 * The basket's entries with a company name, taken from the page row, else from the snapshot kept
 * with the entry. An entry without a name anywhere is never sent under its id: it is reported.
 */
export function resolveBasketTargets<Row extends { company_id: string; company_name: string }>(
  basket: { ids: readonly string[]; describe: (id: string) => BasketMeta | undefined },
  pageRows: readonly Row[],
): { targets: BasketTarget<Row>[]; unresolvableIds: string[] } {
  const onPage = new Map(pageRows.map((row) => [row.company_id, row]))
  const targets: BasketTarget<Row>[] = []
  const unresolvableIds: string[] = []
  for (const id of basket.ids) {
    const row = onPage.get(id) ?? null
    const name = row?.company_name || basket.describe(id)?.company_name || ''
    if (name) targets.push({ company_id: id, company_name: name, row })
    else unresolvableIds.push(id)
  }
  return { targets, unresolvableIds }
}

export function unresolvableNote(count: number): string {
  return `${count} 条待发清单条目缺少公司名快照，已跳过（重新勾选该行后可再试）`
}

const IGNORABLE = new Set(['untouched', 'needs_review'])

/** Only leads nobody has written to yet can be ignored from the basket. */
export function isIgnorable(meta: BasketMeta | undefined): boolean {
  return meta?.status !== undefined && IGNORABLE.has(meta.status)
}
