// The harness of the Chromium tests of the interface: Debian's chromium through
// playwright-core, a static server and Vite's dev server on loopback, pages
// that refuse and list every request to another host, a stand-in command
// bridge, screenshots under build/screens/ and named checks.
// The tests run inside a private network namespace (e2e/screens/run.sh) or
// through `node --test`; either way nothing leaves the machine.
import { createServer } from "node:http";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
export const web = join(repo, "web");
export const build = process.env.TOVEL_BUILD_DIR ? resolve(process.env.TOVEL_BUILD_DIR) : join(repo, "build");
export const screens = join(build, "screens");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");

const types = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
  ".png": "image/png", ".json": "application/json", ".webmanifest": "application/manifest+json", ".txt": "text/plain",
};

/** Serves `root` on 127.0.0.1 with `headers` on every answer; answers its base address and a close function. */
export async function serve(root, headers = {}) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root)) return response.writeHead(403).end();
    try {
      if (statSync(file).isDirectory()) file = join(file, "index.html");
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store", ...headers });
      response.end(body);
    } catch {
      response.writeHead(404).end("not found");
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((done) => server.close(done)) };
}

/**
 * Vite's dev server over web/, on loopback: the interface's modules as they
 * are in the source tree. Its pre-bundled dependencies go to a folder of its
 * own, so tests running at the same time do not rewrite each other's.
 */
export async function startDevServer() {
  const { createServer: createViteServer } = await import(join(web, "node_modules/vite/dist/node/index.js"));
  const cacheDir = await mkdtemp(join(tmpdir(), "tovel-vite-"));
  const vite = await createViteServer({
    root: web,
    cacheDir,
    logLevel: "error",
    optimizeDeps: { include: ["react", "react/jsx-runtime", "react-dom/client"] },
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  });
  await vite.listen();
  const address = vite.httpServer.address();
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: async () => {
      await vite.close();
      await rm(cacheDir, { recursive: true, force: true });
    },
  };
}

/** Debian's chromium, headless; `args` adds switches. */
export async function launch(args = []) {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--font-render-hinting=none", ...args] });
}

const loopback = (url) => /^(data|blob|about):/.test(url) || /^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?\//.test(url);

/** Aborts every request of `context` to another host; answers the list they are recorded in. */
export async function refuseOutside(context) {
  const outside = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (loopback(url)) return route.continue();
    outside.push(url);
    return route.abort("blockedbyclient");
  });
  return outside;
}

/** A fresh context and page: outside requests aborted and listed; `online` pins navigator.onLine. */
export async function openPage(browser, { viewport = { width: 1440, height: 950 }, online = true, reducedMotion, forcedColors, guest = true, init } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion, forcedColors, deviceScaleFactor: 1 });
  const outside = await refuseOutside(context);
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

/**
 * The init script of a stand-in command bridge (window.__tovelIpc): a keyring
 * in window.__keyring ("server|user" → token, seeded with `keyring`; with
 * `persistKeyring` it outlives reloads of the tab) whose every call is recorded
 * in window.__tokenCalls, the bootstrap answer, empty profile copies and
 * download list, event listeners that window.__emit(event, payload) reaches,
 * and with `player` a player that records open_player in window.__opened and
 * player_command in window.__commands, its events sent by
 * window.__emitPlayer(event). `commands({ tokens, emit }, ...args)` runs in
 * the page first and answers the test's own commands (name → handler of the
 * call's arguments), which win over these. Any other command is refused, or
 * with `answerUnknown` answered null.
 */
export function standInBridge({ commands = () => ({}), args = [], keyring = {}, persistKeyring = false, player = false, answerUnknown = false } = {}) {
  return `(${installBridge})(${commands}, ${JSON.stringify(args)}, ${JSON.stringify({ keyring, persistKeyring, player, answerUnknown })});`;
}

// Runs in the page: it is passed as source text and uses nothing from here.
function installBridge(commands, args, options) {
  const stored = options.persistKeyring ? sessionStorage.getItem("__keyring") : null;
  const tokens = new Map(Object.entries(stored ? JSON.parse(stored) : options.keyring));
  const listeners = new Map();
  const emit = (event, payload) => (listeners.get(event) ?? []).forEach((handler) => handler(payload));
  // A keyring command: recorded, answered from the map, the map kept when asked.
  const keyring = (command, answer) => (call) => {
    window.__tokenCalls.push({ command, args: call });
    const value = answer(`${call.server}|${call.user}`, call);
    if (options.persistKeyring) sessionStorage.setItem("__keyring", JSON.stringify(Object.fromEntries(tokens)));
    return value;
  };
  window.__keyring = tokens;
  window.__tokenCalls = [];
  window.__emit = emit;
  const shared = {
    token_store: keyring("token_store", (key, call) => {
      tokens.set(key, call.token);
      return null;
    }),
    token_read: keyring("token_read", (key) => tokens.get(key) ?? null),
    token_delete: keyring("token_delete", (key) => {
      tokens.delete(key);
      return null;
    }),
    bootstrap: () => ({ serverUrl: "", token: "", capabilities: { partyStatus: true } }),
    profile_read: () => null,
    profile_write: () => null,
    download_list: () => [],
  };
  if (options.player) {
    window.__opened = [];
    window.__commands = [];
    window.__emitPlayer = (event) => emit("tovel-player-event", event);
    shared.open_player = (call) => {
      window.__opened.push(call.options);
      return null;
    };
    shared.player_command = (call) => {
      window.__commands.push(call.command);
      return true;
    };
  }
  const own = commands({ tokens, emit }, ...args) ?? {};
  window.__tovelIpc = {
    async invoke(command, call = {}) {
      const handler = Object.hasOwn(own, command) ? own[command] : Object.hasOwn(shared, command) ? shared[command] : null;
      if (handler) return handler(call);
      if (options.answerUnknown) return null;
      throw "Nicht freigegeben.";
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return async () => set.delete(handler);
    },
  };
}

/** Waits (at most `ms`, asking every `everyMs`) for `probe` to answer something truthy. */
export async function until(probe, what, ms = 15_000, everyMs = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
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
    const shown = typeof detail === "string" ? detail : JSON.stringify(detail);
    console.log(`${condition ? "PASS" : "FAIL"} ${name}${condition ? "" : ` ${shown}`}`);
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
