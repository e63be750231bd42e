import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const ignore = vi.fn<(input: { company_id: string; reason: string }) => Promise<{ ok: boolean; error?: string }>>()

vi.mock('../../../src/leads/reviewGateway', async (original) => ({
  ...(await original<typeof import('../../../src/leads/reviewGateway')>()),
  leadIgnoreOps: { ignore: (input: { company_id: string; reason: string }) => ignore(input), recover: vi.fn() },
}))

let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.resetModules()
  localStorage.clear()
  ignore.mockReset()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function mountBar(entries: { id: string; meta?: Record<string, string> }[]) {
  const { useSelectionBasket } = await import('../../../src/leads/basket/useSelectionBasket')
  const basket = useSelectionBasket()
  basket.add(entries)
  const LeadsBatchBar = (await import('../../../src/leads/basket/LeadsBatchBar.vue')).default
  wrapper = mount(LeadsBatchBar, {
    props: { rows: [], listMode: true, barVisible: true, note: null, noteKind: 'info' },
    attachTo: document.body,
  })
  await flushPromises()
  return { w: wrapper, basket }
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)

describe('the batch bar', () => {
  it('ignores the ignorable entries one by one and keeps those that did not take', async () => {
    const untouched = (id: string) => ({ id, meta: { company_name: `Co ${id}`, status: 'untouched' } })
    const { w, basket } = await mountBar([
      untouched('a'),
      untouched('b'),
      untouched('c'),
      { id: 'd', meta: { company_name: 'Co d', status: 'needs_review' } },
      untouched('e'),
      { id: 's', meta: { company_name: 'Co s', status: 'in_sequence' } },
    ])
    ignore.mockImplementation(async ({ company_id }) =>
      company_id === 'b' || company_id === 'e' ? { ok: false, error: 'conflict' } : { ok: true },
    )
    button('忽略')!.click()
    await flushPromises()
    expect(document.body.textContent).toContain('忽略 5 条线索？')
    const reason = document.querySelector<HTMLInputElement>('input[value="not_relevant"]')!
    reason.click()
    await flushPromises()
    button('确认忽略')!.click()
    await flushPromises()
    expect(ignore.mock.calls.map(([input]) => [input.company_id, input.reason])).toEqual([
      ['a', 'not_relevant'],
      ['b', 'not_relevant'],
      ['c', 'not_relevant'],
      ['d', 'not_relevant'],
      ['e', 'not_relevant'],
    ])
    expect(basket.ids.value).toEqual(['b', 'e', 's'])
    expect(w.emitted('notify')).toEqual([['已忽略 3 条，2 条未生效（已发送/序列中/不存在）', 'warn']])
    expect(w.emitted('refresh')).toHaveLength(1)
  })

  it('skips an entry without a company name, saying so, when a bulk check starts', async () => {
    const { w } = await mountBar([{ id: 'a', meta: { company_name: 'Co a' } }, { id: 'nameless' }])
    button('背调')!.click()
    await flushPromises()
    expect(w.emitted('notify')).toEqual([['1 条待发清单条目缺少公司名快照，已跳过（重新勾选该行后可再试）', 'warn']])
    expect(document.body.textContent).toContain('将为 1 条线索依次发起联网背景调查，评估合作风险。')
  })
})
