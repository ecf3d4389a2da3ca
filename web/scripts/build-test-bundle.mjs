// Builds the test bundle (src/testing/testBundle.ts) into one IIFE script.
//   node scripts/build-test-bundle.mjs OUT-FOLDER   → OUT-FOLDER/tovel-test-bundle.js
// The output never goes to dist/: the shipped interface does not contain it.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const web = fileURLToPath(new URL("..", import.meta.url));
const out = resolve(process.argv[2] ?? "");
if (!process.argv[2] || out.startsWith(resolve(web, "dist"))) {
  console.error("usage: build-test-bundle.mjs OUT-FOLDER (outside web/dist)");
  process.exit(2);
}
const { version } = JSON.parse(readFileSync(resolve(web, "package.json"), "utf8"));

await build({
  configFile: false,
  root: web,
  logLevel: "warn",
  publicDir: false,
  define: { __TOVEL_VERSION__: JSON.stringify(version), "process.env.NODE_ENV": JSON.stringify("production") },
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: out,
    emptyOutDir: true,
    target: "es2022",
    minify: false,
    lib: {
      entry: resolve(web, "src/testing/testBundle.ts"),
      formats: ["iife"],
      name: "TovelTestBundle",
      fileName: () => "tovel-test-bundle.js",
    },
  },
});
console.log(resolve(out, "tovel-test-bundle.js"));
