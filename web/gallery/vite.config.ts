// Test-only build of the component gallery into build/gallery (never web/dist).
import { defineConfig } from "vite";

const here = (path: string) => decodeURIComponent(new URL(path, import.meta.url).pathname);

export default defineConfig({
  root: here("."),
  base: "./",
  logLevel: "warn",
  build: { outDir: here("../../build/gallery"), emptyOutDir: true, target: "es2022", cssCodeSplit: false },
  resolve: { alias: [{ find: /^.*\/covers\/coverLoader$/, replacement: here("./fakeCoverLoader.ts") }] },
  oxc: { jsx: { runtime: "automatic" } },
});
