// The machine's business profile: what the program answers, the form the panel edits, its checks
// and the payload it saves. Other views read the profile through `readBusinessProfile`.
import { z } from '../../platform/zodSetup'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import type { BusinessInfoPayload } from '../../platform/records'
import { runFailureText } from '../cliCommand'
import { parseCliErrorEnvelope, type CliErrorEnvelope } from '../cliErrors'
import { randomUuid } from './uuid'

const text = z.string()
const uuidText = z.string().regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i)

const ProductLineAnswerSchema = z.strictObject({
  product_line_id: uuidText,
  name: text,
  models: z.array(text),
  hs_code: text,
})

/** `config get business --json`, read strictly. */
export const BusinessProfileAnswerSchema = z.strictObject({
  company_name_zh: text,
  company_name_en: text,
  brand_short: text,
  business_description: text,
  advantages: z.array(text),
  product_lines: z.array(ProductLineAnswerSchema),
  target_regions: z.array(text),
  target_customer_types: z.array(text),
})

/** `config get business-legacy --json`: the older format, shown for migration. */
export const LegacyBusinessInfoSchema = z.strictObject({
  company_name: text,
  brand_short: text,
  business_description: text,
  advantages: z.array(text),
  product_lines: z.array(ProductLineAnswerSchema),
  target_regions: z.array(text),
  target_customer_types: z.array(text),
  legacy: z.literal(true),
})
export type LegacyBusinessInfo = z.infer<typeof LegacyBusinessInfoSchema>

export const RegionChoicesSchema = z.array(text)
export const CustomerTypeChoicesSchema = z
  .array(z.strictObject({ value: text, label: text, group: z.enum(['buyer', 'seller', 'other']) }))
  .min(1)
export type CustomerTypeChoice = z.infer<typeof CustomerTypeChoicesSchema>[number]
export type CustomerTypeGroup = CustomerTypeChoice['group']

export interface ProductLineForm {
  productLineId: string
  name: string
  models: string[]
  hsCode: string
}

export interface BusinessForm {
  companyNameZh: string
  companyNameEn: string
  brandShort: string
  businessDescription: string
  advantages: string[]
  productLines: ProductLineForm[]
  targetRegions: string[]
  targetCustomerTypes: string[]
}

export function emptyBusinessForm(): BusinessForm {
  return {
    companyNameZh: '',
    companyNameEn: '',
    brandShort: '',
    businessDescription: '',
    advantages: [],
    productLines: [],
    targetRegions: [],
    targetCustomerTypes: ['distributor', 'importer'],
  }
}

type ProductLineAnswer = z.infer<typeof ProductLineAnswerSchema>

const lineForm = (line: ProductLineAnswer): ProductLineForm => ({
  productLineId: line.product_line_id,
  name: line.name,
  models: [...line.models],
  hsCode: line.hs_code,
})

export function formFromPayload(payload: BusinessInfoPayload): BusinessForm {
  return {
    companyNameZh: payload.company_name_zh,
    companyNameEn: payload.company_name_en,
    brandShort: payload.brand_short,
    businessDescription: payload.business_description,
    advantages: [...payload.advantages],
    productLines: payload.product_lines.map(lineForm),
    targetRegions: [...payload.target_regions],
    targetCustomerTypes: [...payload.target_customer_types],
  }
}

export function formFromLegacy(legacy: LegacyBusinessInfo): BusinessForm {
  return {
    companyNameZh: legacy.company_name,
    companyNameEn: '',
    brandShort: legacy.brand_short,
    businessDescription: legacy.business_description,
    advantages: [...legacy.advantages],
    productLines: legacy.product_lines.map(lineForm),
    targetRegions: [...legacy.target_regions],
    targetCustomerTypes: [...legacy.target_customer_types],
  }
}

export function isBlankProductLine(line: ProductLineForm): boolean {
  return line.name.trim() === '' && line.hsCode.trim() === '' && !line.models.some((m) => m.trim() !== '')
}

// Latin letters with everything that is not a letter of another script.
const latinOnly = /^[\p{Script=Latin}\p{M}\p{N}\p{P}\p{Z}\p{S}]*$/u

/** What still keeps the form from being saved, in the order the panel lists it. */
export function validateBusinessForm(form: BusinessForm): string[] {
  const issues: string[] = []
  const nameEn = form.companyNameEn.trim()
  if (nameEn === '') issues.push('英文公司全称不能为空')
  else if (!latinOnly.test(form.companyNameEn)) issues.push('英文公司全称只能包含 Latin 字母、数字、空白和标点')
  if (form.businessDescription.trim() === '') issues.push('主营业务不能为空')
  if (form.targetCustomerTypes.length === 0) issues.push('至少选择一种目标客户类型')
  form.productLines.forEach((line, index) => {
    if (!isBlankProductLine(line) && line.name.trim() === '') issues.push(`产品线第 ${index + 1} 行缺少产品名`)
  })
  return issues
}

const trimmedValues = (values: readonly string[]) => values.map((v) => v.trim()).filter((v) => v !== '')

export function payloadFromForm(form: BusinessForm): BusinessInfoPayload {
  return {
    company_name_zh: form.companyNameZh.trim(),
    company_name_en: form.companyNameEn.trim(),
    brand_short: form.brandShort.trim(),
    business_description: form.businessDescription.trim(),
    advantages: trimmedValues(form.advantages),
    product_lines: form.productLines
      .filter((line) => !isBlankProductLine(line))
      .map((line) => ({
        product_line_id: line.productLineId,
        name: line.name.trim(),
        models: trimmedValues(line.models),
        hs_code: line.hsCode.trim(),
      })),
    target_regions: trimmedValues(form.targetRegions),
    target_customer_types: trimmedValues(form.targetCustomerTypes),
  }
}

/** `service_provider` → "Service provider". */
export function englishLabel(value: string): string {
  const spaced = value.trim().replace(/_/g, ' ').replace(/\s+/g, ' ')
  return spaced === '' ? '' : spaced[0]!.toUpperCase() + spaced.slice(1)
}

export interface CustomerTypeOption {
  value: string
  label: string
  group: CustomerTypeGroup
  legacy: boolean
  englishLabel: string
}

/** Values the profile holds but the choices no longer offer come first, so they can be unticked. */
export function customerTypeOptions(
  choices: readonly CustomerTypeChoice[],
  existing: readonly string[],
): CustomerTypeOption[] {
  const offered = new Set(choices.map((c) => c.value))
  const legacy = [...new Set(existing)]
    .filter((v) => !offered.has(v))
    .map((value) => ({ value, label: value, group: 'other' as const, legacy: true, englishLabel: englishLabel(value) }))
  return [...legacy, ...choices.map((c) => ({ ...c, legacy: false, englishLabel: englishLabel(c.value) }))]
}

export function customerTypeOptionText(option: CustomerTypeOption): string {
  return option.label + (option.englishLabel ? `（${option.englishLabel}）` : '') + (option.legacy ? '（既有值）' : '')
}

export const CUSTOMER_TYPE_GROUPS: { id: CustomerTypeGroup; label: string }[] = [
  { id: 'buyer', label: '买方 / 渠道' },
  { id: 'seller', label: '卖方 / 同行' },
  { id: 'other', label: '其他' },
]

export const CUSTOMER_TYPE_HINTS: Record<string, string> = {
  competitor: '竞争对手：用于识别同行，不是潜在采购客户。',
  supplier: '供应商：上游供货方，通常不是本次拓客的买方。',
  service_provider: '服务提供商：提供配套服务，不是产品采购方。',
}

export interface RegionOption {
  value: string
  legacy: boolean
}

export function regionOptions(choices: readonly string[], existing: readonly string[]): RegionOption[] {
  const offered = new Set(choices)
  const legacy = [...new Set(existing)].filter((v) => !offered.has(v)).map((value) => ({ value, legacy: true }))
  return [...legacy, ...choices.map((value) => ({ value, legacy: false }))]
}

export const newProductLineId = randomUuid

export type BusinessProfileRead =
  | { status: 'ok'; payload: BusinessInfoPayload }
  /** The run failed: its error text or standard error, with the envelope when it held one. */
  | { status: 'failed'; text: string; envelope: CliErrorEnvelope | null }
  /** The run succeeded but its output is not a profile of this shape. */
  | { status: 'invalid' }
  | { status: 'thrown'; message: string }

/** Runs `config get business --json` and reads its answer strictly. */
export async function readBusinessProfile(): Promise<BusinessProfileRead> {
  let answer
  try {
    answer = await nativeCommands.spawnQuonConfigGetBusiness()
  } catch (error) {
    return { status: 'thrown', message: errorText(error) }
  }
  if (answer.status === 'error') {
    return { status: 'failed', text: answer.error, envelope: parseCliErrorEnvelope(answer.error) }
  }
  if (answer.data.exitCode !== 0 || answer.data.timedOut) {
    const text = runFailureText(answer.data)
    return { status: 'failed', text, envelope: parseCliErrorEnvelope(text) }
  }
  const parsed = BusinessProfileAnswerSchema.safeParse(parseJson(answer.data.stdout))
  return parsed.success ? { status: 'ok', payload: parsed.data } : { status: 'invalid' }
}

export function parseJson(stdout: string): unknown {
  try {
    return JSON.parse(stdout)
  } catch {
    return undefined
  }
}

export interface BusinessReadiness {
  productLines: { productLineId: string; name: string }[]
  /** The outreach prerequisites still missing, in display order. */
  missing: string[]
}

const LenientProductLinesSchema = z.array(z.object({ product_line_id: text, name: text }))

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === ''

/**
 * What mail needs of the profile, read leniently: null when the answer is not a JSON object.
 * A product-line list of another shape counts as no product lines.
 */
export function businessReadiness(stdout: string): BusinessReadiness | null {
  const json = parseJson(stdout)
  if (typeof json !== 'object' || json === null || Array.isArray(json)) return null
  const record = json as Record<string, unknown>
  const lines = LenientProductLinesSchema.safeParse(record.product_lines)
  const productLines = lines.success
    ? lines.data
        .filter((l) => l.product_line_id.trim() !== '' && l.name.trim() !== '')
        .map((l) => ({ productLineId: l.product_line_id, name: l.name }))
    : []
  const missing: string[] = []
  if (blank(record.company_name_en)) missing.push('公司名称')
  if (blank(record.business_description)) missing.push('主营业务')
  if (productLines.length === 0) missing.push('产品线')
  const types = record.target_customer_types
  if (!Array.isArray(types) || types.length === 0) missing.push('目标客户类型')
  return { productLines, missing }
}
