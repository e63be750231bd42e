import { z } from '../platform/zodSetup'
import { useDataService } from '../platform/dataService'
import { DataViewError, type DataViewErrorKind } from '../platform/dataViewError'
import { buildQuery } from '../shared/percentEncode'

// ---- Records ----

// Loose: keys the gate does not read still travel with the snapshot.
export const AccountInfo = z.looseObject({
  tenant_id: z.string(),
  email: z.string(),
  name: z.string(),
  status: z.string(),
  balance: z.number(),
  currency: z.string(),
  membership_expires_at: z.string().nullable(),
  usable: z.boolean(),
})
export type AccountInfo = z.infer<typeof AccountInfo>

export const ConsumptionItem = z.object({
  at: z.string().nullable(),
  feature: z.string().nullable(),
  variant: z.string(),
  object: z.string().nullable(),
  price_version: z.number().nullable(),
  credits: z.number(),
})
export type ConsumptionItem = z.infer<typeof ConsumptionItem>

export const ConsumptionPage = z.object({
  tenant_id: z.string(),
  limit: z.number(),
  items: z.array(ConsumptionItem),
})
export type ConsumptionPage = z.infer<typeof ConsumptionPage>

// ---- Loaders ----

export type AccountErrorCode = DataViewErrorKind | 'output-unparseable' | 'unknown'

export type LoaderResult<T> = { ok: true; data: T } | { ok: false; error: AccountErrorCode; detail: string }

export type AccountLoader = () => Promise<LoaderResult<AccountInfo>>
export type ConsumptionLoader = () => Promise<LoaderResult<ConsumptionPage>>

export const ACCOUNT_PATH = '/api/v1/account/balance'
export const CONSUMPTION_LIMIT = 50
export const CONSUMPTION_PATH = `/api/v1/account/consumption?${buildQuery({ limit: CONSUMPTION_LIMIT })}`

async function load<T>(path: string, schema: z.ZodType<T>, answerName: string): Promise<LoaderResult<T>> {
  let answer: unknown
  try {
    answer = await useDataService().getData(path)
  } catch (error) {
    if (error instanceof DataViewError) {
      // Only these kinds carry a detail worth showing; the others have fixed texts.
      const detail = error.kind === 'auth' || error.kind === 'upstream' ? error.detail : ''
      return { ok: false, error: error.kind, detail }
    }
    console.error(`${answerName}请求失败:`, error)
    return { ok: false, error: 'unknown', detail: '' }
  }
  const parsed = schema.safeParse(answer)
  if (!parsed.success) {
    console.error(`${answerName}数据结构不匹配: ${parsed.error.message}`)
    return { ok: false, error: 'output-unparseable', detail: '' }
  }
  return { ok: true, data: parsed.data }
}

export const loadAccount: AccountLoader = () => load(ACCOUNT_PATH, AccountInfo, '账户信息')

export const loadConsumption: ConsumptionLoader = () => load(CONSUMPTION_PATH, ConsumptionPage, '消耗明细')

// ---- Error presentation ----

export interface ErrorPresentation {
  title: string
  detail: string
}

export const ACCOUNT_ERROR_TEXTS: Readonly<Record<AccountErrorCode, ErrorPresentation>> = Object.freeze({
  unreachable: { title: '数据服务不可达', detail: '无法连接数据处理服务，请检查网络后重试' },
  auth: { title: '数据服务认证失败', detail: '登录状态已失效，请重新登录后重试' },
  upstream: { title: '数据服务不可达', detail: '数据处理服务暂时不可用，请稍后重试' },
  'not-found': {
    title: '接口不可用',
    detail: '主控机上的 quon 服务版本过旧（缺少账户接口）：请在那台机器上重启或升级 quon 服务后重试',
  },
  'output-unparseable': { title: '数据解析失败', detail: '返回数据格式异常，命令行与应用版本可能不匹配' },
  unknown: { title: '查询失败', detail: '发生未知错误，请稍后重试' },
})

export function presentAccountError(code: AccountErrorCode, detail: string): ErrorPresentation {
  const texts = ACCOUNT_ERROR_TEXTS[code] ?? ACCOUNT_ERROR_TEXTS.unknown
  return { title: texts.title, detail: detail || texts.detail }
}

// ---- Membership reminder ----

export type ReminderKind = 'none' | 'expiring' | 'grace' | 'locked'

export const REMINDER_STORAGE_KEY = 'membership-reminder-last-shown'
const DAY_MS = 86_400_000
const EXPIRING_WINDOW_MS = 15 * DAY_MS

function toTime(value: Date | number): number {
  return typeof value === 'number' ? value : value.getTime()
}

export function membershipReminder(
  expiresAt: string | null,
  usable: boolean,
  now: Date | number = Date.now(),
): ReminderKind {
  if (!expiresAt) return 'none'
  const expiry = Date.parse(expiresAt)
  if (Number.isNaN(expiry)) return 'none'
  if (!usable) return 'locked'
  const at = toTime(now)
  if (at < expiry - EXPIRING_WINDOW_MS) return 'none'
  return at < expiry ? 'expiring' : 'grace'
}

export function daysUntil(expiresAt: string, now: Date | number = Date.now()): number {
  return Math.max(0, Math.ceil((Date.parse(expiresAt) - toTime(now)) / DAY_MS))
}

export function reminderText(kind: ReminderKind, expiresAt: string | null, now: Date | number = Date.now()): string {
  switch (kind) {
    case 'locked':
      return '会员已过期：余额暂不可用（数据与余额保留），请联系商务续费。'
    case 'expiring':
      return `会员将于 ${expiresAt ? daysUntil(expiresAt, now) : 0} 天后到期，请及时续费以免影响使用。`
    case 'grace':
      return '会员已到期，宽限中，请及时续费。'
    default:
      return ''
  }
}

type DayStorage = Pick<Storage, 'getItem' | 'setItem'>

function defaultStorage(): DayStorage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

/**
 * Whether the reminder is due now. The expiring one shows at most once a local day, so this
 * records today when it says yes; a storage that fails only costs an extra showing.
 */
export function shouldShowReminder(
  kind: ReminderKind,
  now: Date | number = Date.now(),
  storage: DayStorage | null = defaultStorage(),
): boolean {
  if (kind === 'grace' || kind === 'locked') return true
  if (kind !== 'expiring') return false
  const today = localDay(new Date(toTime(now)))
  let last: string | null = null
  try {
    last = storage?.getItem(REMINDER_STORAGE_KEY) ?? null
  } catch {
    // Unreadable: treat as not shown today.
  }
  if (last === today) return false
  try {
    storage?.setItem(REMINDER_STORAGE_KEY, today)
  } catch {
    // Ignored: the reminder still shows.
  }
  return true
}

// ---- Labels and formatting ----

function pad2(value: number): string {
  return String(value).padStart(2, '0')
}

export function localDay(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
}

export function formatTimeOfDay(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
}

/** Local date and time of day; a text that is no time shows as it came. */
export function formatTimestamp(value: string): string {
  const time = Date.parse(value)
  if (Number.isNaN(time)) return value
  const date = new Date(time)
  return `${localDay(date)} ${formatTimeOfDay(date)}`
}

export function formatDate(value: string): string {
  const time = Date.parse(value)
  return Number.isNaN(time) ? value : localDay(new Date(time))
}

const amountFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 })

/**
 * At most two decimals, cut rather than rounded: a balance must never show more than is there.
 * The cut works on the shortest decimal text of the number, so 0.29 stays 0.29 despite its binary form.
 */
export function formatAmount(value: number): string {
  if (!Number.isFinite(value)) return amountFormat.format(value)
  const magnitude = Math.abs(value)
  let cut: number
  if (magnitude < 0.01) cut = 0
  else if (magnitude >= 1e21) cut = magnitude
  else {
    const [whole, fraction = ''] = String(magnitude).split('.')
    cut = Number(`${whole}.${fraction.slice(0, 2) || '0'}`)
  }
  return amountFormat.format(value < 0 && cut !== 0 ? -cut : cut)
}

export function accountStatusLabel(status: string): string {
  if (status === 'active') return '正常'
  if (status === 'suspended') return '已停用'
  return status
}

const FEATURE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  discover: '拓客',
  enrich: '挖掘',
  profiling: '背调',
  outreach: '开发信',
})

export function featureLabel(feature: string | null): string {
  if (!feature) return '—'
  return Object.hasOwn(FEATURE_LABELS, feature) ? (FEATURE_LABELS[feature] as string) : feature
}
