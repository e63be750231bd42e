import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import ClarifyCard from '../../../src/chat/requests/ClarifyCard.vue'
import HitlCard from '../../../src/chat/requests/HitlCard.vue'
import InputBox from '../../../src/chat/view/InputBox.vue'
import ProgressCard from '../../../src/chat/requests/ProgressCard.vue'
import SecretCard from '../../../src/chat/requests/SecretCard.vue'
import SudoCard from '../../../src/chat/requests/SudoCard.vue'
import type { ToolProgress } from '../../../src/chat/requests/requestRecords'
import { spacedText } from '../../spacedText'

const wrappers: VueWrapper[] = []
afterEach(() => wrappers.splice(0).forEach((w) => w.unmount()))
function put<T extends VueWrapper>(w: T): T {
  wrappers.push(w)
  return w
}

const skills = [
  { key: '/cold-mail', slug: 'cold-mail', description: '开发信' },
  { key: '/lead-brief', slug: 'lead-brief', description: '简报' },
]

describe('InputBox', () => {
  const box = (props: Record<string, unknown> = {}) =>
    put(
      mount(InputBox, {
        props: { disabled: false, waiting: false, skills, skillsLoading: false, ...props },
        attachTo: document.body,
      }),
    )

  it('does not send on Enter while an input method composes', async () => {
    const w = box()
    const field = w.get('textarea')
    await field.setValue('你好')
    await field.trigger('keydown', { key: 'Enter', isComposing: true })
    await field.trigger('keydown', { key: 'Enter', keyCode: 229 })
    expect(w.emitted('send')).toBeUndefined()
    await field.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('send')).toEqual([['你好', null]])
    expect((field.element as HTMLTextAreaElement).value).toBe('')
  })

  it('inserts a line break on Shift+Enter and never sends blank text', async () => {
    const w = box()
    const field = w.get('textarea')
    await field.setValue('  ')
    await field.trigger('keydown', { key: 'Enter' })
    await field.setValue('a')
    await field.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(w.emitted('send')).toBeUndefined()
  })

  it('picks a skill with the keys, shows its chip, and sends with it', async () => {
    const w = box()
    const field = w.get('textarea')
    await field.setValue('/')
    expect(w.findAll('[role="option"]').map((o) => spacedText(o.element))).toEqual([
      '/cold-mail 开发信',
      '/lead-brief 简报',
    ])
    await field.trigger('keydown', { key: 'ArrowDown' })
    await field.trigger('keydown', { key: 'ArrowDown' })
    expect(w.findAll('[role="option"]')[1]!.attributes('aria-selected')).toBe('true')
    await field.trigger('keydown', { key: 'Tab' })
    expect(w.text()).toContain('⚡ /lead-brief')
    expect(field.attributes('placeholder')).toBe('将以 /lead-brief 执行')
    await field.setValue('给 Minh Phát')
    await field.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('send')).toEqual([['给 Minh Phát', 'lead-brief']])
    expect(field.attributes('placeholder')).toBe('发消息给 Agent...')
  })

  it('Esc removes the chosen skill, or hides the picker until the text changes', async () => {
    const w = box({ skills: [] })
    const field = w.get('textarea')
    await field.setValue('/')
    expect(w.get('[role="listbox"]').text()).toBe('当前 profile 无可用 skills')
    await field.trigger('keydown', { key: 'Escape' })
    expect(w.find('[role="listbox"]').exists()).toBe(false)
    await field.setValue('/x')
    expect(w.find('[role="listbox"]').exists()).toBe(true)
  })

  it('turns into a stop button while a reply is awaited, and is disabled with the input', async () => {
    const waiting = box({ waiting: true })
    await waiting.get('[aria-label="停止生成"]').trigger('click')
    expect(waiting.emitted('cancel')).toHaveLength(1)
    const off = box({ disabled: true })
    expect(off.get('textarea').attributes('disabled')).toBeDefined()
    expect(
      off
        .findAll('button')
        .find((b) => b.text() === '发送')!
        .attributes('disabled'),
    ).toBeDefined()
  })
})

describe('ClarifyCard', () => {
  const request = (fields: Record<string, unknown> = {}) => ({
    request_id: 'c1',
    questions: [],
    question: '请确认\n下一轮优先哪个市场？',
    choices: ['越南 (Recommended)  ', '泰国'],
    multi_select: false,
    answers: {},
    ...fields,
  })
  const card = (props: Record<string, unknown> = {}) =>
    put(
      mount(ClarifyCard, {
        props: { request: request(), submitting: false, submittingQuestionId: null, submitError: false, ...props },
      }),
    )

  it('marks the recommended choice and sends the choice unchanged', async () => {
    const w = card()
    expect(spacedText(w.element)).toContain('越南 推荐 泰国 其他答案 继续')
    const button = w.findAll('button').find((b) => b.text() === '继续')!
    expect(button.attributes('disabled')).toBeDefined()
    await w.findAll('input[type="radio"]')[0]!.setValue(true)
    await button.trigger('click')
    expect(w.emitted('respond')).toEqual([[{ answer: '越南 (Recommended)  ' }]])
  })

  it('sends the trimmed other answer once typed', async () => {
    const w = card()
    await w.findAll('input[type="radio"]')[2]!.setValue(true)
    await w.get('textarea[placeholder="输入其他答案"]').setValue('  老挝 ')
    await w
      .findAll('button')
      .find((b) => b.text() === '继续')!
      .trigger('click')
    expect(w.emitted('respond')).toEqual([[{ answer: '老挝' }]])
  })

  it('asks several questions one by one, showing what was answered', async () => {
    const w = card({
      request: request({
        questions: [
          { qid: 'a', question: '产品线？', choices: ['数控车床', '加工中心'], multi_select: true },
          { qid: 'b', question: '卖点？', choices: [], multi_select: false },
        ],
        answers: { a: ['数控车床', '加工中心'] },
      }),
    })
    const shown = spacedText(w.element)
    expect(shown).toContain('已答 1/2 · 全部完成后自动继续')
    expect(shown).toContain('1. 产品线？ 已提交 数控车床、加工中心')
    await w.get('textarea[placeholder="输入回答"]').setValue(' 交期短 ')
    await w
      .findAll('button')
      .find((b) => b.text() === '确定')!
      .trigger('click')
    expect(w.emitted('respond')).toEqual([[{ answer: '交期短', questionId: 'b' }]])
  })

  it('says when it submits and when a submission failed', () => {
    expect(card({ submitting: true }).text()).toContain('提交中…')
    expect(card({ submitError: true }).text()).toContain('提交失败，请重试')
  })
})

describe('request cards', () => {
  it('approval: heading, waiting count, the cut-off alert and the answers', async () => {
    const w = put(
      mount(HitlCard, {
        props: {
          request: { request_id: 'a', command: 'rm -rf x', pattern_key: 'rm', description: '' },
          disconnected: true,
          pendingCount: 3,
        },
      }),
    )
    const shown = spacedText(w.element)
    expect(shown).toContain('rm +2 待审 rm -rf x 连接断开，审批超时（korvel 服务端将超时 deny）')
    for (const label of ['允许一次', '拒绝', '本会话内始终允许', '全部批准'])
      await w
        .findAll('button')
        .find((b) => b.text() === label)!
        .trigger('click')
    expect(w.emitted('respond')).toEqual([['once'], ['deny'], ['session']])
    expect(w.emitted('approveAll')).toHaveLength(1)
  })

  it.each<[ToolProgress, number, string, boolean]>([
    [{ name: 'terminal', phase: 'running' }, 16, '执行中: terminal', false],
    [{ name: 'terminal', phase: 'awaiting-approval' }, 0, '等待确认: terminal', false],
    [{ name: 'terminal', phase: 'stalled' }, 16, '命令已运行 16s 无输出', true],
  ])('progress %o', (progress, seconds, line, cancellable) => {
    const w = put(mount(ProgressCard, { props: { progress, stallElapsedSec: seconds } }))
    expect(w.text()).toContain(line)
    expect(w.findAll('button').some((b) => b.text() === '取消')).toBe(cancellable)
  })

  it('sudo: sends the password once and empties the field', async () => {
    const w = put(mount(SudoCard, { props: { request: { request_id: 's1' } } }))
    const field = w.get('input[type="password"]')
    expect(w.get('button[type="submit"]').attributes('disabled')).toBeDefined()
    await field.setValue('pw')
    await w.get('form').trigger('submit')
    expect(w.emitted('respond')).toEqual([['pw']])
    expect((field.element as HTMLInputElement).value).toBe('')
  })

  it('secret: masked until shown, masked and empty again for the next request', async () => {
    const w = put(
      mount(SecretCard, {
        props: { request: { request_id: 'x', prompt: 'Key?', env_var: 'API_KEY', metadata: null } },
      }),
    )
    const field = () => w.get('input[aria-label="值（存为 API_KEY）"]')
    expect(field().attributes('type')).toBe('password')
    await w
      .findAll('button')
      .find((b) => b.text() === '显示')!
      .trigger('click')
    expect(field().attributes('type')).toBe('text')
    await field().setValue('v')
    await w.setProps({ request: { request_id: 'y', prompt: 'Key?', env_var: 'API_KEY', metadata: null } })
    expect(field().attributes('type')).toBe('password')
    expect((field().element as HTMLInputElement).value).toBe('')
  })
})
