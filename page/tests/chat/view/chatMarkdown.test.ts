// The reply's Markdown goes through DOMPurify, which is checked in jsdom (happy-dom's parser is not faithful enough).
// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ChatMarkdown from '../../../src/chat/view/ChatMarkdown.vue'

const rendered = vi.hoisted(() => [] as string[])

// Links keep the real rule of what the system opener takes; only the opening is not real.
vi.mock('../../../src/platform/openExternal', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../../src/platform/openExternal')>()),
  openExternal: vi.fn(async () => true),
}))
// The real engine, with every rendered source noted.
vi.mock('../../../src/components/markdown/loadMarkdown', async () => {
  const real = await vi.importActual<typeof import('../../../src/components/markdown/markdownEngine')>(
    '../../../src/components/markdown/markdownEngine',
  )
  const engine = {
    ...real,
    renderMarkdown: (source: string, options?: Parameters<typeof real.renderMarkdown>[1]) => {
      rendered.push(source)
      return real.renderMarkdown(source, options)
    },
  }
  return { loadMarkdown: async () => engine }
})

describe('a reply in the chat', () => {
  it('is one document once finished: a reference link may be defined in another paragraph', async () => {
    const source =
      '原始数据见[越南海关统计][customs]。\n\n其余来自行业协会年报。\n\n[customs]: https://www.customs.gov.vn/'
    const view = mount(ChatMarkdown, { props: { source, done: true } })
    await flushPromises()
    const link = view.find('a')
    expect(link.exists()).toBe(true)
    expect(link.attributes('href')).toBe('https://www.customs.gov.vn/')
    expect(link.text()).toBe('越南海关统计')
    expect(view.text()).not.toContain('[customs]')
  })

  it('draws only the changed tail while it streams, and the whole reply once when it is finished', async () => {
    rendered.length = 0
    const view = mount(ChatMarkdown, { props: { source: '第一段\n\n第二', done: false } })
    await flushPromises()
    expect(rendered).toEqual(['第一段', '第二'])
    const first = view.find('.block').element

    await view.setProps({ source: '第一段\n\n第二段落' })
    await flushPromises()
    expect(rendered).toEqual(['第一段', '第二', '第二段落'])
    expect(view.find('.block').element).toBe(first)

    await view.setProps({ done: true })
    await flushPromises()
    expect(rendered.slice(3)).toEqual(['第一段\n\n第二段落'])
    expect(view.text()).toContain('第二段落')
  })
})
