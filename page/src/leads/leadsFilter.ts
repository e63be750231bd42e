// The leads list's filter and the query text it becomes.
import { percentEncode } from '../shared/percentEncode'
import { LEAD_STATUS_KEYS, QUADRANT_FILTERS } from './leadVocabulary'

export interface LeadsFilter {
  tier: string
  status: string
  task_id: string
  product: string
  country: string
  q: string
  has_email: boolean
  contact_mined: boolean
  recontactable: boolean
  quadrant: string
}

export function emptyFilter(): LeadsFilter {
  return {
    tier: '',
    status: '',
    task_id: '',
    product: '',
    country: '',
    q: '',
    has_email: false,
    contact_mined: false,
    recontactable: false,
    quadrant: '',
  }
}

const FIELDS = Object.keys(emptyFilter()) as (keyof LeadsFilter)[]
const TEXT_FIELDS = ['tier', 'status', 'task_id', 'product', 'country', 'q'] as const
const FLAG_FIELDS = ['has_email', 'contact_mined', 'recontactable'] as const

export function sameFilter(a: LeadsFilter, b: LeadsFilter): boolean {
  return FIELDS.every((field) => a[field] === b[field])
}

/** Any field differs from the empty filter. */
export function filterIsSet(filter: LeadsFilter): boolean {
  return !sameFilter(filter, emptyFilter())
}

/** The filter part of a leads query; throws on values the list can never have asked for. */
export function leadsQuery(filter: LeadsFilter, includeOptions = false): string {
  if (filter.status && !LEAD_STATUS_KEYS.includes(filter.status)) {
    throw new Error(`leadsQuery: 非法 status 过滤值 "${filter.status}"（词表 ${LEAD_STATUS_KEYS.join('|')}）`)
  }
  if (FLAG_FIELDS.some((field) => typeof filter[field] !== 'boolean')) {
    throw new Error('leadsQuery: has_email/contact_mined/recontactable 必须为 boolean')
  }
  if (filter.quadrant && !(QUADRANT_FILTERS as string[]).includes(filter.quadrant)) {
    throw new Error(`leadsQuery: 非法 quadrant 过滤值 "${filter.quadrant}"（词表 ${QUADRANT_FILTERS.join('|')}）`)
  }
  const pairs: string[] = []
  for (const field of TEXT_FIELDS) {
    if (filter[field]) pairs.push(`${field}=${percentEncode(filter[field])}`)
  }
  for (const field of FLAG_FIELDS) {
    if (filter[field]) pairs.push(`${field}=true`)
  }
  if (filter.quadrant) pairs.push(`quadrant=${filter.quadrant}`)
  if (includeOptions) pairs.push('include_options=1')
  return pairs.join('&')
}

export interface PageSlice {
  offset: number
  limit: number
  sort: string
  order: 'asc' | 'desc'
}

/** The filter part, then offset, limit, sort and order. */
export function leadsPageQuery(filter: LeadsFilter, slice: PageSlice, includeOptions = false): string {
  const filterPart = leadsQuery(filter, includeOptions)
  const paging = `offset=${slice.offset}&limit=${slice.limit}&sort=${slice.sort}&order=${slice.order}`
  return filterPart ? `${filterPart}&${paging}` : paging
}
