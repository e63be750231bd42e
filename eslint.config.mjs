// Lint for the page (TypeScript + Vue), the fakes and the end-to-end harness (Node modules).
// Formatting is Prettier's job; these rules look for mistakes only.
import js from '@eslint/js'
import globals from 'globals'
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'

export default tseslint.config(
  {
    ignores: [
      '**/node_modules/**',
      'build/**',
      'build-dev/**',
      'build-sanitize/**',
      'dist/**',
      'test-output/**',
      'page/.vite/**',
    ],
  },
  js.configs.recommended,
  {
    files: ['page/**/*.{ts,vue}'],
    extends: [...tseslint.configs.recommended, ...pluginVue.configs['flat/essential']],
    languageOptions: {
      parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'], sourceType: 'module' },
      globals: { ...globals.browser },
    },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // Views are named after their Part's names ("LeadsView", "Sidebar"); single words are fine.
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    files: ['page/tests/**/*.ts', 'page/bench/**', 'page/*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['**/*.mjs', '**/*.js'],
    languageOptions: { globals: { ...globals.node }, sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    // Scenarios pass functions to the window, which run there.
    files: ['e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser } },
  },
)
