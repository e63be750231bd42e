// Outreach mail of the workspace: sending status and domains, the follow-up sequences with their
// members and steps, the outbox, replies, and enrolment through a preview the service renders in
// the background. Enrolment records what it would send, so tests can read it back.
import { b, optional, q, required } from '../../contract.mjs'
import { isoAt } from '../model.mjs'
import { PRODUCT_LINES } from '../names.mjs'
import { seededRandom } from '../random.mjs'
import { invalid } from './query.mjs'

const HOUR = 3_600_000
const DAY = 24 * HOUR
const CHINA_OFFSET_MS = 8 * HOUR

const SENDER = { name: 'Zhang Wei', email: 'zhang.wei@mail.haishu-cnc.cn' }
const DOMAINS = ['mail.haishu-cnc.cn', 'go.haishu-cnc.com']
const FOOTER =
  'Ningbo Haishu Precision Machinery Co., Ltd. · 88 Jiangbei Road, Ningbo, China\nReply "unsubscribe" and we will not write again.'

export const SEQUENCES = [
  {
    sequence_id: 'standard-4step',
    name: 'Standard 4-step',
    rhythm: 'standard',
    step_intervals: [0, 3, 7, 14],
    step_templates: ['b2b-intro', 'b2b-followup', 'b2b-value', 'b2b-breakup-soft'],
  },
  {
    sequence_id: 'aggressive-7step',
    name: 'Aggressive 7-step',
    rhythm: 'aggressive',
    step_intervals: [0, 1, 3, 5, 7, 15, 30],
    step_templates: [
      'b2b-intro',
      'b2b-followup',
      'b2b-question',
      'b2b-value',
      'b2b-followup',
      'b2b-breakup-soft',
      'b2b-breakup',
    ],
  },
  {
    sequence_id: 'reactivation-3step',
    name: '老客户唤醒',
    rhythm: 'custom',
    step_intervals: [0, 5, 12],
    step_templates: ['b2b-followup', 'b2b-question', 'b2b-breakup'],
  },
]
const sequenceById = new Map(SEQUENCES.map((s) => [s.sequence_id, s]))

const ROLE_PREFIXES = ['info', 'sales', 'contact', 'purchasing']
const CONTACTED = new Set(['sent', 'in_sequence', 'replied'])
const TEMPLATE_COPY = {
  'b2b-intro': [
    (c) => `${c.line.en} for ${c.company}`,
    (c) =>
      `Hi ${c.first},\n\nI am ${SENDER.name} from Ningbo Haishu Precision Machinery. We build ${c.line.en}s for workshops in ${c.market}, and ${c.snippet}\n\nWould a short call next week suit you?`,
  ],
  'b2b-followup': [
    (c) => `Following up: ${c.line.en}`,
    (c) =>
      `Hi ${c.first},\n\nA quick follow-up on my note about our ${c.line.en}. Lead times to ${c.market} are four weeks, and we keep spare parts in stock.`,
  ],
  'b2b-question': [
    (c) => `Question about your ${c.line.en} needs`,
    (c) =>
      `Hi ${c.first},\n\nWhich machines does ${c.company} run most today? If you tell me the workpiece sizes, I will send a matching offer.`,
  ],
  'b2b-value': [
    (c) => `How ${c.company} could save on ${c.line.en}s`,
    (c) =>
      `Hi ${c.first},\n\nDistributors in ${c.market} who switched to our ${c.line.en} cut their landed cost by about 18 percent. I can share two references.`,
  ],
  'b2b-breakup-soft': [
    () => 'Should I close your file?',
    (c) =>
      `Hi ${c.first},\n\nI have not heard back, so I will pause here. If ${c.line.en}s become a topic, just reply.`,
  ],
  'b2b-breakup': [
    () => 'Last note from Haishu',
    (c) =>
      `Hi ${c.first},\n\nThis is my last message. Thank you for your time, and all the best to the team at ${c.company}.`,
  ],
}

const SNIPPETS = [
  (c) => `I saw that ${c.company} recently expanded its machining floor.`,
  (c) => `your customers in ${c.market} ask more and more for Chinese-built machines.`,
  (c) => `I noticed ${c.company} distributes Japanese and Taiwanese machines today.`,
]

// The messages are English: a market is named as a recipient would write it.
const ENGLISH_COUNTRY = {
  VN: 'Vietnam',
  TH: 'Thailand',
  MY: 'Malaysia',
  ID: 'Indonesia',
  SG: 'Singapore',
  PH: 'the Philippines',
  IN: 'India',
  TR: 'Türkiye',
  MX: 'Mexico',
  BR: 'Brazil',
  US: 'the United States',
  DE: 'Germany',
  AE: 'the Emirates',
  SA: 'Saudi Arabia',
}
const countryOf = (company) => ENGLISH_COUNTRY[company.company_id.split('_')[1]?.toUpperCase()] ?? 'your market'

const lineById = new Map(PRODUCT_LINES.map((l) => [l.id, l]))
// A source product that names no product line on its own: the user has to choose one.
const AMBIGUOUS_PRODUCTS = new Set(['数控车床 CK6150', '加工中心 VMC850'])

function weekPeriod(now) {
  const local = new Date(now + CHINA_OFFSET_MS)
  const dayFromMonday = (local.getUTCDay() + 6) % 7
  const monday = Date.UTC(local.getUTCFullYear(), local.getUTCMonth(), local.getUTCDate()) - dayFromMonday * DAY
  const day = (ms) => new Date(ms).toISOString().slice(0, 10)
  return { start: day(monday), end: day(monday + 6 * DAY), startMs: monday - CHINA_OFFSET_MS }
}

function firstName(company) {
  const person = company.decision_makers[0]?.name
  return person ? person.split(/\s+/).at(-1) : 'there'
}

function recipientOf(company) {
  const personal = company.emails.find((e) => !ROLE_PREFIXES.includes(e.split('@')[0]))
  return personal ?? company.emails[0] ?? ''
}

function isRoleOnly(company) {
  return company.emails.length > 0 && company.emails.every((e) => ROLE_PREFIXES.includes(e.split('@')[0]))
}

function hasCjk(text) {
  return /[\u3400-\u9fff\uf900-\ufaff]/.test(text)
}

function createMailState(ws) {
  const random = seededRandom(`${ws.seed}/mail`)
  const state = {
    settings: {
      previewReads: 2,
      llmConfigured: true,
      dailyCap: 200,
      warmupCap: 120,
      complianceWarnings: [],
      failNextPreview: null,
      // The next enrolment waits for a release before it acts. (A save answered 204 and an
      // enrolment cut off after it acted are the world's write switches and route faults.)
      holdNextEnrol: false,
    },
    heldEnrolments: [],
    members: new Map(),
    messages: [],
    replies: [],
    previews: new Map(),
    enrolments: [],
    taskProductLines: new Map(),
    nextMessageId: 1,
    nextReplyId: 1,
    nextPreview: 1,
  }

  function copyFor(company, lineId, { snippet = true } = {}) {
    const line = lineById.get(lineId) ?? PRODUCT_LINES[0]
    const context = {
      company: company.company_name,
      first: firstName(company),
      market: countryOf(company),
      line,
      snippet: '',
    }
    const pick = seededRandom(`${ws.seed}/snippet/${company.company_id}`)
    context.snippet = snippet ? pick.pick(SNIPPETS)(context) : 'we would like to introduce our range.'
    return context
  }

  function render(template, context) {
    const [subject, body] = TEMPLATE_COPY[template] ?? TEMPLATE_COPY['b2b-followup']
    return { subject: subject(context), body: body(context) }
  }

  function addMessage(fields) {
    const message = {
      id: state.nextMessageId++,
      footer: FOOTER,
      sent_at: null,
      sending: false,
      legacy: false,
      editable: true,
      edited_at: null,
      target_language: 'en',
      ...fields,
    }
    state.messages.push(message)
    return message
  }

  /** A member with every step of its sequence; the first `sent` steps went out at their times. */
  function enrol(company, sequence, { startedAt, sent, status, abortReason = null, round = 1, legacy = false }) {
    const context = copyFor(company, company.product_line_id)
    const to = recipientOf(company)
    let lastSent = null
    sequence.step_templates.forEach((template, index) => {
      const step = index + 1
      const { subject, body } = render(template, context)
      const at = startedAt + sequence.step_intervals[index] * DAY + index * 7 * 60_000
      const isSent = step <= sent
      if (isSent) lastSent = at
      addMessage({
        sequence_id: sequence.sequence_id,
        lead_id: company.company_id,
        company_name: company.company_name,
        to_email: to,
        template,
        campaign_round: round,
        step,
        subject,
        body: legacy ? `${body}\n\n--\n${FOOTER}` : body,
        footer: legacy ? '' : FOOTER,
        sent_at: isSent ? isoAt(at) : null,
        legacy,
        editable: !isSent && !legacy && status !== 'aborted',
        target_language: legacy ? null : 'en',
      })
    })
    const next = sent < sequence.step_templates.length ? startedAt + sequence.step_intervals[sent] * DAY : null
    state.members.set(`${sequence.sequence_id}:${company.company_id}`, {
      sequence_id: sequence.sequence_id,
      lead_id: company.company_id,
      company_name: company.company_name,
      email: to,
      current_step: Math.min(sent + 1, sequence.step_templates.length),
      status,
      campaign_round: round,
      started_at: isoAt(startedAt),
      next_step_at: status === 'active' && next ? isoAt(next) : null,
      last_step_sent_at: lastSent === null ? null : isoAt(lastSent),
      abort_reason: abortReason,
    })
  }

  // The history: every company that was mailed sits in one sequence.
  const now = ws.now()
  const abortReasons = ['insufficient_credits', 'insufficient_credits', 'membership_expired', 'language_violation']
  let aborted = 0
  for (const company of ws.companies) {
    if (!['in_sequence', 'sent', 'replied', 'bounced'].includes(company.status) || company.emails.length === 0) continue
    const sequence = random.weighted([
      [SEQUENCES[0], 6],
      [SEQUENCES[1], 3],
      [SEQUENCES[2], 1],
    ])
    const total = sequence.step_templates.length
    let status = 'completed'
    let sent = total
    let abortReason = null
    if (company.status === 'in_sequence') {
      sent = random.int(1, total - 1)
      status = company.paused ? 'paused' : 'active'
      if (!company.paused && aborted < abortReasons.length && random.chance(0.35)) {
        status = 'aborted'
        abortReason = abortReasons[aborted++]
      }
    } else if (company.status === 'replied') {
      sent = random.int(1, total)
    } else if (company.status === 'bounced') {
      sent = 1
      status = 'aborted'
    }
    const startedAt = now - sequence.step_intervals[sent - 1] * DAY - random.int(2, 40) * HOUR
    enrol(company, sequence, {
      startedAt,
      sent,
      status,
      abortReason,
      round: company.recontactable || random.chance(0.08) ? 2 : 1,
      legacy: random.chance(0.05),
    })
    if (company.status === 'replied') {
      const member = state.members.get(`${sequence.sequence_id}:${company.company_id}`)
      state.replies.push({
        id: state.nextReplyId++,
        company_id: company.company_id,
        imap_uid: String(4100 + state.nextReplyId),
        from_email: member.email,
        subject: `Re: ${state.messages.find((m) => m.lead_id === company.company_id)?.subject ?? ''}`,
        body_text: `Hello ${SENDER.name},\n\nThanks for reaching out. Please send your catalogue and FOB prices for the ${lineById.get(company.product_line_id)?.en ?? 'machines'}.\n\nBest regards,\n${company.decision_makers[0]?.name ?? company.company_name}`,
        received_at: isoAt(Math.min(now - HOUR, Date.parse(member.last_step_sent_at) + random.int(2, 30) * HOUR)),
        classification: 'human',
        created_at: isoAt(Math.min(now - HOUR, Date.parse(member.last_step_sent_at) + random.int(2, 30) * HOUR)),
      })
    } else if (status === 'active' && random.chance(0.2)) {
      const member = state.members.get(`${sequence.sequence_id}:${company.company_id}`)
      state.replies.push({
        id: state.nextReplyId++,
        company_id: company.company_id,
        imap_uid: String(4100 + state.nextReplyId),
        from_email: random.chance(0.3) ? '' : `noreply@${company.domain}`,
        subject: random.chance(0.3) ? null : 'Automatic reply: out of office',
        body_text: random.chance(0.2) ? null : 'I am out of the office until next Monday with limited access to email.',
        received_at: member.last_step_sent_at,
        classification: 'auto_reply',
        created_at: member.last_step_sent_at,
      })
    }
  }
  // One message of an active member is on its way out right now.
  const nextUp = [...state.members.values()].find((m) => m.status === 'active')
  if (nextUp) {
    const message = state.messages.find(
      (m) => m.lead_id === nextUp.lead_id && m.sequence_id === nextUp.sequence_id && m.step === nextUp.current_step,
    )
    if (message) Object.assign(message, { sending: true, editable: false })
  }
  return { state, copyFor, render, addMessage, enrol }
}

const states = new WeakMap()
function mailOf(ws) {
  let mail = states.get(ws)
  if (!mail) {
    mail = createMailState(ws)
    states.set(ws, mail)
  }
  return mail
}

// ---- reads ----

function sequenceSummary(mail, sequence) {
  const members = [...mail.state.members.values()].filter((m) => m.sequence_id === sequence.sequence_id)
  const counts = { active: 0, paused: 0, completed: 0, aborted: 0 }
  for (const member of members) if (member.status in counts) counts[member.status] += 1
  const sent = members.map((m) => m.last_step_sent_at).filter(Boolean)
  return {
    ...sequence,
    total_members: members.length,
    status_counts: counts,
    last_step_sent_at: sent.length ? sent.reduce((a, b) => (Date.parse(a) > Date.parse(b) ? a : b)) : null,
  }
}

function sequenceDetail(mail, sequence) {
  const members = [...mail.state.members.values()].filter((m) => m.sequence_id === sequence.sequence_id)
  return {
    sequence_id: sequence.sequence_id,
    sequence: {
      name: sequence.name,
      rhythm: sequence.rhythm,
      step_intervals: sequence.step_intervals,
      step_templates: sequence.step_templates,
    },
    total_members: members.length,
    members: members.map((m) => ({
      lead_id: m.lead_id,
      company_name: m.company_name,
      email: m.email,
      current_step: m.current_step,
      status: m.status,
      campaign_round: m.campaign_round,
      started_at: m.started_at,
      next_step_at: m.next_step_at,
      last_step_sent_at: m.last_step_sent_at,
      abort_reason: m.abort_reason,
    })),
  }
}

function sentMessages(mail) {
  return mail.state.messages
    .filter((m) => m.sent_at !== null)
    .sort((a, b) => Date.parse(b.sent_at) - Date.parse(a.sent_at) || b.id - a.id)
}

function outboxRow(message) {
  return {
    id: message.id,
    message_id: `<m${message.id}.${message.lead_id}@mail.haishu-cnc.cn>`,
    lead_id: message.lead_id,
    company_name: message.company_name,
    from_email: SENDER.email,
    to_email: message.to_email,
    subject: message.subject,
    template: message.template,
    template_display_name: null,
    sequence_step: message.step,
    status: 'sent',
    sent_at: message.sent_at,
    campaign_round: message.campaign_round,
    body_text: message.legacy ? null : `${message.body}\n\n${message.footer}`,
  }
}

const LIMIT = required(q.int({ min: 1, max: 200 }))

function todaySent(mail, now) {
  const period = now + CHINA_OFFSET_MS
  const dayStart = period - (period % DAY) - CHINA_OFFSET_MS
  return mail.state.messages.filter((m) => m.sent_at && Date.parse(m.sent_at) >= dayStart).length
}

function mailStatus(ws) {
  const mail = mailOf(ws)
  const period = weekPeriod(ws.now())
  const sent = sentMessages(mail).filter((m) => Date.parse(m.sent_at) >= period.startMs)
  const domains = DOMAINS.map((domain, i) => {
    const count = sent.filter((m) => m.id % DOMAINS.length === i).length
    return {
      domain,
      sent: count,
      delivery_rate: i === 0 ? 0.982 : 0.941,
      bounce_rate: i === 0 ? 0.018 : 0.059,
      suppressed: i === 0 ? 3 : 1,
    }
  })
  const sequences = SEQUENCES.map((sequence) => {
    const members = [...mail.state.members.values()].filter((m) => m.sequence_id === sequence.sequence_id)
    const messages = mail.state.messages.filter((m) => m.sequence_id === sequence.sequence_id)
    return {
      id: sequence.sequence_id,
      name: sequence.name,
      enrolled: members.length,
      sent: messages.filter((m) => m.sent_at).length,
      pending: messages.filter((m) => !m.sent_at && m.editable).length,
    }
  })
  return { period: { start: period.start, end: period.end }, domains, sequences }
}

function domainHealth() {
  return {
    domains: [
      {
        domain: DOMAINS[0],
        is_paused: false,
        warmup_status: 'completed',
        spf: true,
        dkim: true,
        dmarc: true,
        delivery_rate: 0.982,
        sent: 412,
      },
      {
        domain: DOMAINS[1],
        is_paused: true,
        warmup_status: 'warming',
        spf: true,
        dkim: true,
        dmarc: false,
        delivery_rate: 0.941,
        sent: 57,
      },
    ],
  }
}

function weekly(ws) {
  const mail = mailOf(ws)
  const period = weekPeriod(ws.now())
  const fresh = ws.companies.filter(
    (c) => Date.parse(c.created_at) >= period.startMs && !['ignored', 'rejected', 'needs_review'].includes(c.status),
  )
  const grade = (tier) => fresh.filter((c) => c.tier === tier).length
  const sent = sentMessages(mail).filter((m) => Date.parse(m.sent_at) >= period.startMs)
  const replied = mail.state.replies.filter((r) => r.received_at && Date.parse(r.received_at) >= period.startMs)
  const bounced = Math.round(sent.length * 0.03)
  const rate = (n) => (sent.length === 0 ? 0 : n / sent.length)
  return {
    period: { start: period.start, end: period.end },
    leads: {
      grade_a: grade('A'),
      grade_b: grade('B'),
      grade_c: grade('C'),
      grade_d: grade('D'),
      total_new: fresh.length,
    },
    email: {
      sent: sent.length,
      replied: replied.length,
      reply_rate: rate(replied.length),
      bounced,
      bounce_rate: rate(bounced),
    },
    domain_health: { healthy: 1, warning: 1, critical: 0 },
  }
}

// ---- product lines ----

function groupLine(mail, task, product) {
  const manual = mail.state.taskProductLines.get(task.task_id)
  if (manual) return { id: manual, resolution: 'manual', reason: null }
  if (AMBIGUOUS_PRODUCTS.has(product)) return { id: null, resolution: 'unresolved', reason: 'ambiguous_name' }
  const line = lineById.get(task.product_line_id)
  if (!line) return { id: null, resolution: 'unresolved', reason: 'unknown_product_line' }
  return { id: line.id, resolution: line.name === product ? 'task' : 'legacy_name', reason: null }
}

function productLinePlan(ws, leadIds) {
  const mail = mailOf(ws)
  const groups = new Map()
  let unknown = 0
  for (const id of leadIds) {
    const company = ws.company(id)
    if (!company) {
      unknown += 1
      continue
    }
    const key = company.product
    let group = groups.get(key)
    if (!group) {
      group = { source_product: key, task_ids: [], lead_ids: [], lead_count: 0 }
      groups.set(key, group)
    }
    if (!group.task_ids.includes(company.task_id)) group.task_ids.push(company.task_id)
    group.lead_ids.push(company.company_id)
    group.lead_count += 1
  }
  const resolved = [...groups.values()].map((group) => {
    const line = groupLine(mail, ws.task(group.task_ids[0]) ?? {}, group.source_product)
    return {
      ...group,
      product_line_id: line.id,
      product_line_name: line.id ? lineById.get(line.id).name : null,
      resolution: line.resolution,
      reason: line.reason,
    }
  })
  return {
    product_lines: PRODUCT_LINES.map((l) => ({ product_line_id: l.id, name: l.name })),
    groups: resolved,
    unknown_lead_count: unknown,
    ready: resolved.every((g) => g.resolution !== 'unresolved'),
  }
}

// ---- preview and enrolment ----

function exclusionOf(company, options) {
  if (!company) return 'unknown'
  if (company.status === 'needs_review') return 'needs_review'
  if (company.status === 'suppressed') return 'suppressed'
  if (company.status === 'rejected') return 'rejected'
  if (company.status === 'ignored') return 'ignored'
  if (company.status === 'bounced') return 'bounced'
  if (CONTACTED.has(company.status) && !(options.allowRecontact && company.recontactable)) return 'contacted'
  if (company.emails.length === 0) return 'no_email'
  if (isRoleOnly(company) && !options.allowRoleAddress) return 'other'
  return null
}

const BUCKETS = [
  'needs_review',
  'no_email',
  'contacted',
  'recontactable',
  'suppressed',
  'rejected',
  'ignored',
  'bounced',
  'other',
  'unknown',
]

function renderPreview(ws, preview) {
  const mail = mailOf(ws)
  const sequence = sequenceById.get(preview.sequence_id)
  const excluded = Object.fromEntries(BUCKETS.map((b) => [b, 0]))
  const excludedLeads = Object.fromEntries(BUCKETS.map((b) => [b, []]))
  const messages = []
  const old = preview.reuseFrom ? mail.state.previews.get(preview.reuseFrom) : null
  for (const id of preview.lead_ids) {
    const company = ws.company(id)
    const bucket = exclusionOf(company, preview)
    if (bucket) {
      excluded[bucket] += 1
      excludedLeads[bucket].push(id)
      if (bucket === 'contacted' && company.recontactable) {
        excluded.recontactable += 1
        excludedLeads.recontactable.push(id)
      }
      continue
    }
    const lineId =
      preview.productLineByTask[company.task_id] ?? groupLine(mail, ws.task(company.task_id) ?? {}, company.product).id
    const line = lineById.get(lineId) ?? PRODUCT_LINES[0]
    // The model fails now and then for one company; its messages stay plain template text.
    const degraded = !mail.state.settings.llmConfigured || seededRandom(`${ws.seed}/ai/${id}`).chance(0.15)
    const context = mail.copyFor(company, line.id, { snippet: !degraded })
    sequence.step_templates.forEach((template, index) => {
      const step = index + 1
      const reused = old?.messages.find((m) => m.lead_id === id && m.step === step)
      const { subject, body } = reused ?? mail.render(template, context)
      messages.push({
        lead_id: id,
        company_id: id,
        company_name: company.company_name,
        step,
        subject,
        body,
        footer: FOOTER,
        product_line_id: line.id,
        product_line_name: line.name,
        ai_snippet: step === 1 && !degraded ? context.snippet : '',
        target_language: 'en',
      })
    })
  }
  return { excluded, excluded_leads: excludedLeads, messages }
}

function previewAnswer(ws, preview) {
  const mail = mailOf(ws)
  const base = {
    preview_token: preview.token,
    status: preview.status,
    sequence_id: preview.sequence_id,
    payload_revision: preview.payload_revision,
    expires_at: isoAt(preview.createdAt + 2 * HOUR),
    allow_recontact: preview.allowRecontact,
    target_language: 'en',
    sequence_name: sequenceById.get(preview.sequence_id).name,
    llm_configured: mail.state.settings.llmConfigured,
  }
  if (preview.status === 'running') return base
  if (preview.status === 'failed') return { ...base, ...preview.failure }
  const sent = todaySent(mail, ws.now())
  return {
    ...base,
    ai_generated: preview.messages.filter((m) => m.ai_snippet).length,
    quota: { today_sent: sent, daily_cap: mail.state.settings.dailyCap, warmup_cap: mail.state.settings.warmupCap },
    excluded: preview.excluded,
    excluded_leads: preview.excluded_leads,
    messages: preview.messages,
    compliance_warnings: mail.state.settings.complianceWarnings,
    footer: FOOTER,
  }
}

function startPreview(ws, json) {
  const mail = mailOf(ws)
  const leadIds = json.lead_ids
  if (!sequenceById.has(json.sequence_id))
    throw Object.assign(new Error('unknown sequence'), {
      status: 422,
      body: {
        detail: `unknown sequence ${json.sequence_id}`,
        field_key: 'sequence_id',
        error_code: 'unknown_sequence',
        error_source: 'sequence',
      },
    })
  const productLineByTask = json.product_line_by_task_id ?? {}
  for (const lineId of Object.values(productLineByTask)) {
    if (!lineById.has(lineId)) throw invalid(`unknown product line ${lineId}`, 'product_line_by_task_id')
  }
  const open = productLinePlan(ws, leadIds).groups.find(
    (g) => g.resolution === 'unresolved' && !g.task_ids.every((id) => productLineByTask[id]),
  )
  if (open)
    throw Object.assign(new Error('unresolved'), {
      status: 422,
      body: {
        detail: `来源「${open.source_product}」尚未匹配产品线`,
        field_key: 'product_line_by_task_id',
        error_code: 'unresolved_product_line',
        error_source: 'product_line',
      },
    })
  const token = `pv_${String(mail.state.nextPreview++).padStart(4, '0')}_${Math.random().toString(36).slice(2, 10)}`
  const reuseFrom =
    mail.state.previews.get(json.reuse_from_token)?.status === 'completed' ? json.reuse_from_token : null
  const preview = {
    token,
    lead_ids: leadIds,
    sequence_id: json.sequence_id,
    productLineByTask,
    allowRecontact: json.allow_recontact === true,
    allowRoleAddress: json.allow_role_address === true,
    reuseFrom,
    status: 'running',
    reads: 0,
    createdAt: ws.now(),
    payload_revision: 0,
    failure: mail.state.settings.failNextPreview,
    request: json,
  }
  mail.state.settings.failNextPreview = null
  mail.state.previews.set(token, preview)
  return { preview_token: token }
}

function previewState(ws, token) {
  const mail = mailOf(ws)
  const preview = mail.state.previews.get(token)
  if (!preview) throw Object.assign(new Error('gone'), { status: 404, body: { detail: 'preview session not found' } })
  if (preview.status === 'running') {
    preview.reads += 1
    // A reused preview is ready at once; a new one after a few reads, as a background job would be.
    if (preview.reuseFrom || preview.reads > mail.state.settings.previewReads) {
      if (preview.failure) preview.status = 'failed'
      else Object.assign(preview, renderPreview(ws, preview), { status: 'completed' })
    }
  }
  return previewAnswer(ws, preview)
}

function conflict(detail, fields = {}) {
  return Object.assign(new Error(detail), {
    status: 409,
    body: { detail, error_code: 'revision_conflict', error_source: 'preview', ...fields },
  })
}

function completedPreview(mail, token) {
  const preview = mail.state.previews.get(token)
  if (!preview) throw Object.assign(new Error('gone'), { status: 404, body: { detail: 'preview session not found' } })
  if (preview.status !== 'completed') throw conflict(`preview ${token} is ${preview.status}`)
  return preview
}

function savePreviewEdits(ws, token, json) {
  const mail = mailOf(ws)
  const preview = completedPreview(mail, token)
  if (json.payload_revision !== preview.payload_revision)
    throw conflict(`payload_revision ${json.payload_revision} is not the current ${preview.payload_revision}`)
  const changed = []
  for (const override of json.overrides) {
    const message = preview.messages.find((m) => m.lead_id === override.lead_id && m.step === override.step)
    if (!message) throw invalid(`no message ${override.lead_id} step ${override.step}`, 'overrides')
    for (const key of ['subject', 'body']) {
      if (override[key] !== undefined && hasCjk(override[key])) {
        throw Object.assign(new Error('language'), {
          status: 422,
          body: {
            detail: `第 ${override.step} 封的${key === 'subject' ? '主题' : '正文'}含非英文字符`,
            error_code: 'language_violation',
            error_source: 'message',
            field_key: key,
            lead_id: override.lead_id,
            step: override.step,
          },
        })
      }
    }
    changed.push([message, override])
  }
  for (const [message, override] of changed) {
    if (override.subject !== undefined) message.subject = override.subject
    if (override.body !== undefined) message.body = override.body
  }
  preview.payload_revision += 1
  return {
    updated: changed.length,
    payload_revision: preview.payload_revision,
    messages: changed.map(([m]) => ({
      lead_id: m.lead_id,
      step: m.step,
      subject: m.subject,
      body: m.body,
      footer: m.footer,
    })),
  }
}

function enrollPreview(ws, json) {
  const mail = mailOf(ws)
  const preview = completedPreview(mail, json.preview_token)
  if (json.payload_revision !== preview.payload_revision)
    throw conflict(`payload_revision ${json.payload_revision} is not the current ${preview.payload_revision}`)
  const sequence = sequenceById.get(preview.sequence_id)
  const now = ws.now()
  let room = Math.max(0, Math.min(mail.state.settings.dailyCap, mail.state.settings.warmupCap) - todaySent(mail, now))
  const result = { enrolled: 0, first_batch_sent: 0, queued: 0, skipped: 0, failed: 0, blocked: 0 }
  const record = {
    preview_token: preview.token,
    sequence_id: sequence.sequence_id,
    at: isoAt(now),
    sent: [],
    queued: [],
  }
  const leads = [...new Set(preview.messages.map((m) => m.lead_id))]
  for (const leadId of leads) {
    const company = ws.company(leadId)
    const key = `${sequence.sequence_id}:${leadId}`
    const existing = mail.state.members.get(key)
    if (!company || (existing && ['active', 'paused'].includes(existing.status))) {
      result.skipped += 1
      continue
    }
    const to = recipientOf(company)
    const frozen = preview.messages.filter((m) => m.lead_id === leadId).sort((a, b) => a.step - b.step)
    const sendNow = room > 0
    if (sendNow) room -= 1
    for (const message of frozen) {
      const sentAt = message.step === 1 && sendNow ? isoAt(now) : null
      mail.addMessage({
        sequence_id: sequence.sequence_id,
        lead_id: leadId,
        company_name: company.company_name,
        to_email: to,
        template: sequence.step_templates[message.step - 1],
        campaign_round: existing ? existing.campaign_round + 1 : 1,
        step: message.step,
        subject: message.subject,
        body: message.body,
        footer: message.footer,
        sent_at: sentAt,
        editable: sentAt === null,
      })
    }
    mail.state.members.set(key, {
      sequence_id: sequence.sequence_id,
      lead_id: leadId,
      company_name: company.company_name,
      email: to,
      current_step: 1,
      status: 'active',
      campaign_round: existing ? existing.campaign_round + 1 : 1,
      started_at: isoAt(now),
      next_step_at: isoAt(sendNow ? now + sequence.step_intervals[1] * DAY : now + DAY),
      last_step_sent_at: sendNow ? isoAt(now) : null,
      abort_reason: null,
    })
    const first = frozen[0]
    const entry = { lead_id: leadId, company_name: company.company_name, to_email: to, ...pickText(first) }
    if (sendNow) {
      result.first_batch_sent += 1
      record.sent.push(entry)
    } else {
      result.queued += 1
      record.queued.push(entry)
    }
    result.enrolled += 1
    company.status = 'in_sequence'
    company.mail_status = 'in_sequence'
    company.step_progress = `${sendNow ? 1 : 0}/${sequence.step_templates.length}`
    company.paused = false
  }
  mail.state.enrolments.push(record)
  if (result.enrolled > 0) ws.changed('leads')
  return { preview_token: preview.token, sequence_id: sequence.sequence_id, ...result }
}

function enrollRoute(ws, json) {
  const mail = mailOf(ws)
  const { settings } = mail.state
  const act = () => ok(enrollPreview(ws, json))
  if (!settings.holdNextEnrol) return act()
  settings.holdNextEnrol = false
  return new Promise((resolve) => mail.state.heldEnrolments.push(resolve)).then(act)
}

function pickText(message) {
  return { step: message.step, subject: message.subject, body: message.body, footer: message.footer }
}

// ---- sequence writes ----

function knownSequence(id) {
  const sequence = sequenceById.get(id)
  if (!sequence) throw Object.assign(new Error('gone'), { status: 404, body: { detail: `sequence ${id} not found` } })
  return sequence
}

function setPaused(ws, json, paused) {
  const mail = mailOf(ws)
  const sequence = knownSequence(json.sequence_id)
  let changed = 0
  for (const member of mail.state.members.values()) {
    if (member.sequence_id !== sequence.sequence_id) continue
    if (member.status === (paused ? 'active' : 'paused')) {
      member.status = paused ? 'paused' : 'active'
      const company = ws.company(member.lead_id)
      if (company) company.paused = paused
      changed += 1
    }
  }
  if (changed > 0) ws.changed('leads')
  return { sequence_id: sequence.sequence_id, [paused ? 'paused_members' : 'resumed_members']: changed }
}

function removeLead(ws, json) {
  const mail = mailOf(ws)
  const sequence = knownSequence(json.sequence_id)
  const key = `${sequence.sequence_id}:${json.lead_id}`
  const removed = mail.state.members.delete(key)
  const suppress = json.suppress === true
  mail.state.messages = mail.state.messages.filter(
    (m) => m.sent_at !== null || m.sequence_id !== sequence.sequence_id || m.lead_id !== json.lead_id,
  )
  const company = ws.company(json.lead_id)
  if (company && (removed || suppress)) {
    if (suppress) company.status = 'suppressed'
    else if (company.status === 'in_sequence') company.status = 'sent'
    company.paused = false
    ws.changed('leads')
  }
  return { sequence_id: sequence.sequence_id, lead_id: json.lead_id, removed, suppress }
}

function editMessage(ws, json) {
  const mail = mailOf(ws)
  const message = mail.state.messages.find((m) => m.id === json.message_id)
  if (!message)
    throw Object.assign(new Error('gone'), { status: 404, body: { detail: `message ${json.message_id} not found` } })
  if (message.sent_at !== null || message.sending || !message.editable)
    throw Object.assign(new Error('locked'), {
      status: 409,
      body: { detail: 'message already sent or locked', error_code: 'message_locked', error_source: 'message' },
    })
  const body = json.body ?? message.body
  if (hasCjk(body))
    throw Object.assign(new Error('language'), {
      status: 422,
      body: {
        detail: '正文含非英文字符',
        error_code: 'language_violation',
        error_source: 'message',
        lead_id: message.lead_id,
        step: message.step,
      },
    })
  if (json.subject !== undefined) message.subject = json.subject
  message.body = body
  message.edited_at = isoAt(ws.now())
  return { message_id: message.id, edited: true }
}

// ---- the area ----

const ok = (body) => ({ status: 200, body })

const SEQUENCE = b.object({ sequence_id: b.nonEmpty })

export const mailArea = {
  name: 'mail',
  views: {
    mail_status: { answer: mailStatus },
    mail_domain_health: { answer: domainHealth },
    mail_weekly: { answer: weekly },
  },
  routes: [
    {
      method: 'GET',
      path: '/api/v1/mail/sequences',
      query: { sequence_id: q.nonEmpty },
      handle(ws, { query }) {
        const mail = mailOf(ws)
        const id = query.get('sequence_id')
        if (id === null) return ok({ sequences: SEQUENCES.map((s) => sequenceSummary(mail, s)) })
        return ok(sequenceDetail(mail, knownSequence(id)))
      },
    },
    {
      method: 'GET',
      path: '/api/v1/mail/sequence/messages',
      query: { sequence_id: required(q.nonEmpty), lead_id: required(q.nonEmpty) },
      handle(ws, { query }) {
        const mail = mailOf(ws)
        const sequenceId = query.get('sequence_id')
        const leadId = query.get('lead_id')
        if (!mail.state.members.has(`${sequenceId}:${leadId}`))
          return { status: 404, body: { detail: `member ${leadId} not in ${sequenceId}` } }
        const messages = mail.state.messages
          .filter((m) => m.sequence_id === sequenceId && m.lead_id === leadId)
          .sort((a, b) => a.step - b.step)
          .map((m) => ({
            id: m.id,
            step: m.step,
            subject: m.subject,
            body: m.body,
            footer: m.footer,
            sent_at: m.sent_at,
            sending: m.sending,
            legacy: m.legacy,
            editable: m.editable,
            edited_at: m.edited_at,
            target_language: m.target_language,
          }))
        return ok({ messages })
      },
    },
    {
      method: 'POST',
      path: '/api/v1/mail/message/edit',
      // subject and body each only when given.
      body: b.object({ message_id: b.int(), subject: optional(b.text), body: optional(b.text) }),
      handle: (ws, { json }) => ok(editMessage(ws, json)),
    },
    {
      method: 'POST',
      path: '/api/v1/mail/sequence/pause',
      body: SEQUENCE,
      handle: (ws, { json }) => ok(setPaused(ws, json, true)),
    },
    {
      method: 'POST',
      path: '/api/v1/mail/sequence/resume',
      body: SEQUENCE,
      handle: (ws, { json }) => ok(setPaused(ws, json, false)),
    },
    {
      method: 'POST',
      path: '/api/v1/mail/sequence/remove-lead',
      // suppress only when suppressing: never sent as false.
      body: b.object({ sequence_id: b.nonEmpty, lead_id: b.nonEmpty, suppress: optional(b.on) }),
      handle: (ws, { json }) => ok(removeLead(ws, json)),
    },
    {
      method: 'GET',
      path: '/api/v1/mail/outbox',
      query: { company_id: q.nonEmpty, offset: required(q.int()), limit: LIMIT },
      handle(ws, { query }) {
        const companyId = query.get('company_id')
        const offset = Number(query.get('offset'))
        const limit = Number(query.get('limit'))
        const rows = sentMessages(mailOf(ws)).filter((m) => !companyId || m.lead_id === companyId)
        return ok({ outbox: rows.slice(offset, offset + limit).map(outboxRow), total: rows.length, limit, offset })
      },
    },
    {
      method: 'GET',
      path: '/api/v1/mail/replies',
      query: { company_id: q.nonEmpty, limit: LIMIT },
      handle(ws, { query }) {
        const companyId = query.get('company_id')
        const limit = Number(query.get('limit'))
        const replies = mailOf(ws)
          .state.replies.filter((r) => !companyId || r.company_id === companyId)
          .sort((a, b) => Date.parse(b.received_at ?? 0) - Date.parse(a.received_at ?? 0))
        return ok({ replies: replies.slice(0, limit), total: replies.length, limit })
      },
    },
    {
      method: 'POST',
      path: '/api/v1/mail/product-line-plan',
      body: b.object({ lead_ids: b.list(b.nonEmpty) }),
      handle: (ws, { json }) => ok(productLinePlan(ws, json.lead_ids)),
    },
    {
      method: 'PUT',
      path: '/api/v1/mail/task-product-lines',
      body: b.object({ task_ids: b.list(b.nonEmpty, { min: 1 }), product_line_id: b.nonEmpty }),
      handle(ws, { json }) {
        const line = lineById.get(json.product_line_id)
        if (!line) throw invalid(`unknown product line ${json.product_line_id}`, 'product_line_id')
        for (const id of json.task_ids) mailOf(ws).state.taskProductLines.set(id, line.id)
        return ok({ task_ids: json.task_ids, product_line_id: line.id, product_line_name: line.name })
      },
    },
    {
      method: 'POST',
      path: '/api/v1/mail/preview',
      // The two allowances only when on (never as false); the overrides and the reuse token when given.
      body: b.object({
        lead_ids: b.list(b.nonEmpty, { min: 1 }),
        sequence_id: b.nonEmpty,
        product_line_by_task_id: optional(b.map(b.nonEmpty)),
        reuse_from_token: optional(b.nonEmpty),
        allow_recontact: optional(b.on),
        allow_role_address: optional(b.on),
      }),
      handle: (ws, { json }) => ok(startPreview(ws, json)),
    },
    {
      method: 'GET',
      path: '/api/v1/mail/preview/:token',
      handle: (ws, { params }) => ok(previewState(ws, params.token)),
    },
    {
      method: 'PATCH',
      path: '/api/v1/mail/preview/:token/messages',
      body: b.object({
        payload_revision: b.int(),
        overrides: b.list(
          b.object({ lead_id: b.nonEmpty, step: b.int({ min: 1 }), subject: optional(b.text), body: optional(b.text) }),
        ),
      }),
      handle: (ws, { params, json }) => ok(savePreviewEdits(ws, params.token, json)),
    },
    {
      method: 'POST',
      path: '/api/v1/mail/enroll',
      body: b.object({ preview_token: b.nonEmpty, payload_revision: b.int() }),
      handle: (ws, { json }) => enrollRoute(ws, json),
    },
  ],
  control: {
    /** What the fake would have sent: one record per enrolment, the first messages as frozen. */
    'GET mail/enrolments': (ws) => mailOf(ws).state.enrolments,
    /** The preview requests as the page sent them, in order. */
    'GET mail/previews': (ws) => [...mailOf(ws).state.previews.values()].map((p) => ({ token: p.token, ...p.request })),
    /** Lets every held enrolment act and answer. */
    'POST mail/release': (ws) => {
      const held = mailOf(ws).state.heldEnrolments.splice(0)
      for (const release of held) release()
      return { released: held.length }
    },
    /**
     * Changes the mail settings: previewReads, llmConfigured, dailyCap, warmupCap, complianceWarnings,
     * failNextPreview, holdNextEnrol.
     */
    'POST mail': (ws, json) => {
      const { settings } = mailOf(ws).state
      for (const key of Object.keys(settings)) if (json[key] !== undefined) settings[key] = json[key]
      return settings
    },
  },
}
