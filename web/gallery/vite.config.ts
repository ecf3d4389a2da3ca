// Test-only build of the component gallery into build/gallery (never web/dist).
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  root: here("."),
  base: "./",
  logLevel: "warn",
  build: { outDir: here("../../build/gallery"), emptyOutDir: true, target: "es2022", cssCodeSplit: false },
  resolve: { alias: [{ find: /^.*\/covers\/coverLoader$/, replacement: here("./fakeCoverLoader.ts") }] },
  oxc: { jsx: { runtime: "automatic" } },
});
