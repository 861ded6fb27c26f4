import js from '@eslint/js';
import globals from 'globals';

// ESLint's recommended rules over every script of the page, its tests and its tools. Scripts
// that drive a browser hand functions to the page (page.evaluate), so they see both worlds.
export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['src/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['tests/**/*.{js,mjs}', 'bench/**/*.mjs', 'brand/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ['vite.config.js'],
    languageOptions: { globals: globals.node },
  },
];
