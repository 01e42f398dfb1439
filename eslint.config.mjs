// The page's scripts are classic scripts run by the web view; the page tests
// and benchmarks are Node modules that also hand functions to the page.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['ui/js/**/*.js', 'tests/gui/**/*.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: {
      sourceType: 'module',
      ecmaVersion: 2022,
      globals: { ...globals.node, ...globals.browser },
    },
  },
  { ignores: ['node_modules/', 'build*/'] },
];
