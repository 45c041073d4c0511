// Two documents, one shared script module. Every module of src/lib (and the runtime and the
// native bridge it pulls in) goes into the shared "lib" chunk, so both windows load the same
// file and its style sheet; each window's own code stays in its entry.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const bridge = here('../shell/bridge/bridge.js');

function sharedChunk(id) {
  if (id.includes('/node_modules/') || id.startsWith(here('./src/lib/')) || id === bridge) {
    return 'lib';
  }
  return undefined;
}

export default defineConfig({
  base: '/',
  plugins: [svelte()],
  resolve: {
    alias: {
      $lib: here('./src/lib'),
      $bridge: bridge,
    },
    // The unit tests mount components, which needs Svelte's browser runtime.
    ...(process.env.VITEST ? { conditions: ['browser'] } : {}),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // WebKit and Chromium both know modulepreload; a polyfill would only add code.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: here('./index.html'),
        quick: here('./quick.html'),
      },
      output: {
        manualChunks: sharedChunk,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: {
    // The development build of the program loads its pages from here.
    host: 'localhost',
    port: 5181,
    strictPort: true,
    fs: { allow: [here('.'), bridge] },
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
    // Generous limits: a test or hook that waits says what for; a busy 2-CPU machine may take
    // seconds to load a module afresh.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
