// Loaded on first use of an external link, so the first view does not carry it.
import { invokeChecked } from './bridge'
import { z } from './zodSetup'

export function openUrl(url: string): Promise<null> {
  return invokeChecked('plugin:opener|open_url', { url }, z.null())
}
