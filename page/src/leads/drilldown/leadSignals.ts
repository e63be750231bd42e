// Procurement signals, company events and the mail touch state of a lead, as the drill-down shows them.
import type { CompanyEvent, ProcurementSignal } from '../leadDetail'

const DAY_MS = 86_400_000
export const SIGNAL_MAX_AGE_DAYS = 1_095

export const SIGNAL_TYPE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  order_contract: '订单/中标',
  expansion: '扩产',
  funding: '融资',
  hiring: '招聘',
  procurement_notice: '采购公告',
  partnership: '合作',
  product: '产品',
  acquisition: '收购',
})

export function signalTypeLabel(type: string): string {
  return Object.hasOwn(SIGNAL_TYPE_LABELS, type) ? (SIGNAL_TYPE_LABELS[type] ?? type) : type
}

const PHRASE_AGES: Readonly<Record<string, number>> = Object.freeze({
  yesterday: 1,
  today: 0,
  'last week': 7,
  'last month': 30,
  'last year': 365,
  recently: 14,
  recent: 14,
  'this week': 3,
  'this month': 14,
  'a few days ago': 3,
  'a week ago': 7,
  'a month ago': 30,
})

const UNIT_DAYS: Readonly<Record<string, number>> = Object.freeze({ day: 1, week: 7, month: 30, year: 365 })

export interface SignalDate {
  keep: boolean
  /** Days old, or null when unknown (undated and unparsable dates sort last). */
  age: number | null
  display: string
}

const pad = (n: number) => String(n).padStart(2, '0')

export function signalDate(text: string, now: number): SignalDate {
  const d = text.trim()
  if (d === '') return { keep: true, age: null, display: '' }
  const digits = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?$/.exec(d)
  if (digits) {
    const date = new Date(Number(digits[1]), Number(digits[2] ?? '1') - 1, Number(digits[3] ?? '1'))
    const age = (now - date.getTime()) / DAY_MS
    return { keep: age <= SIGNAL_MAX_AGE_DAYS, age, display: d }
  }
  const relative = /^(\d+)\s*(day|week|month|year)s?\s+ago$/i.exec(d)
  if (relative) {
    const age = Number(relative[1]) * (UNIT_DAYS[(relative[2] ?? '').toLowerCase()] ?? 1)
    return { keep: age <= SIGNAL_MAX_AGE_DAYS, age, display: d }
  }
  const phrase = PHRASE_AGES[d.toLowerCase()]
  if (phrase !== undefined) return { keep: true, age: phrase, display: d }
  const parsed = Date.parse(d)
  if (Number.isNaN(parsed)) return { keep: true, age: null, display: d }
  const date = new Date(parsed)
  const utc =
    date.getUTCHours() === 0 &&
    date.getUTCMinutes() === 0 &&
    date.getUTCSeconds() === 0 &&
    date.getUTCMilliseconds() === 0
  const year = utc ? date.getUTCFullYear() : date.getFullYear()
  const month = pad((utc ? date.getUTCMonth() : date.getMonth()) + 1)
  const day = pad(utc ? date.getUTCDate() : date.getDate())
  const age = (now - parsed) / DAY_MS
  const hasDay = /(?:^|[^\d])\d{1,2}(?:st|nd|rd|th)?(?![\d])/i.test(d)
  return { keep: age <= SIGNAL_MAX_AGE_DAYS, age, display: hasDay ? `${year}-${month}-${day}` : `${year}-${month}` }
}

/** A field as text: empty text counts as missing, numbers become text. */
function textField(value: unknown): string | null {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return typeof value === 'string' && value !== '' ? value : null
}

export interface ShownSignal {
  date: string
  title: string
  url: string | null
  snippet: string | null
  typeLabel: string
  age: number | null
}

/** Order and contract signals that are recent enough, youngest first, undated last. */
export function procurementSignals(signals: readonly ProcurementSignal[], now: number): ShownSignal[] {
  const shown: ShownSignal[] = []
  for (const signal of signals) {
    const type = textField(signal.type)
    if (type !== 'order_contract') continue
    const title = textField(signal.title_zh) ?? textField(signal.title) ?? type
    const date = signalDate(textField(signal.date) ?? '', now)
    if (!date.keep) continue
    shown.push({
      date: date.display,
      title,
      url: textField(signal.url),
      snippet: textField(signal.snippet),
      typeLabel: signalTypeLabel(type),
      age: date.age,
    })
  }
  return shown
    .map((signal, index) => ({ signal, index }))
    .sort((a, b) => {
      if (a.signal.age === null || b.signal.age === null) {
        return a.signal.age === b.signal.age ? a.index - b.index : a.signal.age === null ? 1 : -1
      }
      return a.signal.age - b.signal.age || a.index - b.index
    })
    .map(({ signal }) => signal)
}

export interface ShownEvent {
  summary: string
  detail: string | null
  url: string | null
  typeLabel: string
}

export function companyEvents(events: readonly CompanyEvent[]): ShownEvent[] {
  return events.flatMap((event) => {
    const fallback = event.description || event.title
    const summary =
      event.summary_zh || event.summary || (fallback ? (event.date ? `${event.date} ${fallback}` : fallback) : '')
    if (!summary) return []
    return [
      {
        summary,
        detail: event.snippet || event.description || null,
        url: event.source_url || null,
        typeLabel: event.type ? signalTypeLabel(event.type) : '',
      },
    ]
  })
}

// ---- Mail touch ----

export function touchState(detail: {
  mail_status: string
  mail_sent_at: string | null
  mail_replied_at: string | null
}): string {
  if (detail.mail_replied_at) return 'replied'
  if (detail.mail_sent_at) return 'sent'
  return detail.mail_status
}

const TOUCH_LABELS: Readonly<Record<string, string>> = Object.freeze({
  replied: '已回复',
  sent: '已发送',
  suppressed: '已抑制',
  invalid_mx: '邮箱不可达',
  none: '未触达',
  pending: '未触达',
})

export function touchLabel(state: string): string {
  return Object.hasOwn(TOUCH_LABELS, state) ? (TOUCH_LABELS[state] ?? state) : state
}
