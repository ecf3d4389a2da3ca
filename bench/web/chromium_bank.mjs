// canonicalBank benchmark in headless Chromium (Debian's), the module served
// by Vite's dev server over web/. Prints one JSON line of figures.
//   node bench/web/chromium_bank.mjs
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webRoot = path.join(here, "../../web");
const require = createRequire(path.join(webRoot, "package.json"));
const { chromium } = require("playwright-core");
const { createServer } = await import(require.resolve("vite"));

const server = await createServer({ root: webRoot, logLevel: "error", server: { host: "127.0.0.1", port: 0, strictPort: false } });
await server.listen();
const { port } = server.httpServer.address();
const origin = `http://127.0.0.1:${port}`;
const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage();
  // Only the dev server answers; anything else is refused.
  await page.route("**/*", (route) => (route.request().url().startsWith(origin) ? route.fallback() : route.abort()));
  await page.route(`${origin}/__bench.html`, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>bench</title>" }));
  await page.goto(`${origin}/__bench.html`);
  await page.addScriptTag({ content: readFileSync(path.join(here, "bank_workload.js"), "utf8") });
  const figures = await page.evaluate(async () => {
    const { canonicalBank } = await import("/src/bank/canonicalBank.ts");
    return globalThis.runBankBenchmark(canonicalBank);
  });
  console.log(JSON.stringify({ engine: "chromium", ...figures }));
} finally {
  await browser.close();
  await server.close();
}
