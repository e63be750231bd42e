import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/styles/tokens.css'), 'utf8')

/** The custom properties of the first rule whose selector is exactly `selector`. */
function block(selector: string): Map<string, string> {
  const start = source.indexOf(`${selector} {`)
  if (start < 0) throw new Error(`no rule ${selector} in tokens.css`)
  const body = source.slice(source.indexOf('{', start) + 1, source.indexOf('}', start))
  const tokens = new Map<string, string>()
  for (const [, name, value] of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) tokens.set(name!, value!.trim())
  return tokens
}

const light = block(':root')
const themes = { light, dark: new Map([...light, ...block(":root[data-theme='dark']")]) }

function channels(hex: string): [number, number, number] {
  const digits = hex.replace('#', '')
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits
  if (!/^[0-9a-f]{6}$/i.test(full)) throw new Error(`not an opaque colour: ${hex}`)
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as [number, number, number]
}

function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map((c) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }) as [number, number, number]
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number]
  return (hi + 0.05) / (lo + 0.05)
}

// Each text colour with the background it is drawn on, and the small texts that use the pair.
const BADGES = [
  ['--success', '--success-soft', 'lead grade A, risk 低, a passed status'],
  ['--info', '--info-soft', 'lead grade B, risk 中低'],
  ['--warn', '--warn-soft', 'lead grade C, risk 中高, the review queue count'],
  ['--danger', '--danger-soft', 'risk 高 and 否决, a failed status'],
  ['--muted', '--surface-3', 'lead grade D, a plain status'],
  ['--accent-2', '--accent-soft', '可再触达, the menu\u2019s 有更新'],
  ['--success', '--surface', '已挖掘 on a row'],
  ['--muted', '--surface', 'the chat history hint'],
] as const

describe('badge text contrast', () => {
  it.each((['light', 'dark'] as const).flatMap((theme) => BADGES.map(([fg, bg, what]) => ({ theme, fg, bg, what }))))(
    '$theme: $fg on $bg ($what) reaches 4.5:1',
    ({ theme, fg, bg }) => {
      const tokens = themes[theme]
      expect(contrast(tokens.get(fg)!, tokens.get(bg)!)).toBeGreaterThanOrEqual(4.5)
    },
  )
})
