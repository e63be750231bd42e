// Lint for the page (TypeScript + Vue), the fakes and the end-to-end harness (Node modules).
// Formatting is Prettier's job; these rules look for mistakes only.
import js from '@eslint/js'
import globals from 'globals'
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'
import importX, { createNodeResolver } from 'eslint-plugin-import-x'

// The page's layers, lowest first: a folder imports only from its own layer and the ones below.
// The patterns match the import text, so imports stay relative and no sub-folder is named like a layer.
const JOBS = 'leads|checks|mining|tasks|mail|chat|cards|settings'
const ORDER =
  'Imports run one way: platform → shared, components → lists, account, updates, navigation → job folders → frame (DEVELOPERS.md).'
const forbid = (names) => ({ patterns: [{ regex: `(^|/)(${names})/`, message: ORDER }] })
const pageLayers = [
  [
    'page/src/shared/{async,format}/**',
    forbid(`platform|shared|components|lists|account|updates|navigation|${JOBS}|frame`),
  ],
  [
    'page/src/platform/**',
    forbid(`shared/(?!async/|format/)|components|lists|account|updates|navigation|${JOBS}|frame`),
  ],
  ['page/src/shared/*.ts', forbid(`components|lists|account|updates|navigation|${JOBS}|frame`)],
  ['page/src/{components,styles}/**', forbid(`lists|account|updates|navigation|${JOBS}|frame`)],
  ['page/src/{lists,account,updates,navigation}/**', forbid(`${JOBS}|frame`)],
  [`page/src/{${JOBS.replaceAll('|', ',')}}/**`, forbid('frame')],
].map(([files, options]) => ({ files: [files], rules: { 'no-restricted-imports': ['error', options] } }))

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
    files: ['page/src/**/*.{ts,vue}'],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.vue', '.js', '.mjs'] })],
      'import-x/extensions': ['.ts', '.vue', '.js', '.mjs'],
      'import-x/parsers': { 'vue-eslint-parser': ['.vue'], '@typescript-eslint/parser': ['.ts'] },
    },
    // Dynamic imports count: a lazily loaded view that imports its loader back is still a cycle.
    rules: { 'import-x/no-cycle': ['error', { ignoreExternal: true }] },
  },
  ...pageLayers,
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
