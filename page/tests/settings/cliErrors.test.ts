import { describe, expect, it } from 'vitest'
import {
  describeBusinessReadError,
  humanizeBusinessError,
  humanizeCliError,
  panelForCliError,
  parseCliErrorEnvelope,
  readableCliError,
} from '../../src/settings/cliErrors'

const FALLBACK = '未能读到既有业务画像。'

describe('humanizeCliError', () => {
  it.each([
    [
      'a profile conflict',
      'Profile 归属冲突：KORVEL_HOME 指向 acme',
      '当前 Profile 配置不一致，请到 Profile 设置检查后重试。',
    ],
    [
      'home and pointer in either order',
      'active_profile=acme but KORVEL_HOME=/srv/k',
      '当前 Profile 配置不一致，请到 Profile 设置检查后重试。',
    ],
    ['a Linux path after a colon', '未找到业务画像：/home/zw/.quon/business.json 不存在', '未找到业务画像：不存在'],
    [
      'a Windows path up to the closing mark',
      '写入失败（C:\\Users\\zw\\.quon\\business.json）：拒绝访问',
      '写入失败（）：拒绝访问',
    ],
    ['a home-relative path at the start', '~/.quon/serve.json 不可读', '不可读'],
    ['a path inside a word stays', 'see docs/home/x', 'see docs/home/x'],
    ['the marker and the file name', '[not-found]   business.json 缺失', '业务画像 缺失'],
    ['command advice is dropped', '未配置 LLM。请先运行 `quon config set llm`', '未配置 LLM。'],
    ['blanks are folded', 'a   b ，  c', 'a b ，c'],
    ['nothing left gives the fallback', '  /tmp/x  ', FALLBACK],
  ])('%s', (_name, text, expected) => {
    expect(humanizeCliError(text, FALLBACK)).toBe(expected)
  })
})

describe('humanizeBusinessError', () => {
  it.each([
    ['JSON is never shown', '{"error_code":"stale"}', FALLBACK],
    ['a quoted key counts as JSON', 'bad value "company_name_en": 5', FALLBACK],
    ['a bare Windows path gives the fallback', 'D:\\data\\business.json', FALLBACK],
    [
      'missing fields',
      '业务画像校验失败：业务画像缺字段: company_name_en',
      '业务画像数据不完整或包含无法识别的字段，请重新保存后再试。',
    ],
    [
      'unknown fields with a full-width colon',
      '含未知字段：note',
      '业务画像数据不完整或包含无法识别的字段，请重新保存后再试。',
    ],
    ['the --data option', 'error: --data expects JSON', '业务画像数据不完整或包含无法识别的字段，请重新保存后再试。'],
    ['an advantage by bracket index', 'advantages[0] 不能为空', '竞争优势 1 不能为空'],
    ['an advantage by key', 'advantages:2 太长', '竞争优势 3 太长'],
    ['an unreadable advantage index', 'advantages[x] 无效', '竞争优势 无效'],
    ['a product line field', 'product_lines[1].hs_code 格式不对', '产品线 格式不对'],
    ['a product line key with its id', 'product_line:6f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b 没有源', '产品线 没有源'],
    ['field names', '字段 company_name_en 只能使用拉丁字母', '字段 英文公司全称 只能使用拉丁字母'],
    [
      'a shorter name inside a longer one is left to the longer',
      'company_name 与 company_name_zh',
      '公司名称 与 中文公司全称',
    ],
    [
      'revision fields',
      '英文候选已被其他操作更新（candidate_revision 期望 3，当前 4）',
      '英文候选已被其他操作更新（英文内容版本 期望 3，当前 4）',
    ],
    ['the candidate revision phrase', '候选 revision 不匹配', '英文候选版本 不匹配'],
    ['prompt versions', 'prompt version 2 已过期', '英文内容版本 2 已过期'],
    ['error codes', 'llm_unconfigured：请先配置', '英文内容生成：请先配置'],
    ['a bare id', '记录 0f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b 已删除', '记录 相关标识 已删除'],
  ])('%s', (_name, text, expected) => {
    expect(humanizeBusinessError(text, FALLBACK)).toBe(expected)
  })
})

describe('describeBusinessReadError', () => {
  it.each([
    ['', '业务画像配置不可用，请到业务画像设置中补全后重试。'],
    ['KORVEL_HOME 与 active_profile 不一致', '当前业务配置与运行环境不一致，请到 Profile 设置检查后重试。'],
    ['未找到业务画像：/home/zw/.quon/business.json 不存在', '没有找到业务画像，请先完成或重新保存业务画像。'],
    ['请先运行 quon  onboard', '没有找到业务画像，请先完成或重新保存业务画像。'],
    ['open: No such file or directory', '没有找到业务画像，请先完成或重新保存业务画像。'],
    ['业务画像校验失败：键集与预期不符', '业务画像不完整或格式已过期，请重新保存后再试。'],
    ['产品线第 2 行含未知字段: note', '业务画像不完整或格式已过期，请重新保存后再试。'],
    ['JSON 解析错误 at line 3', '业务画像格式已过期或无法读取，请重新保存后再试。'],
    ['advantages[1] 太长', '竞争优势 2 太长'],
  ])('%s', (text, expected) => {
    expect(describeBusinessReadError(text)).toBe(expected)
  })
})

describe('parseCliErrorEnvelope', () => {
  it.each([
    [
      'a full envelope',
      ' {"error_code":"stale","error_source":"adaptation","message":"请刷新"}\n',
      { error_code: 'stale', error_source: 'adaptation', message: '请刷新' },
    ],
    [
      'an envelope without message',
      '{"error_code":"business_missing","error_source":"profile"}',
      { error_code: 'business_missing', error_source: 'profile' },
    ],
    [
      'a message that is not a text is left out',
      '{"error_code":"x","error_source":"y","message":3}',
      { error_code: 'x', error_source: 'y' },
    ],
    ['no source', '{"error_code":"x"}', null],
    ['a list', '[{"error_code":"x","error_source":"y"}]', null],
    ['plain text', 'error_code: x', null],
    ['broken JSON', '{"error_code":', null],
  ])('%s', (_name, text, expected) => {
    expect(parseCliErrorEnvelope(text)).toEqual(expected)
  })

  it('refuses a message of another type when asked to be strict', () => {
    expect(
      parseCliErrorEnvelope('{"error_code":"x","error_source":"y","message":null}', { strictMessage: true }),
    ).toBeNull()
  })
})

describe('readableCliError', () => {
  it.each([
    ['an envelope shows its message', '{"error_code":"x","error_source":"y","message":"未知模板：a"}\n', '未知模板：a'],
    ['an envelope without message leaves room for a fallback', '{"error_code":"x","error_source":"y"}', ''],
    ['plain text stays', 'no such file\n', 'no such file\n'],
  ])('%s', (_name, text, expected) => {
    expect(readableCliError(text)).toBe(expected)
  })
})

describe('panelForCliError', () => {
  it.each([
    ['llm_unconfigured', 'llm', 'llm'],
    ['translation_failed', 'llm', 'llm'],
    ['invalid_output', 'adaptation', 'llm'],
    ['language_violation', 'template', 'templates'],
    ['language_violation', 'sender_identity', 'credentials'],
    ['language_violation', 'profile', 'business'],
    ['render_changed', 'x', 'templates'],
    ['unsupported_target_language', 'x', 'templates'],
    ['invalid_template', 'template', 'templates'],
    ['profile_resolution_conflict', 'x', 'profile'],
    ['profile_unavailable', 'x', 'profile'],
    ['stale', 'adaptation', 'business'],
    ['something_new', 'x', 'business'],
  ])('%s from %s opens %s', (error_code, error_source, panel) => {
    expect(panelForCliError({ error_code, error_source })).toBe(panel)
  })

  it('opens the business profile without an envelope', () => {
    expect(panelForCliError(null)).toBe('business')
  })
})
