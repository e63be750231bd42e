import { describe, expect, it } from 'vitest'
import { answerText, choiceLabel, presentQuestion } from '../../src/chat/requests/clarifyText'
import { splitBlocks } from '../../src/chat/view/markdownBlocks'
import { noticeBody, notifyReplyDone, type NoticePlatform } from '../../src/chat/session/replyNotice'
import { pickerState } from '../../src/chat/view/skillFilter'

describe('question texts', () => {
  it.each([
    [
      '\r\n  下一轮优先哪个市场？ \n\n\n 说明一 \r 说明二\n\n',
      { title: '下一轮优先哪个市场？', body: ['', '说明一', '说明二'] },
    ],
    ['', { title: '请确认', body: [] }],
    ['只有标题', { title: '只有标题', body: [] }],
  ])('presents %j', (text, shown) => {
    expect(presentQuestion(text)).toEqual(shown)
  })

  it.each([
    ['越南 (Recommended)  ', { label: '越南', recommended: true }],
    ['(Recommended)', { label: '推荐选项', recommended: true }],
    ['越南 (recommended)', { label: '越南 (recommended)', recommended: false }],
    ['泰国', { label: '泰国', recommended: false }],
  ])('choice %j', (choice, label) => {
    expect(choiceLabel(choice)).toEqual(label)
  })

  it('shows a submitted answer without the recommended mark', () => {
    expect(answerText(['越南 (Recommended)', '泰国'])).toBe('越南、泰国')
  })
})

describe('skill picker', () => {
  const skills = [
    { key: '/cold-mail', slug: 'cold-mail', description: '按产品线起草开发信' },
    { key: '/lead-brief', slug: 'lead-brief', description: '生成线索简报' },
  ]
  it.each([
    [{ text: '/' }, true, ['cold-mail', 'lead-brief']],
    [{ text: '/ MAIL ' }, true, ['cold-mail']],
    [{ text: '/简报' }, true, ['lead-brief']],
    [{ text: '/zzz' }, false, []],
    [{ text: 'hi /' }, false, []],
    [{ text: '/', dismissed: true }, false, []],
    [{ text: '/', skillChosen: true }, false, []],
    [{ text: '/', skills: [] }, true, []],
    [{ text: '/zzz', loading: true }, true, []],
  ])('%o', (input, shown, slugs) => {
    const state = pickerState({ skillChosen: false, dismissed: false, skills, loading: false, ...input })
    expect(state.shown).toBe(shown)
    expect(state.matches.map((s) => s.slug)).toEqual(slugs)
  })

  it('names the empty list while loading and when the profile has no skills', () => {
    const base = { text: '/', skillChosen: false, dismissed: false, skills: [] }
    expect(pickerState({ ...base, loading: true }).emptyText).toBe('正在加载 skills…')
    expect(pickerState({ ...base, loading: false }).emptyText).toBe('当前 profile 无可用 skills')
  })
})

describe('streamed Markdown blocks', () => {
  it.each([
    ['paragraphs', 'a\n\nb\n\nc', ['a', 'b', 'c']],
    ['a code fence keeps its blank lines', '```\nx\n\ny\n```\n\nafter', ['```\nx\n\ny\n```', 'after']],
    ['an open fence runs to the end', '```js\nx\n\ny', ['```js\nx\n\ny']],
    ['an indented continuation stays with its item', '- item\n\n  more\n\nnext', ['- item\n\n  more', 'next']],
    ['a table stays whole', '| a |\n| - |\n| 1 |', ['| a |\n| - |\n| 1 |']],
    ['a trailing blank line stays with the growing block', 'a\n\n', ['a\n\n']],
  ])('%s', (_name, source, blocks) => {
    expect(splitBlocks(source)).toEqual(blocks)
  })
})

describe('reply notice', () => {
  function platform(permission: NotificationPermission, pluginGranted: boolean, requested: NotificationPermission) {
    const shown: [string, string][] = []
    const asked: string[] = []
    const fake: NoticePlatform = {
      permission: () => permission,
      pluginGranted: async () => (asked.push('plugin'), pluginGranted),
      requestPermission: async () => (asked.push('request'), requested),
      show: async (title, body) => void shown.push([title, body]),
    }
    return { fake, shown, asked }
  }

  it.each([
    ['focused: nothing', true, 'granted', true, 'granted', [], []],
    ['undecided: the plug-in decides', false, 'default', true, 'denied', ['plugin'], [['Agent 回复完成', 'Hi']]],
    [
      'undecided and refused: asks, then shows',
      false,
      'default',
      false,
      'granted',
      ['plugin', 'request'],
      [['Agent 回复完成', 'Hi']],
    ],
    ['denied and refused again: nothing', false, 'denied', true, 'denied', ['request'], []],
  ] as const)('%s', async (_name, focused, permission, pluginGranted, requested, asked, shown) => {
    const p = platform(permission, pluginGranted, requested)
    await notifyReplyDone(focused, 'Hi', p.fake)
    expect(p.asked).toEqual(asked)
    expect(p.shown).toEqual(shown)
  })

  it('cuts the body at 100 characters and names an empty reply', () => {
    expect(noticeBody('字'.repeat(120))).toBe('字'.repeat(100))
    expect(noticeBody('')).toBe('回复完成')
  })
})
