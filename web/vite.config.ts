/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The interface is served from the application's own asset scheme, so every
// reference stays relative to the page.
export default defineConfig({
  base: "./",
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
          groups: [
            // The host bridge is a chunk of its own that index.html preloads;
            // its AniList page policy stays a lazily loaded chunk.
            {
              name: "native",
              test: (id) => /[\\/]src[\\/]host[\\/]/.test(id) && !/anilistPagePolicy/.test(id),
            },
          ],
        },
      },
    },
  },
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
