// Size and first paint of the interface beside a bare page (the same Vite config,
// React 19 rendering one heading). Prints one JSON object of figures.
//   node bench/web/shell_bench.mjs        (run through bench/web/shell.sh)
import { brotliCompressSync, constants } from "node:zlib";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webRoot = path.join(here, "../../web");
const require = createRequire(path.join(webRoot, "package.json"));
const { chromium } = require("playwright-core");
const { build } = await import(require.resolve("vite"));
const LOADS = Number(process.env.BENCH_LOADS ?? 10);

// The bare page lives under node_modules so that it resolves React from web/.
const bareRoot = path.join(webRoot, "node_modules", ".cache", "tovel-bare-page");
rmSync(bareRoot, { recursive: true, force: true });
mkdirSync(bareRoot, { recursive: true });
writeFileSync(path.join(bareRoot, "index.html"), '<!doctype html><html lang="de"><head><meta charset="UTF-8"><title>bare</title></head><body><div id="root"></div><script type="module" src="./main.tsx"></script></body></html>');
writeFileSync(path.join(bareRoot, "main.tsx"), 'import { createRoot } from "react-dom/client";\ncreateRoot(document.getElementById("root")!).render(<h1>Tovel</h1>);\n');
await build({ configFile: path.join(webRoot, "vite.config.ts"), root: bareRoot, logLevel: "error", build: { outDir: path.join(bareRoot, "dist"), emptyOutDir: true } });
await build({ configFile: path.join(webRoot, "vite.config.ts"), root: webRoot, logLevel: "error" });

const brotli = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

/** The scripts index.html loads or preloads, the chunks they import statically, and the stylesheet. */
function critical(dist) {
  const html = readFileSync(path.join(dist, "index.html"), "utf8");
  const entries = [...html.matchAll(/<(?:script[^>]*src|link[^>]*rel="modulepreload"[^>]*href)="\.\/([^"]+\.js)"/g)].map((m) => m[1]);
  const css = [...html.matchAll(/rel="stylesheet"[^>]*href="\.\/([^"]+\.css)"/g)].map((m) => m[1]);
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const code = readFileSync(path.join(dist, file), "utf8");
    // Static imports only: `import"./x.js"` and `from"./x.js"`, never `import("./x.js")`.
    for (const match of code.matchAll(/(?:\bfrom\s*|\bimport\s*)["'`]\.\/([\w.-]+\.js)["'`]/g)) visit(path.posix.join(path.posix.dirname(file), match[1]));
  };
  entries.forEach(visit);
  const sizes = (files) => files.reduce((sum, file) => {
    const bytes = readFileSync(path.join(dist, file));
    return { raw: sum.raw + bytes.length, brotli: sum.brotli + brotli(bytes) };
  }, { raw: 0, brotli: 0 });
  return { js: { files: [...seen], ...sizes([...seen]) }, css: sizes(css) };
}

function serve(root) {
  const server = createServer((request, response) => {
    const file = path.join(root, decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/\/$/, "/index.html"));
    try {
      const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : file.endsWith(".html") ? "text/html" : "application/octet-stream";
      response.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" }).end(readFileSync(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

// Two animation frames after `selector` exists: the frame that shows it has been painted.
const paintProbe = (selector) => `
  localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "guest", user: null, serverUrl: "", expires_at: 0 }));
  new MutationObserver((_, observer) => {
    if (!document.querySelector(${JSON.stringify(selector)})) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = performance.now(); }));
  }).observe(document, { childList: true, subtree: true });`;

async function load(browser, url, selector) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 950 } });
  await context.route("**/*", (route) => (route.request().url().startsWith(url) ? route.continue() : route.abort()));
  await context.addInitScript(paintProbe(selector));
  const page = await context.newPage();
  await page.goto(url);
  // The paint entry reaches the timeline a little after the paint itself.
  await page.waitForFunction(() => window.__painted !== undefined && performance.getEntriesByName("first-contentful-paint").length > 0, null, { timeout: 15000 });
  const figures = await page.evaluate(() => ({
    fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null,
    painted: window.__painted,
  }));
  await context.close();
  return figures;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return +(sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2).toFixed(1);
};

const app = critical(path.join(webRoot, "dist"));
const bare = critical(path.join(bareRoot, "dist"));
const appSite = await serve(path.join(webRoot, "dist"));
const bareSite = await serve(path.join(bareRoot, "dist"));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const runs = { app: [], bare: [] };
try {
  for (let i = 0; i < LOADS; i += 1) {
    runs.bare.push(await load(browser, bareSite.url, "h1"));
    runs.app.push(await load(browser, appSite.url, "nav.side-nav"));
  }
} finally {
  await browser.close();
  appSite.server.close();
  bareSite.server.close();
}
const kb = (bytes) => +(bytes / 1024).toFixed(1);
const appPainted = median(runs.app.map((r) => r.painted));
const barePainted = median(runs.bare.map((r) => r.painted));
console.log(JSON.stringify({
  size: {
    app_critical_js: { files: app.js.files, raw_kb: kb(app.js.raw), brotli_kb: kb(app.js.brotli) },
    app_stylesheet: { raw_kb: kb(app.css.raw), brotli_kb: kb(app.css.brotli) },
    bare_page_js: { raw_kb: kb(bare.js.raw), brotli_kb: kb(bare.js.brotli) },
    js_ratio_to_bare: +(app.js.brotli / bare.js.brotli).toFixed(2),
  },
  chromium_first_paint_ms: {
    loads: LOADS,
    app_fcp_median: median(runs.app.map((r) => r.fcp)),
    app_shell_painted_median: appPainted,
    bare_fcp_median: median(runs.bare.map((r) => r.fcp)),
    bare_painted_median: barePainted,
    painted_ratio: +(appPainted / barePainted).toFixed(2),
  },
}, null, 2));
