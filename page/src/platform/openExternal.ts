const allowedSchemes = new Set(['mailto:', 'tel:', 'http:', 'https:'])
const schemePrefix = /^([a-zA-Z][a-zA-Z0-9+.-]*):/
const hostWithPort = /^[^\s/?#@\\:]+:\d+(?:[/?#]|$)/
const bareDomain = /^(?:localhost|[^\s/?#@\\:.]+(?:\.[^\s/?#@\\:.]+)+)(?::\d+)?(?:[/?#]|$)/

/**
 * The URL to hand to the system, or null when it must not be opened: only mailto, tel, http and
 * https; a bare domain is read as https.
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
  return url.href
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
