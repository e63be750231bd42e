// Markdown to sanitised HTML. Loaded on first use (its own chunk): reports, AI summaries and agent
// replies come from the internet, so nothing here may let their text run code, load remote content
// or navigate the page.
import markdownIt, { type MarkdownIt, type Token } from 'markdown-it'
import DOMPurify from 'dompurify'
import { externalUrl } from '../../platform/openExternal'

export interface MarkdownOptions {
  /** Links whose whole text is "来源" become a small source icon with the target's host as tooltip. */
  sourceLinks?: boolean
}

const SOURCE_LINK_TEXT = '来源'
const SAFE_URI = /^(?:https?:|mailto:|tel:)/i

function createParser(): MarkdownIt {
  const md = markdownIt({ html: false, linkify: true, typographer: false, breaks: false })
  // Images are never fetched: the reader sees the alternative text instead.
  md.renderer.rules.image = (tokens, idx, _options, _env, self) => {
    const alt = self.renderInlineAsText(tokens[idx]?.children ?? [], _options, _env)
    return alt ? `<span class="md-image-alt">${md.utils.escapeHtml(alt)}</span>` : ''
  }
  md.core.ruler.push('source_links', (state) => {
    if (!(state.env as { sourceLinks?: boolean }).sourceLinks) return
    for (const block of state.tokens) {
      if (block.type === 'inline' && block.children) markSourceLinks(block.children)
    }
  })
  return md
}

/** The host of a link target, or the target itself when it has none. */
export function linkHost(target: string): string {
  try {
    const host = new URL(target).hostname
    return host || target
  } catch {
    return target
  }
}

function markSourceLinks(children: Token[]): void {
  for (let i = 0; i + 2 < children.length; i += 1) {
    const [open, text, close] = children.slice(i, i + 3) as [Token, Token, Token]
    if (open.type !== 'link_open' || text.type !== 'text' || close.type !== 'link_close') continue
    const href = String(open.attrGet('href') ?? '')
    if (text.content.trim() !== SOURCE_LINK_TEXT || href === '') continue
    open.attrSet('class', 'md-source-link')
    open.attrSet('aria-label', SOURCE_LINK_TEXT)
    open.attrSet('title', linkHost(href))
    // An icon instead of the word; the label above names it for assistive technology.
    text.type = 'html_inline'
    text.content = '<span class="md-source-icon" aria-hidden="true">↗</span>'
  }
}

let parser: MarkdownIt | null = null

const PURIFY_CONFIG = {
  ALLOWED_URI_REGEXP: SAFE_URI,
  FORBID_TAGS: ['img', 'picture', 'source', 'video', 'audio', 'iframe', 'object', 'embed', 'form', 'style', 'svg'],
  FORBID_ATTR: ['style', 'srcset', 'target'],
  ALLOW_DATA_ATTR: false,
}

// A link keeps its target only in the form the system opener takes (a mail link without its
// attachments); any other stays text.
DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName !== 'A' || !node.hasAttribute('href')) return
  const url = externalUrl(node.getAttribute('href') ?? '')
  if (url === null) node.removeAttribute('href')
  else node.setAttribute('href', url)
})

/** Removes everything that could run code, load a resource or leave the page; keeps text and structure. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, PURIFY_CONFIG)
}

export function renderMarkdown(source: string, options: MarkdownOptions = {}): string {
  parser ??= createParser()
  return sanitizeHtml(parser.render(source, { sourceLinks: options.sourceLinks === true }))
}
