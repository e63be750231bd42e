// Request contracts: what a request to a fake may carry. Each endpoint declares its query keys and
// body next to its handler; a request that breaks them is refused (400) and remembered, so a test
// run that left refusals behind fails. Forms describe themselves, so a refusal says what was wrong.

/** A form: `test(value)` is true when the value fits; `says` is what the value should be. */
function form(says, test) {
  return { says, test }
}

const isText = (v) => typeof v === 'string'
const isInt = (v) => Number.isInteger(v)

/** Forms of query values (always texts as they arrive). */
export const q = {
  text: form('a text', () => true),
  nonEmpty: form('a non-empty text', (v) => v !== ''),
  int: ({ min = 0, max = Number.MAX_SAFE_INTEGER } = {}) =>
    form(`a whole number from ${min} to ${max}`, (v) => /^\d+$/.test(v) && Number(v) >= min && Number(v) <= max),
  oneOf: (values) => form(`one of ${values.join('|')}`, (v) => values.includes(v)),
  /** A switch the page sends only when it is on. */
  on: (word = 'true') => form(`${word} (sent only when on)`, (v) => v === word),
  exactly: (word) => form(`exactly ${word}`, (v) => v === word),
  decimal1: form('a number with one decimal', (v) => /^\d+\.\d$/.test(v)),
}

/** Forms of JSON body values. */
export const b = {
  any: form('any value', () => true),
  text: form('a text', isText),
  nonEmpty: form('a non-empty text', (v) => isText(v) && v !== ''),
  /** A text without blanks at either end (the page trims it). */
  trimmed: form('a trimmed text', (v) => isText(v) && v === v.trim()),
  trimmedNonEmpty: form('a non-empty trimmed text', (v) => isText(v) && v !== '' && v === v.trim()),
  int: ({ min = 0, max = Number.MAX_SAFE_INTEGER } = {}) =>
    form(`a whole number from ${min} to ${max}`, (v) => isInt(v) && v >= min && v <= max),
  bool: form('true or false', (v) => typeof v === 'boolean'),
  /** A switch the page sends only when it is on: never false. */
  on: form('true (sent only when on, never as false)', (v) => v === true),
  oneOf: (values) => form(`one of ${values.join('|')}`, (v) => values.includes(v)),
  exactly: (value) => form(`exactly ${JSON.stringify(value)}`, (v) => v === value),
  nullable: (inner) => form(`${inner.says}, or null`, (v) => v === null || check(inner, v).length === 0),
  list: (inner, { min = 0 } = {}) => ({ says: `a list of ${inner.says}`, list: inner, min }),
  /** An object whose values are all of one form (keys free). */
  map: (inner) => ({ says: `an object of ${inner.says}`, map: inner }),
  /** An object with exactly these fields; a field wrapped in `optional` may be left out. */
  object: (fields) => ({ says: 'an object', fields }),
}

/** A body field or query key that may be left out. */
export function optional(inner) {
  return { optional: true, inner }
}

/** A query key that must be there. */
export function required(inner) {
  return { required: true, inner }
}

const kind = (v) => (v === null ? 'null' : Array.isArray(v) ? 'a list' : typeof v)
const shown = (v) => {
  const text = JSON.stringify(v)
  return text === undefined ? String(v) : text.length > 60 ? `${text.slice(0, 57)}…` : text
}

/** What is wrong with a JSON value against a form, as a list of texts (empty: it fits). */
export function check(spec, value, at = 'body') {
  if (spec.fields) {
    if (value === null || typeof value !== 'object' || Array.isArray(value))
      return [`${at} is ${kind(value)}, expected an object`]
    const problems = []
    for (const [name, field] of Object.entries(spec.fields)) {
      const optionalField = field.optional === true
      const inner = optionalField ? field.inner : field
      if (!(name in value)) {
        if (!optionalField) problems.push(`${at}.${name} is missing`)
        continue
      }
      problems.push(...check(inner, value[name], `${at}.${name}`))
    }
    for (const name of Object.keys(value))
      if (!(name in spec.fields)) problems.push(`${at}.${name} is not part of the contract`)
    return problems
  }
  if (spec.list) {
    if (!Array.isArray(value)) return [`${at} is ${kind(value)}, expected ${spec.says}`]
    const problems =
      value.length < spec.min ? [`${at} holds ${value.length} entries, at least ${spec.min} expected`] : []
    value.forEach((entry, i) => problems.push(...check(spec.list, entry, `${at}[${i}]`)))
    return problems
  }
  if (spec.map) {
    if (value === null || typeof value !== 'object' || Array.isArray(value))
      return [`${at} is ${kind(value)}, expected ${spec.says}`]
    return Object.entries(value).flatMap(([key, entry]) => check(spec.map, entry, `${at}.${key}`))
  }
  return spec.test(value) ? [] : [`${at} is ${shown(value)}, expected ${spec.says}`]
}

/**
 * What is wrong with a query string against a table of keys (key → form, `required(form)` or
 * `optional(form)`); no table means no query at all.
 */
export function checkQuery(table = {}, searchParams) {
  const problems = []
  const seen = new Set()
  for (const [key, value] of searchParams) {
    const entry = table[key]
    if (!entry) {
      problems.push(`query key ${key} is not part of the contract`)
      continue
    }
    if (seen.has(key)) problems.push(`query key ${key} is sent twice`)
    seen.add(key)
    const spec = entry.inner ?? entry
    if (!spec.test(value)) problems.push(`query ${key}=${shown(value)}, expected ${spec.says}`)
  }
  for (const [key, entry] of Object.entries(table))
    if (entry.required && !seen.has(key)) problems.push(`query key ${key} is missing`)
  return problems
}

/**
 * What is wrong with a whole request against its endpoint: `query` (table), `body` (form; none:
 * no body may be sent). `body` is the body text as received, `json` it parsed (undefined when it
 * is not JSON).
 */
export function checkRequest(endpoint, { query, body: text, json }) {
  const problems = checkQuery(endpoint.query, query)
  if (endpoint.body === undefined) {
    if (text !== '') problems.push('a body is sent where none belongs')
  } else if (text === '') problems.push('the body is missing')
  else if (json === undefined) problems.push('the body is not JSON')
  else problems.push(...check(endpoint.body, json))
  return problems
}

/**
 * The verdict on a request against a list of endpoints ({method, path, query, body}): null when it
 * may pass, else {status, problems}: 404 for a path no endpoint has, 405 for a method the path does
 * not take, 400 for a request that breaks its endpoint's contract. `exempt` paths (scripted by a
 * test, served from a scenario) pass unjudged when no endpoint claims them.
 */
export function judge(endpoints, method, path, ctx, { service, exempt = false, matchPath }) {
  const matching = endpoints.filter((e) => matchPath(e.path, path) !== null)
  const endpoint = matching.find((e) => e.method === method)
  if (!endpoint) {
    if (exempt) return null
    if (matching.length > 0)
      return {
        status: 405,
        problems: [`${method} is not a method of ${path} (${[...new Set(matching.map((e) => e.method))].join(', ')})`],
      }
    return { status: 404, problems: [`${method} ${path} is not an endpoint of the ${service}`] }
  }
  const problems = checkRequest(endpoint, ctx)
  return problems.length ? { status: 400, problems } : null
}

/** The empty object that cancels and reruns send. */
export const EMPTY_BODY = b.object({})
