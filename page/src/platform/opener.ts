// Loaded on first use of an external link, so the first view does not carry it.
import { invoke } from './bridge'

export function openUrl(url: string): Promise<null> {
  return invoke<null>('plugin:opener|open_url', { url })
}
