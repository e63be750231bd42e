import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { ref } from 'vue'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../fakeBridge'

// The rail's history against a chat store of the test's own: the order of its calls is what matters.
const calls: string[] = []
const chat = {
  state: ref('open'),
  draftingId: ref<string | null>(null),
  isWaiting: ref(false),
  currentStoredId: ref<string | null>('s_current'),
  getApiAuth: () => ({ gatewayUrl: 'http://gw', token: 't', mode: 'loopback', profile: null }),
  newSession: vi.fn(async () => void calls.push('newSession')),
  deleteSession: vi.fn(async (id: string) => void calls.push(`delete ${id}`)),
}
vi.mock('../../../src/chat/session/useGatewayChat', () => ({ useGatewayChat: () => chat }))

let bridge: FakeBridge
const now = Math.floor(Date.now() / 1000)
beforeEach(() => {
  calls.length = 0
  chat.deleteSession.mockImplementation(async (id: string) => void calls.push(`delete ${id}`))
  bridge = installFakeBridge({
    fetch_sessions: () =>
      JSON.stringify({
        sessions: [
          { id: 's_current', title: '越南', started_at: now, preview: '帮我找越南的经销商' },
          { id: 's_other', title: '泰国', started_at: now },
        ],
        total: 2,
      }),
  })
})
afterEach(() => {
  document.body.innerHTML = ''
  removeFakeBridge()
})

async function openHistory() {
  const { default: SessionHistory } = await import('../../../src/chat/history/SessionHistory.vue')
  const w = mount(SessionHistory, { attachTo: document.body })
  await flushPromises()
  return w
}

function buttonIn(text: string): HTMLButtonElement {
  return [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!
}

describe('SessionHistory', () => {
  it('lists today’s sessions and resumes one', async () => {
    const w = await openHistory()
    expect(w.text()).toContain('今天')
    await w.findAll('.entry')[1]!.trigger('click')
    expect(w.emitted('resume')).toEqual([['s_other']])
  })

  it('deleting the session on screen starts a new conversation first, then reloads the list', async () => {
    const w = await openHistory()
    await w.get('[aria-label="删除会话：越南"]').trigger('click')
    expect(document.body.textContent).toContain('将永久删除该会话及全部消息记录，不可恢复。')
    expect(document.body.textContent).toContain('帮我找越南的经销商')
    buttonIn('删除').click()
    await flushPromises()
    expect(calls).toEqual(['newSession', 'delete s_current'])
    expect(bridge.callsOf('fetch_sessions')).toHaveLength(2)
    expect(document.body.textContent).not.toContain('将永久删除该会话')
  })

  it.each([
    ['an active session', 'cannot delete an active session', '该会话仍在使用中（服务端正在回收），请稍后重试'],
    ['any other failure', 'session not found', '删除失败：session not found'],
  ])('keeps the dialog and explains %s', async (_name, message, shown) => {
    chat.deleteSession.mockImplementation(async () => {
      throw new Error(message)
    })
    const w = await openHistory()
    await w.get('[aria-label="删除会话：泰国"]').trigger('click')
    buttonIn('删除').click()
    await flushPromises()
    expect(w.text()).toContain(shown)
    expect(document.body.textContent).toContain('将永久删除该会话')
  })

  it.each([
    ['closed', null, false, true, '未连接到 korvel serve'],
    ['open', 'm1', false, true, '当前回复进行中，请等待完成或取消后再新建对话'],
    ['open', null, false, false, '新建对话'],
  ])('new conversation while %s (drafting %s)', async (state, drafting, waiting, disabled, hint) => {
    chat.state.value = state
    chat.draftingId.value = drafting
    chat.isWaiting.value = waiting
    const w = await openHistory()
    const button = w.get('.new')
    expect(button.attributes('disabled') !== undefined).toBe(disabled)
    expect(w.findComponent({ name: 'Tooltip' }).props('content')).toBe(hint)
    chat.state.value = 'open'
    chat.draftingId.value = null
  })
})
