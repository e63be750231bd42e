// The language model as the program reports it, read strictly, and how the panel words it.
import { z } from '../platform/zodSetup'

const text = z.string()
const nullableText = z.string().nullable()

export const LlmOptionsSchema = z.strictObject({
  providers: z.array(text),
  plans: z.array(text),
  models: z.array(text).optional(),
})
export type LlmOptions = z.infer<typeof LlmOptionsSchema>

export const LlmSetReceiptSchema = z.strictObject({
  status: z.enum(['done', 'partial']),
  provider: text,
  plan: text,
  model: text,
  uploaded: z.boolean(),
})
export type LlmSetReceipt = z.infer<typeof LlmSetReceiptSchema>

export const LlmStatusReportSchema = z.strictObject({
  local: z.strictObject({
    configured: z.boolean(),
    api_key_masked: nullableText,
    base_url: nullableText,
    model: nullableText,
    provider: nullableText,
    plan: nullableText,
  }),
  platform: z.strictObject({
    state: z.enum(['configured', 'missing', 'unreachable', 'no_api_key']),
    detail: nullableText,
    provider: nullableText,
    plan: nullableText,
    model: nullableText,
    api_key_masked: nullableText,
  }),
  in_sync: z.boolean().nullable(),
  ok: z.boolean(),
})
export type LlmStatusReport = z.infer<typeof LlmStatusReportSchema>

/** JSON text read against a schema; null when it is not JSON or not of that shape. */
export function parseStdout<T>(schema: z.ZodType<T>, stdout: string): T | null {
  let json: unknown
  try {
    json = JSON.parse(stdout)
  } catch {
    return null
  }
  const parsed = schema.safeParse(json)
  return parsed.success ? parsed.data : null
}

export const PROVIDER_LABELS: Readonly<Record<string, string>> = {
  minimax: 'MiniMax',
  xiaomi: '小米 MiMo',
  deepseek: 'DeepSeek',
  glm: '智谱 GLM',
  kimi: 'Kimi',
}
export const PLAN_LABELS: Readonly<Record<string, string>> = {
  payg: '按量付费',
  token: 'Token 套餐',
  coding: 'Coding 会员',
}

export const providerLabel = (value: string) => PROVIDER_LABELS[value] ?? value
export const planLabel = (value: string) => PLAN_LABELS[value] ?? value

/** "provider / plan / model" with labels; a missing value shows as "—". */
export function modelTriple(provider: string | null, plan: string | null, model: string | null): string {
  return [provider === null ? '—' : providerLabel(provider), plan === null ? '—' : planLabel(plan), model ?? '—'].join(
    ' / ',
  )
}

export function localStatusLine(report: LlmStatusReport): string {
  const { local } = report
  return local.configured ? modelTriple(local.provider, local.plan, local.model) : '未配置（本机 .env 无 LLM_API_KEY）'
}

export function platformStatusLine(report: LlmStatusReport): string {
  const { platform } = report
  const detail = platform.detail?.trim() ?? ''
  switch (platform.state) {
    case 'configured':
      return `已配置 · ${modelTriple(platform.provider, platform.plan, platform.model)}`
    case 'unreachable':
      return detail === '' ? '状态未知（平台不可达）' : `状态未知（${detail}）`
    case 'missing':
      return '未配置（平台无记录）'
    case 'no_api_key':
      return detail === '' ? '无法探测（未配置账号密钥）' : `无法探测（${detail}）`
  }
}

export function syncStatusLine(report: LlmStatusReport): string {
  if (report.in_sync === null) return '未知（平台不可达或两侧未配置）'
  return report.in_sync ? '已同步' : '未同步'
}
