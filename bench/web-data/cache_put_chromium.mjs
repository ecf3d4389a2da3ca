// cachePut of 1 MiB beside a bare IndexedDB put, in headless Chromium with the
// key-value cache from Vite's dev server.
//   node bench/web-data/cache_put_chromium.mjs [ROUNDS]
import { readFileSync } from "node:fs";
import { launch, startDevServer } from "../../e2e/support/chromium.mjs";
import { openPage } from "../../e2e/web-data/browser.mjs";

const rounds = Number(process.argv[2] ?? 30);
const [browser, dev] = await Promise.all([launch(), startDevServer()]);
try {
  const { page, context } = await openPage(browser);
  await page.goto(`${dev.url}/index.html`);
  await page.addScriptTag({ content: readFileSync(new URL("cache_put_page.js", import.meta.url), "utf8") });
  const result = await page.evaluate(async (rounds) => window.__benchCachePut(await import("/src/cache/kvCache.ts"), rounds), rounds);
  console.log(JSON.stringify({ engine: "chromium", ...result }));
  await context.close();
} finally {
  await Promise.all([browser.close(), dev.close()]);
}
