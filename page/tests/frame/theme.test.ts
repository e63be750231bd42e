import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defaultConfig, installFakeBridge, rejectWith, removeFakeBridge, type FakeBridge } from '../fakeBridge'

/** A system colour-scheme preference the test can flip. */
function fakeSystemScheme(initiallyDark: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>()
  const query = {
    matches: initiallyDark,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  }
  vi.stubGlobal(
    'matchMedia',
    vi.fn(() => query),
  )
  return {
    listeners,
    flip(dark: boolean) {
      query.matches = dark
      for (const listener of [...listeners]) listener({ matches: dark } as MediaQueryListEvent)
    },
  }
}

type ThemeModule = typeof import('../../src/shared/theme')
let theme: ThemeModule

beforeEach(async () => {
  vi.resetModules()
  document.documentElement.removeAttribute('data-theme')
  theme = await import('../../src/shared/theme')
})
afterEach(() => {
  vi.unstubAllGlobals()
  removeFakeBridge()
})

const rootTheme = () => document.documentElement.getAttribute('data-theme')

describe('useTheme', () => {
  it('follows a system switch to dark in "auto" without a reload, and keeps one listener', () => {
    const system = fakeSystemScheme(false)
    const store = theme.useTheme()
    store.init('auto')
    store.setTheme('auto')
    expect(store.resolved.value).toBe('light')
    expect(rootTheme()).toBe('light')
    expect(system.listeners.size).toBe(1)
    system.flip(true)
    expect(store.resolved.value).toBe('dark')
    expect(rootTheme()).toBe('dark')
  })

  it('ignores system switches once set to "light"', () => {
    const system = fakeSystemScheme(true)
    const store = theme.useTheme()
    store.init('auto')
    expect(rootTheme()).toBe('dark')
    store.setTheme('light')
    expect(system.listeners.size).toBe(0)
    system.flip(true)
    system.flip(false)
    system.flip(true)
    expect(store.mode.value).toBe('light')
    expect(rootTheme()).toBe('light')
  })

  it.each([
    ['dark', 'dark', 'dark'],
    ['light', 'light', 'light'],
    [null, 'auto', 'dark'],
    ['Dark', 'auto', 'dark'],
    [42, 'auto', 'dark'],
  ])('reads the stored value %s as mode %s', (stored, mode, resolved) => {
    fakeSystemScheme(true)
    const store = theme.useTheme()
    store.init(stored)
    expect(store.mode.value).toBe(mode)
    expect(rootTheme()).toBe(resolved)
  })
})

describe('ThemeToggle', () => {
  let fake: FakeBridge
  beforeEach(() => {
    fakeSystemScheme(false)
    fake = installFakeBridge({ load_config: () => defaultConfig, save_config: () => null })
  })

  async function mountToggle() {
    const ThemeToggle = (await import('../../src/frame/ThemeToggle.vue')).default
    return mount(ThemeToggle, { attachTo: document.body })
  }

  it('offers light, system and dark, applies a click at once and saves it', async () => {
    theme.useTheme().init('auto')
    const w = await mountToggle()
    expect(w.get('[role="group"]').attributes('aria-label')).toBe('外观偏好')
    const buttons = w.findAll('button')
    expect(buttons.map((b) => b.attributes('aria-label'))).toEqual(['浅色', '跟随系统', '深色'])
    expect(buttons.map((b) => b.attributes('aria-pressed'))).toEqual(['false', 'true', 'false'])
    await buttons[2]!.trigger('click')
    expect(rootTheme()).toBe('dark')
    expect(buttons[2]!.attributes('aria-pressed')).toBe('true')
    await flushPromises()
    expect(fake.callsOf('save_config')).toHaveLength(1)
    expect(JSON.stringify(fake.callsOf('save_config')[0])).toContain('"theme":"dark"')
    w.unmount()
  })

  it('keeps the chosen theme when saving fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fake.on('save_config', () => rejectWith('disk full'))
    theme.useTheme().init('auto')
    const w = await mountToggle()
    await w.get('button[aria-label="浅色"]').trigger('click')
    await flushPromises()
    expect(theme.useTheme().mode.value).toBe('light')
    expect(warn.mock.calls.some((call) => call[0] === 'theme persistence failed:')).toBe(true)
    w.unmount()
  })
})
