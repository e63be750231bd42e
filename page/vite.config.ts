import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The native build embeds the repository's dist/ folder; the page never loads anything from elsewhere.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    target: 'safari16',
    // Assets stay separate files: inline data URLs would bypass the asset table.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        manualChunks(id: string) {
          if (id.includes('/node_modules/@vue/') || id.includes('/node_modules/vue/')) return 'runtime'
          return undefined
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
    // Guards against a hang only: on a loaded machine the first import of a component tree that a
    // test pays for can take many seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
