import { describe, expect, it } from 'vitest'
import {
  TemplateListSchema,
  bracesBalanced,
  footerText,
  humanizeTemplateError,
  insertVariable,
  validateTemplateText,
} from '../../../src/settings/templates/templates'

describe('validateTemplateText', () => {
  it.each([
    ['plain text with variables', 'Hello $company', 'Hi $first_name', 'basic', []],
    ['empty fields', ' ', '\n', 'basic', ['subject 不能为空。', '正文不能为空。']],
    ['five words', 'one two three four five', 'body', 'basic', ['subject 需为 1–4 个词（当前 5）。']],
    ['a long subject', 'x'.repeat(121), 'body', 'basic', ['subject 超过 120 字符。']],
    ['a long body', 'Hi', 'x'.repeat(5001), 'basic', ['正文超过 5000 字符。']],
    [
      'braces in basic mode',
      'Hi',
      'Dear {Sir|Madam}',
      'basic',
      ['正文 含 { } ——基础模式只支持纯文本与变量；spintax 请切到高级模式。'],
    ],
    ['balanced spintax in advanced mode', '{Hi|Hello}', 'Dear {Sir|Madam}', 'advanced', []],
    ['braces the wrong way round', 'Hi', '}{', 'advanced', ['正文 的 spintax 括号不配对（{ 与 } 数量不一致）。']],
  ] as const)('%s', (_name, subject, body, mode, issues) => {
    expect(validateTemplateText(subject, body, mode)).toEqual(issues)
  })

  it.each([
    ['{a|{b|c}}', true],
    ['}{', false],
    ['{{a}', false],
    ['', true],
  ])('braces in %j are balanced: %s', (text, balanced) => {
    expect(bracesBalanced(text)).toBe(balanced)
  })
})

describe('insertVariable', () => {
  it.each([
    ['at the caret', 'Hi !', 3, { body: 'Hi $company!', caret: 11 }],
    ['at the end without a caret', 'Hi ', null, { body: 'Hi $company', caret: 11 }],
    ['a caret past the end is clamped', 'Hi', 40, { body: 'Hi$company', caret: 10 }],
  ])('%s', (_name, body, caret, expected) => {
    expect(insertVariable(body, 'company', caret)).toEqual(expected)
  })
})

describe('template names in texts', () => {
  it.each([
    ['a built-in key', '模板 b2b-intro 含非英文字符', '模板 首次联系 含非英文字符'],
    ['a sequence id', 'standard-4step 引用了该模板', '标准节奏 引用了该模板'],
    ['an unknown template', '未知模板：trade-show', '所选模板不存在或已移除，请返回跟进计划重新选择后重试。'],
    ['English wording', 'Unknown Template "x"', '所选模板不存在或已移除，请返回跟进计划重新选择后重试。'],
    ['a key inside a longer word stays', 'xb2b-intro', 'xb2b-intro'],
  ])('%s', (_name, text, expected) => {
    expect(humanizeTemplateError(text, 'fallback')).toBe(expected)
  })
})

describe('the template list answer', () => {
  it('reads flags leniently but refuses a named key of another type', () => {
    const row = {
      name: 'b2b-intro',
      source: 'builtin',
      used_by: [],
      overrides_builtin: 'yes',
      broken: 1,
      error: 5,
      x: 1,
    }
    expect(TemplateListSchema.parse({ templates: [row] }).templates[0]).toMatchObject({
      overrides_builtin: false,
      broken: false,
      error: null,
    })
    expect(TemplateListSchema.safeParse({ templates: [{ ...row, display_name: null }] }).success).toBe(false)
    expect(TemplateListSchema.safeParse({ templates: [{ ...row, source: 'system' }] }).success).toBe(false)
  })

  it('drops the separator lines of the footer', () => {
    expect(footerText('---\nAcme Ltd.\n --- \nUnsubscribe\n---')).toBe('Acme Ltd.\nUnsubscribe')
  })
})
