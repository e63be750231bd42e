import { computed, ref } from 'vue'
import { defineSharedStore } from './storeScope'

export type ThemeMode = 'light' | 'dark' | 'auto'
export type ResolvedTheme = 'light' | 'dark'

export const THEME_MODES: readonly ThemeMode[] = Object.freeze(['light', 'dark', 'auto'])

const DARK_QUERY = '(prefers-color-scheme: dark)'

export function normalizeThemeMode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' ? value : 'auto'
}

export const useTheme = defineSharedStore(() => {
  const mode = ref<ThemeMode>('auto')
  const resolved = ref<ResolvedTheme>('light')
  let system: MediaQueryList | null = null

  function apply(theme: ResolvedTheme): void {
    resolved.value = theme
    document.documentElement.setAttribute('data-theme', theme)
  }

  function onSystemChange(event: MediaQueryListEvent): void {
    apply(event.matches ? 'dark' : 'light')
  }

  function stopFollowing(): void {
    system?.removeEventListener('change', onSystemChange)
    system = null
  }

  function followSystem(): void {
    stopFollowing()
    const query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
    if (!query) {
      apply('light')
      return
    }
    system = query
    system.addEventListener('change', onSystemChange)
    apply(query.matches ? 'dark' : 'light')
  }

  function setTheme(next: ThemeMode): void {
    mode.value = normalizeThemeMode(next)
    if (mode.value === 'auto') followSystem()
    else {
      stopFollowing()
      apply(mode.value)
    }
  }

  /** Takes the stored value as it is; anything unknown means "auto". */
  function init(stored: unknown): void {
    setTheme(normalizeThemeMode(stored))
  }

  return {
    mode: computed(() => mode.value),
    resolved: computed(() => resolved.value),
    init,
    setTheme,
  }
})
