// Browser-test harness for the interface's screens: serves a built folder on
// loopback, drives Debian's chromium through playwright-core, refuses and lists
// every request to another host, and writes screenshots under build/screens/.
// Run inside a private network namespace (see run.sh).
import { createServer } from "node:http";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
export const repo = resolve(here, "../..");
export const build = process.env.TOVEL_BUILD_DIR ? resolve(process.env.TOVEL_BUILD_DIR) : join(repo, "build");
export const screens = join(build, "screens");
const require = createRequire(join(repo, "web", "package.json"));
const { chromium } = require("playwright-core");

const types = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
  ".png": "image/png", ".json": "application/json", ".webmanifest": "application/manifest+json", ".txt": "text/plain",
};

/** Serves `root` on 127.0.0.1; answers its base address and a close function. */
export async function serve(root) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root)) return response.writeHead(403).end();
    try {
      if (statSync(file).isDirectory()) file = join(file, "index.html");
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
      response.end(body);
    } catch {
      response.writeHead(404).end("not found");
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((done) => server.close(done)) };
}

export async function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--font-render-hinting=none"] });
}

const loopback = (url) => /^(data|blob|about):/.test(url) || /^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?\//.test(url);

/** A fresh context and page: outside requests aborted and listed; `online` pins navigator.onLine. */
export async function openPage(browser, { viewport = { width: 1440, height: 950 }, online = true, reducedMotion, forcedColors, guest = true, init } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion, forcedColors, deviceScaleFactor: 1 });
  const outside = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (loopback(url)) return route.continue();
    outside.push(url);
    return route.abort("blockedbyclient");
  });
  // Only loopback is up in the namespace, which both engines report as offline.
  if (online) await context.addInitScript(() => Object.defineProperty(Navigator.prototype, "onLine", { get: () => true }));
  if (guest) {
    await context.addInitScript(() => {
      if (!localStorage.getItem("tovel-account-v1")) {
        localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "guest", user: null, serverUrl: "", expires_at: 0 }));
      }
    });
  }
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  return { context, page, outside, errors };
}

export function screenshotPath(name) {
  mkdirSync(screens, { recursive: true });
  return join(screens, `${name}.png`);
}

/** Named checks with a summary; the process fails when one failed. */
export class Checks {
  passed = 0;
  failed = 0;
  check(name, condition, detail = "") {
    if (condition) this.passed += 1;
    else this.failed += 1;
    console.log(`${condition ? "PASS" : "FAIL"} ${name}${condition ? "" : ` ${detail}`}`);
  }
  equal(name, actual, expected) {
    const same = JSON.stringify(actual) === JSON.stringify(expected);
    this.check(name, same, `got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
  finish() {
    console.log(`${this.passed} passed, ${this.failed} failed`);
    process.exitCode = this.failed ? 1 : 0;
  }
}
