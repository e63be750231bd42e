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
    // Bounds, not waits: a loaded machine can take seconds to transform a lazily imported view.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
