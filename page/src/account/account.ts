// The account records of the data service, their two loaders, and how their failures and fields read.
import { z } from '../platform/zodSetup'
import { useDataService } from '../platform/dataService'
import { DataViewError, type DataViewErrorKind } from '../platform/dataViewError'
import { buildQuery } from '../shared/percentEncode'
import { formatTimestamp } from '../shared/format/dates'
import { formatAmount } from '../shared/format/numbers'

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

// ---- Labels ----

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

/**
 * One consumption item as the account dialog lists it: the feature's label, the object, and a line
 * of time and price version, each "—" when the record holds none.
 */
export function consumptionRow(item: ConsumptionItem): ConsumptionRow {
  const at = item.at ? formatTimestamp(item.at) : '—'
  const version = item.price_version === null ? '—' : String(item.price_version)
  return {
    title: featureLabel(item.feature),
    object: item.object || null,
    details: `${at} · v${version}`,
    credits: `-${formatAmount(item.credits)} credits`,
  }
}

export interface ConsumptionRow {
  title: string
  /** Null when the item names none: the dialog shows "—" without a tooltip. */
  object: string | null
  /** Time and price version joined by " · v". */
  details: string
  credits: string
}
