const allowedSchemes = new Set(['mailto:', 'tel:', 'http:', 'https:'])
// A mail client honours other fields too, such as attach, which would send a local file along.
const keptMailFields = new Set(['subject', 'body', 'cc', 'bcc'])
const schemePrefix = /^([a-zA-Z][a-zA-Z0-9+.-]*):/
const hostWithPort = /^[^\s/?#@\\:]+:\d+(?:[/?#]|$)/
const bareDomain = /^(?:localhost|[^\s/?#@\\:.]+(?:\.[^\s/?#@\\:.]+)+)(?::\d+)?(?:[/?#]|$)/

function mailFieldName(field: string): string {
  try {
    return decodeURIComponent(field.split('=', 1)[0] ?? '').toLowerCase()
  } catch {
    return ''
  }
}

/** A mail link with its addresses and only the fields subject, body, cc and bcc. */
function keptMailForm(href: string): string {
  const link = href.split('#', 1)[0] ?? ''
  const question = link.indexOf('?')
  if (question < 0) return link
  const kept = link
    .slice(question + 1)
    .split('&')
    .filter((field) => keptMailFields.has(mailFieldName(field)))
  const addresses = link.slice(0, question)
  return kept.length > 0 ? `${addresses}?${kept.join('&')}` : addresses
}

/**
 * The URL to hand to the system, or null when it must not be opened: only mailto, tel, http and
 * https; a bare domain is read as https; a mail link keeps only its harmless fields. A link is
 * bound to an href only in this form.
 */
export function externalUrl(raw: string): string | null {
  const text = raw.trim()
  // Control characters and white space inside a URL are never legitimate here.
  // eslint-disable-next-line no-control-regex
  if (text === '' || /[\u0000-\u0020\u007f]/.test(text)) return null
  let candidate = text
  if (!schemePrefix.test(text) || hostWithPort.test(text)) {
    if (!bareDomain.test(text)) return null
    candidate = `https://${text}`
  }
  let url: URL
  try {
    url = new URL(candidate)
  } catch {
    return null
  }
  if (!allowedSchemes.has(url.protocol)) return null
  if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname === '') return null
  return url.protocol === 'mailto:' ? keptMailForm(url.href) : url.href
}

type OpenerModule = typeof import('./opener')
let opener: Promise<OpenerModule> | null = null

function loadOpener(): Promise<OpenerModule> {
  opener ??= import('./opener')
  return opener
}

function openInBrowsingContext(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer')
}

/** Opens a link in the system browser (or mail client); refused URLs are not opened at all. */
export async function openExternal(raw: string): Promise<boolean> {
  const url = externalUrl(raw)
  if (url === null) {
    console.warn('外链已拒绝（仅允许 mailto、tel、http、https）:', raw)
    return false
  }
  let module: OpenerModule
  try {
    module = await loadOpener()
  } catch (error) {
    console.error(`外链打开失败（opener）: ${url}`, error)
    openInBrowsingContext(url)
    return true
  }
  try {
    await module.openUrl(url)
  } catch (error) {
    console.error(`外链打开失败（opener）: ${url}`, error)
    openInBrowsingContext(url)
  }
  return true
}
