// The program's error texts hold file paths, command advice, field names and identifiers; the page
// rewrites them into texts a user can act on before showing them.
import { stripCliCommandHints } from './cliCommand'
import type { SettingsPanelId } from './panels'

/** What the program writes to standard error when a --json command fails. */
export interface CliErrorEnvelope {
  error_code: string
  error_source: string
  message?: string
}

const PROFILE_CONFLICT = '当前 Profile 配置不一致，请到 Profile 设置检查后重试。'
const INCOMPLETE_FIELDS = '业务画像数据不完整或包含无法识别的字段，请重新保存后再试。'

const profileConflict = /profile\s*归属冲突/i
const homeConflictEitherOrder = /KORVEL_HOME[^\n]*active_profile|active_profile[^\n]*KORVEL_HOME/i

const QUOTES = `"'\`“”‘’`
// A path starts at the text's start or after a blank or opening punctuation, which stays.
const absolutePath = new RegExp(
  `(^|[\\s（(：:=，。；、！？${QUOTES}])(?:/Users/|/home/|/tmp/|/private/|/var/|/opt/|[A-Za-z]:\\\\|~/)[^\\s，。；、）)！？${QUOTES}]*`,
  'g',
)

function normaliseBlanks(text: string): string {
  return text
    .replace(/[ \t]+/g, ' ')
    .replace(/([，。；、！？：:]) +/g, '$1')
    .trim()
}

export function humanizeCliError(text: string, fallback: string): string {
  const trimmed = text.trim()
  if (profileConflict.test(trimmed) || homeConflictEitherOrder.test(trimmed)) return PROFILE_CONFLICT
  let result = trimmed.replace(absolutePath, '$1')
  result = stripCliCommandHints(result)
  result = result
    .replace(/\bbusiness\.json\b/gi, '业务画像')
    .replace(/BusinessInfo/g, '业务画像')
    .replace(/\[not-found\]\s*/gi, '')
  result = normaliseBlanks(result)
  return result === '' ? fallback : result
}

/** A whole word: not preceded or followed by a letter, digit or underscore. */
function word(text: string): string {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  return `(?<![A-Za-z0-9_])${escaped}(?![A-Za-z0-9_])`
}

function words(table: [string[], string][]): [RegExp, string][] {
  return table.map(([names, replacement]) => [new RegExp(names.map(word).join('|'), 'gi'), replacement])
}

const advantageIndex = /(?<![A-Za-z0-9_])advantages(?::([A-Za-z0-9_]*)|\[([^\]]*)\])/gi

const fieldNames = words([
  [['brand_short'], '品牌名称'],
  [['business_description'], '主营业务描述'],
  [['company_name_zh'], '中文公司全称'],
  [['company_name_en'], '英文公司全称'],
  [['company_name'], '公司名称'],
  [['product_line_id'], '产品线'],
  [['product_lines', 'product_line'], '产品线'],
  [['models'], '型号'],
  [['hs_code'], 'HS 编码'],
  [['target_regions', 'target_region'], '目标区域'],
  [['target_customer_types', 'target_customer_type'], '目标客户类型'],
  [['target_language'], '目标语言'],
  [['entries'], '英文内容'],
])

const internalNames = words([
  [['IDENTITY.md', 'catalog.json', 'profile-adaptations.json'], '业务画像'],
  [
    [
      'source_sha256',
      'candidate_revision',
      'candidate_origin',
      'candidate_prompt_version',
      'confirmed_origin',
      'confirmed_prompt_version',
      'previous_confirmed_text',
      'review_text',
      'direct_text',
      'candidate_text',
      'confirmed_text',
      'field_key',
    ],
    '英文内容版本',
  ],
  [['business_missing', 'business_schema_legacy', 'business_schema_mismatch'], '业务画像'],
  [['llm_unconfigured', 'translation_failed', 'invalid_output'], '英文内容生成'],
])

const uuid = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi

export function humanizeBusinessError(text: string, fallback: string): string {
  let result = humanizeCliError(text, fallback).trim()
  // JSON is never shown to a user.
  if (/^[{[]/.test(result) || /"[^"\s]+"\s*:/.test(result)) return fallback
  if (/--data|BusinessInfo|(?:缺字段|多余字段|未知字段)[:：]/.test(result)) return INCOMPLETE_FIELDS

  result = result
    .replace(/product_line:[0-9a-f-]{8,}/gi, '产品线')
    .replace(/候选\s*revision(?![A-Za-z0-9_])/gi, '英文候选版本')
    .replace(/源\s*hash(?![A-Za-z0-9_])/gi, '内容校验信息')
    .replace(/(?<![A-Za-z0-9_])prompt\s*(?:版本|version(?![A-Za-z0-9_]))/gi, '英文内容版本')
    .replace(advantageIndex, (_match, colon: string | undefined, bracket: string | undefined) => {
      const raw = colon ?? bracket ?? ''
      const n = /^\d+$/.test(raw) ? Number(raw) : Number.NaN
      return Number.isSafeInteger(n) ? `竞争优势 ${n + 1}` : '竞争优势'
    })
    .replace(new RegExp(word('advantages'), 'gi'), '竞争优势')
    .replace(/(?<![A-Za-z0-9_])product_lines?(?:\[\d+\](?:\.[A-Za-z0-9_]+)?|\.[A-Za-z0-9_]+)/gi, '产品线')
  for (const [pattern, replacement] of [...fieldNames, ...internalNames]) result = result.replace(pattern, replacement)
  result = result.replace(uuid, '相关标识')
  return normaliseBlanks(result)
}

const BUSINESS_UNAVAILABLE = '业务画像配置不可用，请到业务画像设置中补全后重试。'

const readErrorRules: [RegExp[], string][] = [
  [
    [profileConflict, /KORVEL_HOME[^\n]*active_profile/i],
    '当前业务配置与运行环境不一致，请到 Profile 设置检查后重试。',
  ],
  [
    [
      /未找到业务画像原值文件/,
      /未找到[\s\S]*business\.json/i,
      /business\.json[\s\S]*(?:不存在|缺失)/i,
      /quon\s+onboard/i,
      /no such file/i,
    ],
    '没有找到业务画像，请先完成或重新保存业务画像。',
  ],
  [
    [
      /键集[\s\S]*不符/,
      /缺字段|多余字段|业务画像缺少|业务画像不完整|业务画像校验失败/,
      /^字段\s/m,
      /^产品线第\s*\d+\s*行[^\n]*(?:缺字段|含未知字段|须为对象)/m,
    ],
    '业务画像不完整或格式已过期，请重新保存后再试。',
  ],
  [
    [
      /格式不符合预期|版本可能不匹配|业务画像解析失败|业务画像须为 JSON 对象|无法读取|不可读|格式已过期/,
      /JSON[\s\S]*(?:解析|读取|格式)/,
    ],
    '业务画像格式已过期或无法读取，请重新保存后再试。',
  ],
]

/** For other views that could not read the business profile. */
export function describeBusinessReadError(text: string): string {
  const trimmed = text.trim()
  if (trimmed === '') return BUSINESS_UNAVAILABLE
  for (const [patterns, message] of readErrorRules) {
    if (patterns.some((p) => p.test(trimmed))) return message
  }
  return humanizeBusinessError(trimmed, BUSINESS_UNAVAILABLE)
}

/**
 * The envelope in a failed command's text, or null. With `strictMessage` a `message` that is not a
 * text makes the whole envelope invalid; otherwise it is just left out.
 */
export function parseCliErrorEnvelope(text: string, { strictMessage = false } = {}): CliErrorEnvelope | null {
  const trimmed = text.trim()
  if (!trimmed.startsWith('{')) return null
  let parsed: unknown
  try {
    parsed = JSON.parse(trimmed)
  } catch {
    return null
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null
  const record = parsed as Record<string, unknown>
  if (typeof record.error_code !== 'string' || typeof record.error_source !== 'string') return null
  const envelope: CliErrorEnvelope = { error_code: record.error_code, error_source: record.error_source }
  if (typeof record.message === 'string') envelope.message = record.message
  else if (strictMessage && 'message' in record) return null
  return envelope
}

/**
 * A failed --json command writes an envelope, which is no text for a user: its message, or nothing
 * (so the caller's fallback shows) when it has none. Any other text is returned as it is.
 */
export function readableCliError(text: string): string {
  const envelope = parseCliErrorEnvelope(text)
  return envelope === null ? text : (envelope.message ?? '')
}

/** The settings panel where the user can repair what the envelope reports. */
export function panelForCliError(envelope: CliErrorEnvelope | null): SettingsPanelId {
  switch (envelope?.error_code) {
    case 'llm_unconfigured':
    case 'translation_failed':
    case 'invalid_output':
      return 'llm'
    case 'language_violation':
      if (envelope.error_source === 'template') return 'templates'
      return envelope.error_source === 'sender_identity' ? 'credentials' : 'business'
    case 'render_changed':
    case 'unsupported_target_language':
    case 'invalid_template':
      return 'templates'
    case 'profile_resolution_conflict':
    case 'profile_unavailable':
      return 'profile'
    default:
      return 'business'
  }
}
