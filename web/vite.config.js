import { defineConfig } from 'vite';

// The native shell embeds dist/ under fixed keys: the page, one script, one style sheet and
// the logo. These names are part of that contract, so they are pinned here rather than left
// to content hashing, and everything that could add a further file is switched off.
export const SCRIPT_FILE = 'assets/index-DJ38kJ_A.js';
export const STYLE_FILE = 'assets/index-Cf7OEp4p.css';
export const LOGO_FILE = 'assets/quorvane-logo.png';

export default defineConfig({
  publicDir: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: SCRIPT_FILE,
        chunkFileNames: SCRIPT_FILE,
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? asset.name ?? '';
          if (name.endsWith('.css')) return STYLE_FILE;
          if (name.endsWith('.png')) return LOGO_FILE;
          return 'assets/[name][extname]';
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
  },
});
