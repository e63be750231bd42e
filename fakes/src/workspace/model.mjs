// The fake data service's workspace: companies found by discovery tasks, background checks and
// contact-mining runs, generated from a fixed seed. Tasks in flight carry a timeline of events
// (start, a lead found, finish) on the simulation clock, so the same seed at the same simulated
// time is always the same workspace, however often it was looked at in between.
import { createClock } from './clock.mjs'
import { seededRandom } from './random.mjs'
import { CUSTOMER_TYPES, MARKETS, PRODUCT_LINES, TITLES, companyName, personName, slug } from './names.mjs'

const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR
const CHINA_OFFSET_MS = 8 * HOUR

export const IN_FLIGHT = new Set(['queued', 'accepted', 'running'])
export const PROFILING_CREDITS = { quick: 30, standard: 50, deep: 100 }

/** A time as the data service writes it: local China time with its offset. */
export function isoAt(ms) {
  return `${new Date(ms + CHINA_OFFSET_MS).toISOString().slice(0, 19)}+08:00`
}

export function tierOf(score) {
  if (score === null) return ''
  if (score >= 80) return 'A'
  if (score >= 65) return 'B'
  if (score >= 50) return 'C'
  return 'D'
}

function riskTierOf(overall) {
  if (overall === null) return 'limited'
  if (overall >= 80) return 'low'
  if (overall >= 65) return 'medium_low'
  if (overall >= 50) return 'medium_high'
  if (overall >= 30) return 'high'
  return 'vetoed'
}

const round1 = (value) => Math.round(value * 10) / 10

const LEAD_STATUSES = [
  ['untouched', 46],
  ['needs_review', 11],
  ['sent', 10],
  ['in_sequence', 8],
  ['replied', 4],
  ['bounced', 3],
  ['suppressed', 2],
  ['rejected', 6],
  ['ignored', 10],
]
const MAIL_STATUS = {
  sent: 'sent',
  in_sequence: 'in_sequence',
  replied: 'replied',
  bounced: 'bounced',
  suppressed: 'suppressed',
}
const IGNORE_REASONS = ['existing_customer', 'non_buyer', 'not_relevant', 'contacted_elsewhere', 'other']
// Why a lead waits for review: every rule the review queue knows, one lead with two reasons.
const reason = (fields) => ({
  event_type: null,
  confidence: null,
  threshold: null,
  summary_zh: null,
  rule: '',
  ...fields,
})
const REVIEW_REASON_SETS = [
  [
    reason({
      kind: 'low_confidence',
      event_type: 'industry_match',
      confidence: 0.52,
      threshold: 0.7,
      summary_zh: '主营业务与目标产品的匹配度偏低',
    }),
  ],
  [reason({ kind: 'low_confidence', event_type: 'procurement_signal', confidence: 0.41, threshold: 0.7 })],
  [reason({ kind: 'rule_failure', rule: 'COUNTRY_MISMATCH', summary_zh: '官网注册地与目标市场不一致' })],
  [reason({ kind: 'rule_failure', rule: 'MISSING_URL' })],
  [reason({ kind: 'rule_failure', rule: 'LLM_CLASSIFY_FAILED' })],
  [reason({ kind: 'exemption', rule: 'LLM_CLASSIFY_FAILED_EXEMPT' })],
  [reason({ kind: 'rule_failure', rule: 'EXCLUSION_SERVICE_FAILED' })],
  [reason({ kind: 'rule_failure', rule: 'jev_support_low' })],
  [
    reason({ kind: 'rule_failure', rule: 'jev_support_low' }),
    reason({ kind: 'rule_failure', rule: 'COUNTRY_MISMATCH' }),
  ],
]

/**
 * options: seed, companies (how many the workspace starts with), start (ISO time the simulation
 * starts at; default now), clock ("real" or "manual"), speed, spawnEveryMs (a new task is queued this often in
 * simulated time; 0 for never), thresholds ({x, y} of the quadrant).
 */
export function createWorkspace(options = {}) {
  const seed = String(options.seed ?? 'haishu-2026')
  // Without a start the simulation begins now, so ages and "today" read as they would for a person.
  const start = options.start ? Date.parse(options.start) : Math.floor(Date.now() / 1000) * 1000
  const clock = createClock({ start, mode: options.clock ?? 'real', speed: options.speed ?? 1 })
  const spawnEveryMs = options.spawnEveryMs ?? 150_000
  const thresholds = { x: 60, y: 60, ...(options.thresholds ?? {}) }

  const companies = []
  const companyById = new Map()
  const tasks = []
  const taskById = new Map()
  const countryCounters = new Map()
  const nameCounts = new Map()
  const stemCounts = new Map()
  const pending = [] // events not yet applied, sorted by time, then by order of scheduling
  let scheduled = 0
  let appliedUntil = start
  let version = 0
  let spawnCount = 0
  const listeners = new Set()
  let dirty = new Set()

  // ---- building blocks ----

  function nextCompanyId(market) {
    const count = (countryCounters.get(market.iso2) ?? 0) + 1
    countryCounters.set(market.iso2, count)
    return `co_${market.iso2.toLowerCase()}_${String(count).padStart(4, '0')}`
  }

  function nextTaskId(random) {
    for (;;) {
      const id = `task_${random.int(0, 0xffffff).toString(16).padStart(6, '0')}`
      if (!taskById.has(id)) return id
    }
  }

  function schedule(at, taskId, apply) {
    const event = { at, order: scheduled++, taskId, apply }
    let i = pending.length
    while (i > 0 && (pending[i - 1].at > at || (pending[i - 1].at === at && pending[i - 1].order > event.order))) i -= 1
    pending.splice(i, 0, event)
  }

  function addTask(task) {
    tasks.push(task)
    taskById.set(task.task_id, task)
    return task
  }

  /** A company found by a discovery task; its fate comes from its own generator. */
  function makeCompany(task, index, foundAt, { fresh = false } = {}) {
    const random = seededRandom(`${seed}/company/${task.task_id}/${index}`)
    const market = task.marketRecord
    const style = random.pick(market.styles)
    let { name, stem } = companyName(random, market, style)
    // Names repeat in a large workspace; a branch number keeps each one recognisable.
    const seen = (nameCounts.get(name) ?? 0) + 1
    nameCounts.set(name, seen)
    if (seen > 1) name = `${name} #${seen}`
    const stemSeen = (stemCounts.get(stem) ?? 0) + 1
    stemCounts.set(stem, stemSeen)
    if (stemSeen > 1) stem = `${stem}${stemSeen}`
    const city = random.pick(market.cities)
    const domain = `${stem || market.iso2.toLowerCase()}.${market.tld}`
    const age = start - foundAt
    const scored = !random.chance(fresh ? 0.2 : 0.08)
    const status = fresh
      ? random.weighted([
          ['untouched', 80],
          ['needs_review', 20],
        ])
      : random.weighted(LEAD_STATUSES)
    const mailed = status in MAIL_STATUS
    const contactMined = mailed || random.chance(fresh ? 0.05 : 0.35)
    const people = random.int(contactMined ? 1 : 0, contactMined ? 4 : 1)
    const decisionMakers = Array.from({ length: people }, () => {
      const person = personName(random, style === 'vi' || style === 'zh' ? style : market.iso2 === 'TH' ? 'th' : style)
      return { name: person, title: random.pick(TITLES) }
    })
    const hasEmail = mailed || (contactMined ? random.chance(0.9) : random.chance(0.5))
    const emails = hasEmail
      ? [`${random.pick(['info', 'sales', 'purchasing', 'contact'])}@${domain}`].concat(
          decisionMakers.slice(0, 1).map((p) => `${slug(p.name).slice(0, 10) || 'buyer'}@${domain}`),
        )
      : []
    const score = scored ? round1(random.around(22, 97)) : null
    const checked = scored && !fresh && random.chance(0.33)
    const company = {
      company_id: nextCompanyId(market),
      company_name: name,
      domain,
      website: `https://www.${domain}`,
      emails,
      decision_makers: decisionMakers,
      country: market.name,
      city,
      country_city: `${market.name} · ${city}`,
      task_id: task.task_id,
      product: task.product,
      product_line_id: task.product_line_id,
      market: task.market,
      created_at: isoAt(foundAt + random.int(1, 40) * MINUTE * (fresh ? 0 : 1)),
      composite_score: score,
      tier: tierOf(score),
      status,
      mail_status: MAIL_STATUS[status] ?? 'none',
      step_progress: null,
      paused: false,
      recontactable: false,
      ignore_reason: status === 'ignored' ? random.pick(IGNORE_REASONS) : null,
      has_email: hasEmail,
      contact_mined: contactMined,
      contact_mined_at: contactMined ? isoAt(foundAt + random.int(1, 48) * HOUR * (fresh ? 0 : 1)) : null,
      decision_maker_count: contactMined ? decisionMakers.length : 0,
      profiling: null,
      review_reasons: status === 'needs_review' ? random.pick(REVIEW_REASON_SETS).map((r) => ({ ...r })) : [],
    }
    if (status === 'sent') {
      company.step_progress = `${random.int(1, 3)}/3`
      company.recontactable = age > 30 * DAY && random.chance(0.7)
    } else if (status === 'in_sequence') {
      company.step_progress = `${random.int(1, 2)}/3`
      company.paused = random.chance(0.2)
    }
    if (checked) {
      const overall = random.chance(0.06) ? null : round1(random.around(15, 98))
      company.profiling = {
        overall_score: overall,
        risk_tier: riskTierOf(overall),
        profiled_at: isoAt(start - random.int(1, Math.max(2, Math.floor(age / HOUR))) * HOUR),
        depth: random.pick(['quick', 'standard', 'standard', 'deep']),
      }
    }
    company.score_breakdown = scoreBreakdown(company, random)
    companies.push(company)
    companyById.set(company.company_id, company)
    return company
  }

  function scoreBreakdown(company, random) {
    if (company.composite_score === null) return null
    return {
      schema_version: 2,
      coarse: !company.contact_mined,
      fit: round1(random.around(40, 100)),
      intent: round1(random.around(20, 100)),
      reach: company.contact_mined ? round1(random.around(30, 100)) : null,
    }
  }

  function searchContext(random, line, typed, market) {
    const roll = random.next()
    if (roll < 0.15) return null
    const markets = [{ name: market.name, iso2: market.iso2 }]
    if (random.chance(0.25)) {
      const other = random.pick(MARKETS.filter((m) => m !== market))
      markets.push({ name: other.name, iso2: other.iso2 })
    }
    const context = {
      product: random.chance(0.4) ? line.en : typed,
      markets,
      customer_types: [random.pick(CUSTOMER_TYPES.slice(0, 2)), random.pick(CUSTOMER_TYPES.slice(2))],
    }
    // Some older runs recorded a context with a key the desktop does not know; it must not break the board.
    if (roll > 0.97) context.engine = 'v1'
    return context
  }

  function discoverTask(random, createdAt, fields = {}) {
    const line = random.pick(PRODUCT_LINES)
    const market = random.weighted(MARKETS.map((m) => [m, m.weight]))
    const typed = random.pick(line.typed)
    return {
      task_id: nextTaskId(random),
      task_type: 'discover',
      product: typed,
      product_line_id: line.id,
      market: market.name,
      marketRecord: market,
      status: 'completed',
      lead_count: 0,
      created_at: isoAt(createdAt),
      started_at: createdAt,
      completed_at: null,
      company_id: null,
      rerun_of: null,
      credits: null,
      sync_error: null,
      failure_kind: null,
      search_context: searchContext(random, line, typed, market),
      ...fields,
    }
  }

  function companyTask(random, type, company, createdAt, fields = {}) {
    return {
      task_id: nextTaskId(random),
      task_type: type,
      product: company.company_name,
      product_line_id: company.product_line_id,
      market: company.country,
      status: 'completed',
      lead_count: type === 'profiling' ? 1 : company.decision_maker_count,
      created_at: isoAt(createdAt),
      started_at: createdAt,
      completed_at: null,
      company_id: company.company_id,
      rerun_of: null,
      credits: null,
      sync_error: null,
      failure_kind: null,
      search_context: null,
      ...fields,
    }
  }

  // ---- timelines of tasks in flight ----

  function finishDiscover(task, at, status = 'completed') {
    task.status = status
    task.completed_at = isoAt(at)
    task.credits = status === 'completed' ? task.lead_count * 10 : 0
  }

  /** A discovery run: starts at `startAt` (queued until then), finds `leads` companies, ends at `endAt`. */
  function planDiscover(task, random, { startAt, endAt, leads }) {
    if (startAt > clock.now()) {
      schedule(startAt, task.task_id, () => {
        task.status = 'running'
        task.started_at = startAt
        return ['tasks']
      })
    }
    for (let i = 0; i < leads; i += 1) {
      const at = startAt + Math.round(((i + 1) / (leads + 1)) * (endAt - startAt))
      schedule(at, task.task_id, () => {
        makeCompany(task, task.lead_count, at, { fresh: true })
        task.lead_count += 1
        return ['tasks', 'leads']
      })
    }
    schedule(endAt, task.task_id, () => {
      finishDiscover(task, endAt, random.chance(0.9) ? 'completed' : 'failed')
      if (task.status === 'failed') task.failure_kind = 'transient'
      return ['tasks']
    })
  }

  function planCompanyTask(task, random, { startAt, endAt }) {
    if (startAt > clock.now()) {
      schedule(startAt, task.task_id, () => {
        task.status = 'running'
        task.started_at = startAt
        return ['tasks']
      })
    }
    schedule(endAt, task.task_id, () => {
      const company = companyById.get(task.company_id)
      task.completed_at = isoAt(endAt)
      if (task.task_type === 'profiling') {
        const overall = round1(random.around(15, 98))
        task.status = 'completed'
        task.credits = PROFILING_CREDITS[task.depth] ?? 50
        if (company) {
          company.profiling = {
            overall_score: overall,
            risk_tier: riskTierOf(overall),
            profiled_at: isoAt(endAt),
            depth: task.depth,
          }
        }
      } else {
        const found = random.int(0, 3)
        task.status = 'completed'
        task.lead_count = found
        task.credits = found > 0 ? 50 : 0
        if (company) {
          company.contact_mined = true
          company.contact_mined_at = isoAt(endAt)
          company.decision_maker_count = Math.max(company.decision_maker_count, found)
          if (found > 0 && !company.has_email) {
            company.has_email = true
            company.emails = [`purchasing@${company.domain}`]
          }
          if (company.score_breakdown) company.score_breakdown = { ...company.score_breakdown, coarse: false }
        }
      }
      return ['tasks', 'leads']
    })
  }

  /** Queues a new task of the given type now, with a timeline of its own. For other areas of the fake too. */
  function startTask({ task_type: type = 'discover', company_id: companyId = null, depth = 'standard', ...rest } = {}) {
    const now = clock.now()
    const random = seededRandom(`${seed}/started/${tasks.length}/${type}/${companyId ?? ''}`)
    const company = companyId ? companyById.get(companyId) : null
    if (type !== 'discover' && !company) throw new Error(`unknown company ${companyId}`)
    const queuedFor = random.int(3, 20) * 1000
    if (type === 'discover') {
      const task = addTask(discoverTask(random, now, { status: 'queued', ...rest }))
      planDiscover(task, random, {
        startAt: now + queuedFor,
        endAt: now + queuedFor + random.int(60, 180) * 1000,
        leads: random.int(3, 8),
      })
      return task
    }
    const task = addTask(companyTask(random, type, company, now, { status: 'queued', depth, ...rest }))
    planCompanyTask(task, random, { startAt: now + queuedFor, endAt: now + queuedFor + random.int(20, 90) * 1000 })
    return task
  }

  // ---- the seeded history ----

  function generate(count) {
    const random = seededRandom(`${seed}/history`)
    const discoverCount = Math.max(6, Math.round(count / 24))
    const span = 45 * DAY
    // Finished discovery runs share the companies; the newest runs are still going.
    const finished = []
    for (let i = 0; i < discoverCount; i += 1) {
      const createdAt = start - span + Math.round(((i + 0.5) / discoverCount) * (span - DAY)) + random.int(0, 6) * HOUR
      const task = addTask(discoverTask(random, createdAt))
      const roll = random.next()
      if (i > 2 && roll < 0.06) {
        task.status = 'failed'
        task.failure_kind = random.chance(0.5) ? 'config' : 'transient'
      } else if (i > 2 && roll < 0.09) task.status = 'cancelled'
      else if (i > 2 && roll < 0.11) task.status = 'rejected'
      else finished.push(task)
      if (task.status !== 'completed') finishDiscover(task, createdAt + random.int(1, 20) * MINUTE, task.status)
    }
    let made = 0
    finished.forEach((task, i) => {
      const share = Math.round(((i + 1) * count) / finished.length) - made
      const createdAt = Date.parse(task.created_at)
      for (let k = 0; k < share; k += 1) {
        makeCompany(task, k, createdAt + k * 2 * MINUTE)
        task.lead_count += 1
      }
      made += share
      finishDiscover(task, createdAt + share * 2 * MINUTE + random.int(3, 30) * MINUTE)
    })
    // A rerun of a failed run, and one finished run whose result is still being synchronised.
    const failed = tasks.find((t) => t.status === 'failed')
    const lastFinished = finished[finished.length - 1]
    if (failed && lastFinished && lastFinished !== failed) lastFinished.rerun_of = failed.task_id
    if (finished.length > 2) finished[finished.length - 2].sync_error = '结果同步中（上游暂不可用），稍后自动重试'

    // Background checks and contact-mining runs of the companies that have them.
    for (const company of companies) {
      if (company.profiling) {
        const at = Date.parse(company.profiling.profiled_at)
        const task = addTask(
          companyTask(random, 'profiling', company, at - random.int(2, 8) * MINUTE, {
            depth: company.profiling.depth,
          }),
        )
        task.completed_at = company.profiling.profiled_at
        task.credits = PROFILING_CREDITS[company.profiling.depth] ?? 50
      }
      if (company.contact_mined) {
        const at = Date.parse(company.contact_mined_at)
        const task = addTask(companyTask(random, 'enrich', company, at - random.int(1, 5) * MINUTE))
        task.completed_at = company.contact_mined_at
        task.credits = company.decision_maker_count > 0 ? 50 : 0
      }
    }
    const unchecked = companies.filter((c) => c.composite_score !== null && !c.profiling)
    for (let i = 0; i < Math.min(3, unchecked.length); i += 1) {
      const company = unchecked[random.int(0, unchecked.length - 1)]
      const at = start - random.int(1, 20) * DAY
      const task = addTask(
        companyTask(random, i === 2 ? 'enrich' : 'profiling', company, at, {
          status: i === 1 ? 'cancelled' : 'failed',
          failure_kind: i === 0 ? 'transient' : null,
          credits: 0,
        }),
      )
      task.completed_at = isoAt(at + random.int(1, 10) * MINUTE)
    }

    // In flight now: two discovery runs, background checks and mining runs finishing within minutes.
    const now = clock.now()
    for (let i = 0; i < 2; i += 1) {
      const taskRandom = random.fork(`running-discover/${i}`)
      const startedAt = now - taskRandom.int(2, 6) * MINUTE
      const task = addTask(discoverTask(taskRandom, startedAt, { status: 'running' }))
      for (let k = 0; k < 2; k += 1) {
        makeCompany(task, k, startedAt + (k + 1) * MINUTE, { fresh: true })
        task.lead_count += 1
      }
      planDiscover(task, taskRandom, {
        startAt: startedAt,
        endAt: now + taskRandom.int(45, 150) * 1000 + i * 60_000,
        leads: taskRandom.int(3, 6),
      })
    }
    const queuedDiscover = random.fork('queued-discover')
    planDiscover(addTask(discoverTask(queuedDiscover, now - 30_000, { status: 'queued' })), queuedDiscover, {
      startAt: now + 100_000,
      endAt: now + 240_000,
      leads: 5,
    })
    const candidates = companies.filter((c) => c.composite_score !== null && !c.profiling)
    const plans = [
      ['profiling', 'running', 0, 25],
      ['profiling', 'running', 0, 70],
      ['profiling', 'accepted', 10, 95],
      ['profiling', 'queued', 60, 150],
      ['enrich', 'running', 0, 40],
      ['enrich', 'queued', 45, 120],
    ]
    plans.forEach(([type, status, startIn, endIn], i) => {
      if (candidates.length === 0) return
      const taskRandom = random.fork(`in-flight/${i}`)
      const company = candidates.splice(taskRandom.int(0, candidates.length - 1), 1)[0]
      const createdAt = now - taskRandom.int(1, 4) * MINUTE
      const task = addTask(
        companyTask(taskRandom, type, company, createdAt, { status, depth: taskRandom.pick(['quick', 'standard']) }),
      )
      planCompanyTask(task, taskRandom, { startAt: now + startIn * 1000, endAt: now + endIn * 1000 })
    })
    if (spawnEveryMs > 0) scheduleSpawn(start + spawnEveryMs)
  }

  /** Keeps a long demo alive: every so often the workspace queues one more task. */
  function scheduleSpawn(at) {
    schedule(at, null, () => {
      const random = seededRandom(`${seed}/spawn/${spawnCount}`)
      spawnCount += 1
      const type = random.weighted([
        ['discover', 2],
        ['profiling', 3],
        ['enrich', 2],
      ])
      const pool = companies.filter((c) =>
        type === 'profiling' ? c.composite_score !== null && !c.profiling : !c.contact_mined,
      )
      if (type === 'discover' || pool.length === 0) startTask({ task_type: 'discover' })
      else startTask({ task_type: type, company_id: random.pick(pool).company_id })
      scheduleSpawn(at + spawnEveryMs)
      return ['tasks']
    })
  }

  // ---- the simulation ----

  function note(domains) {
    for (const domain of domains ?? []) dirty.add(domain)
  }

  function flush() {
    if (dirty.size === 0) return
    version += 1
    const domains = [...dirty]
    dirty = new Set()
    for (const listener of [...listeners]) listener(domains)
  }

  /** Applies every event due by the clock's time; tells the listeners which domains changed. */
  function sync() {
    const now = clock.now()
    while (pending.length > 0 && pending[0].at <= now) {
      const event = pending.shift()
      note(event.apply())
    }
    appliedUntil = Math.max(appliedUntil, now)
    flush()
  }

  /** Runs all remaining events of a task now (it finishes at the current simulated time). */
  function finishTask(taskId) {
    const task = taskById.get(taskId)
    if (!task) return null
    sync()
    const now = clock.now()
    const own = pending.filter((e) => e.taskId === taskId)
    for (const event of own) {
      pending.splice(pending.indexOf(event), 1)
      event.at = Math.min(event.at, now)
      note(event.apply())
    }
    flush()
    return task
  }

  /** Cancels a task before it runs: its timeline is dropped and it ends as "cancelled". */
  function cancelTask(taskId) {
    const task = taskById.get(taskId)
    if (!task) return null
    sync()
    for (const event of pending.filter((e) => e.taskId === taskId)) pending.splice(pending.indexOf(event), 1)
    task.status = 'cancelled'
    task.completed_at = isoAt(clock.now())
    task.credits = 0
    note(['tasks'])
    flush()
    return task
  }

  generate(Math.max(0, Math.floor(options.companies ?? 360)))
  // What happened before the start (leads already found by the running discoveries) is history.
  sync()

  return {
    seed,
    clock,
    thresholds,
    companies,
    tasks,
    company: (id) => companyById.get(id) ?? null,
    task: (id) => taskById.get(id) ?? null,
    /** Grows with every applied change; areas may key caches on it. */
    get version() {
      return version
    },
    get appliedUntil() {
      return appliedUntil
    },
    now: () => clock.now(),
    sync,
    advance(ms) {
      clock.advance(ms)
      sync()
    },
    finishTask,
    cancelTask,
    startTask(spec) {
      const task = startTask(spec)
      note(['tasks'])
      flush()
      return task
    },
    /** For areas that change companies or tasks themselves: say which domains changed. */
    changed(...domains) {
      note(domains)
      flush()
    },
    /** listener(domains): called after every batch of changes with the changed domains ("tasks", "leads"). */
    onChange(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    pendingEvents: () => pending.map((e) => ({ at: isoAt(e.at), task_id: e.taskId })),
    inFlight: () => tasks.filter((t) => IN_FLIGHT.has(t.status)),
  }
}
