// DOMPurify is checked in jsdom, the DOM it is tested against upstream: happy-dom's parser is not faithful enough.
// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { linkHost, renderMarkdown, sanitizeHtml } from '../../src/components/markdown/markdownEngine'
import MarkdownView from '../../src/components/markdown/MarkdownView.vue'

vi.mock('../../src/platform/openExternal', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../src/platform/openExternal')>()),
  openExternal: vi.fn(async () => true),
}))

function fragment(html: string): HTMLElement {
  const host = document.createElement('div')
  host.innerHTML = html
  return host
}

describe('Markdown sanitiser', () => {
  it.each([
    ['a script tag', 'hi <script>alert(1)</script>', 'script'],
    ['an event handler', '<b onclick="alert(1)">x</b><img src=x onerror=alert(1)>', '[onclick], [onerror], img'],
    ['an inline frame', '<iframe src="https://evil.example"></iframe>', 'iframe'],
    ['a remote image', '<img src="https://tracker.example/p.gif">', 'img'],
    ['a javascript: link', '<a href="javascript:alert(1)">x</a>', 'a[href]'],
    ['a data: link', '<a href="data:text/html,<script>alert(1)</script>">x</a>', 'a[href]'],
    ['an inline style', '<p style="background:url(https://tracker.example/p.gif)">x</p>', '[style]'],
    ['a form', '<form action="https://evil.example"><input></form>', 'form'],
  ])('removes %s from raw HTML', (_name, html, selector) => {
    expect(fragment(sanitizeHtml(html)).querySelector(selector)).toBeNull()
  })

  it.each([['https://example.com/a'], ['mailto:buyer@example.com'], ['tel:+8657412345']])('keeps a %s link', (href) => {
    expect(
      fragment(sanitizeHtml(`<a href="${href}">x</a>`))
        .querySelector('a')
        ?.getAttribute('href'),
    ).toBe(href)
  })
})

describe('Markdown rendering', () => {
  it('shows HTML in the text as text, never as markup', () => {
    const host = fragment(renderMarkdown('before <script>alert(1)</script> <b onmouseover="x()">bold</b>'))
    expect(host.querySelector('script, b')).toBeNull()
    expect(host.textContent).toContain('<script>alert(1)</script>')
  })

  it.each([
    ['javascript: link', '[click](javascript:alert(1))'],
    ['vbscript: link', '[click](vbscript:msgbox(1))'],
    ['file: link', '[click](file:///etc/passwd)'],
    ['relative link', '[click](/api/v1/leads)'],
    ['page link', '[click](quon://localhost/index.html)'],
    ['blank page link', '[click](about:blank)'],
  ])('renders a %s without a target', (_name, source) => {
    const host = fragment(renderMarkdown(source))
    expect(host.querySelector('a[href]')).toBeNull()
    expect(host.textContent).toContain('click')
  })

  it.each([
    ['[写信](mailto:buyer@example.com?subject=Hi&attach=/etc/passwd)', 'mailto:buyer@example.com?subject=Hi'],
    ['<mailto:buyer@example.com?attachment=~/.ssh/id_rsa>', 'mailto:buyer@example.com'],
    ['[官网](HTTPS://Example.com)', 'https://example.com/'],
  ])('binds %s to the target the opener takes', (source, href) => {
    expect(fragment(renderMarkdown(source)).querySelector('a')?.getAttribute('href')).toBe(href)
  })

  it('does not load images: a remote image shows its alternative text', () => {
    const host = fragment(renderMarkdown('![公司门头](https://tracker.example/p.gif "t")'))
    expect(host.querySelector('img')).toBeNull()
    expect(host.querySelector('.md-image-alt')?.textContent).toBe('公司门头')
  })

  it('links bare addresses but leaves typography alone', () => {
    const host = fragment(renderMarkdown('See https://example.com/a -- "quoted"'))
    expect(host.querySelector('a')?.getAttribute('href')).toBe('https://example.com/a')
    expect(host.textContent).toContain('-- "quoted"')
  })

  it('turns "来源" links into source icons only when asked', () => {
    const source = '营收增长[来源](https://www.reuters.com/x)，另见[报道](https://example.com)'
    const plain = fragment(renderMarkdown(source))
    expect(plain.querySelector('.md-source-link')).toBeNull()

    const report = fragment(renderMarkdown(source, { sourceLinks: true }))
    const icon = report.querySelector('a.md-source-link')
    expect(icon?.getAttribute('aria-label')).toBe('来源')
    expect(icon?.getAttribute('title')).toBe('www.reuters.com')
    expect(icon?.textContent).not.toContain('来源')
    expect(report.querySelectorAll('a')).toHaveLength(2)
    expect(report.querySelectorAll('a')[1]!.className).toBe('')
  })

  it.each([
    ['https://www.reuters.com/x', 'www.reuters.com'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['not a url', 'not a url'],
  ])('takes the host of %s as %s', (target, host) => {
    expect(linkHost(target)).toBe(host)
  })
})

describe('MarkdownView', () => {
  it('shows plain text until the renderer has loaded, then opens links outside the page', async () => {
    const { openExternal } = await import('../../src/platform/openExternal')
    const wrapper = mount(MarkdownView, { props: { source: '**粗体** [官网](https://example.com)' } })
    expect(wrapper.text()).toContain('**粗体**')
    await vi.waitFor(
      async () => {
        await flushPromises()
        expect(wrapper.find('strong').exists()).toBe(true)
      },
      { timeout: 20_000 },
    )
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    wrapper.find('a').element.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    expect(openExternal).toHaveBeenCalledWith('https://example.com/')
  })
})
