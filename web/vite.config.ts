/// <reference types="vitest/config" />
import { defineConfig } from "vite";
// Read by the build only: the bundle gets the version alone, as a define.
import { version } from "./package.json";

/**
 * The chunk groups that index.html preloads (the modules the boot reaches
 * first); a higher priority claims a module first. React goes with the
 * account store, whose hook needs it: split over two chunks, its CommonJS
 * wrappers would need a fourth, shared runtime chunk.
 */
const bootChunks = [
  { name: "native", priority: 3, test: (id: string) => /[\\/]src[\\/]host[\\/]/.test(id) && !/anilistPagePolicy/.test(id) },
  { name: "cache", priority: 2, test: (id: string) => /[\\/]src[\\/]cache[\\/]/.test(id) },
  { name: "account", priority: 1, test: (id: string) => /[\\/]src[\\/]account[\\/]|[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id) },
];

// The interface is served from the application's own asset scheme, so every
// reference stays relative to the page.
export default defineConfig({
  base: "./",
  define: { __TOVEL_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // One stylesheet for the whole interface: lazily loaded chunks bring no CSS of their own.
    cssCodeSplit: false,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: bootChunks,
        },
      },
    },
  },
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Rendering tests in jsdom can take seconds on a loaded machine; time rules run on fake timers.
    testTimeout: 20_000,
    // The fixture account server runs as plain Node code, as in the browser tests.
    server: { deps: { external: [/[\\/]e2e[\\/]support[\\/]/] } },
  },
});
