// Outreach mail templates as the program answers them, and the checks of the template editor.
import { z } from '../../platform/zodSetup'
import { sequenceTitle, templateDisplayName } from '../../mail/mailVocabulary'
import { humanizeCliError, readableCliError } from '../cliErrors'

// Lenient: keys not named are ignored, but a named key of another type invalidates the answer.
const text = z.string()
const Source = z.enum(['builtin', 'user_override', 'user'])
export type TemplateSource = z.infer<typeof Source>
const trueOrFalse = z.unknown().transform((v) => v === true)

export const TemplateSummarySchema = z.object({
  name: text,
  display_name: text.optional(),
  source: Source,
  used_by: z.array(text),
  overrides_builtin: trueOrFalse,
  broken: trueOrFalse,
  error: z.unknown().transform((v) => (typeof v === 'string' ? v : null)),
})
export type TemplateSummary = z.infer<typeof TemplateSummarySchema>
export const TemplateListSchema = z.object({ templates: z.array(TemplateSummarySchema) })

export const TemplateDetailSchema = z.object({
  name: text,
  source: Source,
  overrides_builtin: trueOrFalse,
  subject: text,
  body: text,
  footer: text,
  language: z.literal('en'),
  placeholders: z.array(text),
})
export type TemplateDetail = z.infer<typeof TemplateDetailSchema>

export const TemplatePreviewSchema = z.object({
  name: text,
  subject: text,
  editable_body: text,
  footer: text,
  language: z.literal('en'),
  product_line_id: text,
  product_line_name: text,
  compliance_warnings: z.array(text),
})
export type TemplatePreview = z.infer<typeof TemplatePreviewSchema>

export const TemplateVariablesSchema = z.object({
  variables: z.array(z.object({ name: text, description: text })),
})
export type TemplateVariable = z.infer<typeof TemplateVariablesSchema>['variables'][number]

export const TEMPLATE_SOURCE_LABELS: Record<TemplateSource, string> = {
  builtin: '内置',
  user_override: '覆盖内置',
  user: '自定义',
}

export const TEMPLATE_ERROR_FALLBACK = '模板操作失败，请检查模板配置后重试。'

/** The error text of template commands, with template keys and sequence ids in their display names. */
export function humanizeTemplateError(text: string, fallback: string): string {
  const humanized = humanizeCliError(readableCliError(text), fallback)
  if (/未知模板|unknown template/i.test(humanized)) {
    return '所选模板不存在或已移除，请返回跟进计划重新选择后重试。'
  }
  const wordPattern = /(?<![A-Za-z0-9-])[A-Za-z0-9][A-Za-z0-9-]*(?![A-Za-z0-9-])/g
  return humanized.replace(wordPattern, (w) => templateDisplayName(w)).replace(wordPattern, (w) => sequenceTitle(w))
}

export type EditMode = 'basic' | 'advanced'
export const SUBJECT_MAX = 120
export const SUBJECT_MAX_WORDS = 4
export const BODY_MAX = 5000

/** Reading left to right, "{" minus "}" never drops below zero and ends at zero. */
export function bracesBalanced(value: string): boolean {
  let depth = 0
  for (const ch of value) {
    if (ch === '{') depth += 1
    else if (ch === '}' && --depth < 0) return false
  }
  return depth === 0
}

export function validateTemplateText(subject: string, body: string, mode: EditMode): string[] {
  const issues: string[] = []
  const trimmedSubject = subject.trim()
  if (trimmedSubject === '') issues.push('subject 不能为空。')
  if (body.trim() === '') issues.push('正文不能为空。')
  if ([...subject].length > SUBJECT_MAX) issues.push(`subject 超过 ${SUBJECT_MAX} 字符。`)
  const wordCount = trimmedSubject === '' ? 0 : trimmedSubject.split(/\s+/).length
  if (wordCount > SUBJECT_MAX_WORDS) issues.push(`subject 需为 1–4 个词（当前 ${wordCount}）。`)
  if ([...body].length > BODY_MAX) issues.push(`正文超过 ${BODY_MAX} 字符。`)
  for (const [label, value] of [
    ['subject', subject],
    ['正文', body],
  ] as const) {
    if (value.trim() === '') continue
    if (mode === 'basic' && value.includes('{')) {
      issues.push(`${label} 含 { } ——基础模式只支持纯文本与变量；spintax 请切到高级模式。`)
    } else if (mode === 'advanced' && !bracesBalanced(value)) {
      issues.push(`${label} 的 spintax 括号不配对（{ 与 } 数量不一致）。`)
    }
  }
  return issues
}

/** Inserts "$name" at the caret (clamped to the body); answers the new body and the caret after it. */
export function insertVariable(body: string, name: string, caret: number | null): { body: string; caret: number } {
  const at = Math.max(0, Math.min(caret ?? body.length, body.length))
  const token = `$${name}`
  return { body: body.slice(0, at) + token + body.slice(at), caret: at + token.length }
}

/** The read-only footer without its "---" separator lines. */
export function footerText(footer: string): string {
  return footer
    .split('\n')
    .filter((line) => line.trim() !== '---')
    .join('\n')
    .trim()
}
