import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'index.html'), 'utf8')
const doc = new DOMParser().parseFromString(source, 'text/html')

describe('index.html', () => {
  it('declares the language, the title and no colour scheme', () => {
    expect(doc.documentElement.getAttribute('lang')).toBe('zh-CN')
    expect(doc.title).toBe('quon')
    expect(doc.querySelector('meta[name="color-scheme"]')).toBeNull()
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0',
    )
  })

  it('links one icon per preferred colour scheme', () => {
    const icons = [...doc.querySelectorAll('link[rel="icon"]')].map((l) => [
      l.getAttribute('href'),
      l.getAttribute('media'),
    ])
    expect(icons).toEqual([
      ['/favicon.svg', '(prefers-color-scheme: light)'],
      ['/favicon-dark.svg', '(prefers-color-scheme: dark)'],
    ])
  })

  it('draws the splash from a style that carries the nonce placeholder, hidden from assistive technology', () => {
    const styles = doc.querySelectorAll('style')
    expect(styles).toHaveLength(1)
    expect(styles[0]!.getAttribute('nonce')).toBe('__QUON_STYLE_NONCE__')
    const splash = doc.getElementById('startup-splash')
    expect(splash?.getAttribute('aria-hidden')).toBe('true')
    expect(splash?.textContent).toContain('正在启动…')
    expect(doc.getElementById('app')?.innerHTML).toBe('')
  })

  it('has no inline script', () => {
    const scripts = [...doc.querySelectorAll('script')]
    expect(scripts.every((s) => s.getAttribute('src') && s.textContent?.trim() === '')).toBe(true)
    expect(scripts.map((s) => s.getAttribute('type'))).toEqual(['module'])
  })
})
