// Query reading shared by the workspace's list endpoints.

/** An error the route table answers as 422 with the data service's error fields. */
export function invalid(detail, fieldKey) {
  return Object.assign(new Error(detail), {
    status: 422,
    body: { detail, field_key: fieldKey, error_code: 'invalid_field', error_source: 'workspace' },
  })
}

function integer(query, name, fallback, min, max) {
  const text = query.get(name)
  if (text === null) return fallback
  const value = Number(text)
  if (!/^\d+$/.test(text) || value < min || value > max)
    throw invalid(`${name} must be an integer from ${min} to ${max}`, name)
  return value
}

/** offset, limit (1–200), sort (one of `sorts`) and order ("asc" or "desc"). */
export function pageOf(query, { sorts, sort: defaultSort, order: defaultOrder, limit: defaultLimit = 20 }) {
  const sort = query.get('sort') ?? defaultSort
  const order = query.get('order') ?? defaultOrder
  if (!sorts.includes(sort)) throw invalid(`sort must be one of ${sorts.join(', ')}`, 'sort')
  if (order !== 'asc' && order !== 'desc') throw invalid('order must be asc or desc', 'order')
  return {
    offset: integer(query, 'offset', 0, 0, Number.MAX_SAFE_INTEGER),
    limit: integer(query, 'limit', defaultLimit, 1, 200),
    sort,
    order,
  }
}
