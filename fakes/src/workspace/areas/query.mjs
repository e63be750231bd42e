// Query reading shared by the workspace's list endpoints. The forms of the values are the
// endpoints' contracts (checked before a handler runs); here only defaults are filled in.
import { q } from '../../contract.mjs'

/** An error the route table answers as 422 with the data service's error fields. */
export function invalid(detail, fieldKey) {
  return Object.assign(new Error(detail), {
    status: 422,
    body: { detail, field_key: fieldKey, error_code: 'invalid_field', error_source: 'workspace' },
  })
}

/** The paging keys of a list endpoint, for its contract. */
export function pageKeys(sorts) {
  return {
    offset: q.int(),
    limit: q.int({ min: 1, max: 200 }),
    sort: q.oneOf(sorts),
    order: q.oneOf(['asc', 'desc']),
  }
}

/** offset, limit, sort and order with their defaults. */
export function pageOf(query, { sort: defaultSort, order: defaultOrder, limit: defaultLimit = 20 }) {
  return {
    offset: Number(query.get('offset') ?? 0),
    limit: Number(query.get('limit') ?? defaultLimit),
    sort: query.get('sort') ?? defaultSort,
    order: query.get('order') ?? defaultOrder,
  }
}
