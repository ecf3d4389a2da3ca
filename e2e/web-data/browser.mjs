// Headless Chromium for the web-data browser tests: Debian's chromium through
// playwright-core, a command-bridge stand-in that answers the token commands
// from a map, and a guard that fails any request to another host.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const web = fileURLToPath(new URL("../../web/", import.meta.url));
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");

// The shell's content policy for the built page.
const CONTENT_POLICY = "script-src 'self'; object-src 'none'; base-uri 'none'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".webmanifest": "application/manifest+json" };

export async function launch() {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
}

/** Serves web/dist on loopback with the shell's content policy. */
export async function serveDist() {
  const root = join(web, "dist");
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "") || "index.html";
    try {
      const data = await readFile(join(root, path));
      res.writeHead(200, { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream", "Content-Security-Policy": CONTENT_POLICY });
      res.end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

/**
 * A page with the bridge stand-in: every token command is recorded in
 * window.__tokenCalls and answered from window.__keyring (seeded with
 * `keyring`, "server|user" → token); `storage` is written to local storage
 * before the page's own scripts run. Requests to any host but 127.0.0.1 fail
 * the test.
 */
export async function openPage(browser, { keyring = {}, storage = {} } = {}) {
  const context = await browser.newContext();
  const outside = [];
  await context.route("**/*", (route) => {
    const { hostname, protocol } = new URL(route.request().url());
    if (hostname === "127.0.0.1" || protocol === "data:" || protocol === "blob:") return route.continue();
    outside.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript(
    ({ keyring, storage }) => {
      if (!sessionStorage.getItem("__seeded")) {
        sessionStorage.setItem("__seeded", "1");
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        sessionStorage.setItem("__keyring", JSON.stringify(keyring));
      }
      const tokens = new Map(Object.entries(JSON.parse(sessionStorage.getItem("__keyring") ?? "{}")));
      const save = () => sessionStorage.setItem("__keyring", JSON.stringify(Object.fromEntries(tokens)));
      window.__tokenCalls = [];
      window.__keyring = tokens;
      window.__tovelIpc = {
        async invoke(command, args) {
          if (command.startsWith("token_")) {
            window.__tokenCalls.push({ command, args });
            const key = `${args.server}|${args.user}`;
            if (command === "token_store") tokens.set(key, args.token);
            if (command === "token_delete") tokens.delete(key);
            save();
            return command === "token_read" ? (tokens.get(key) ?? null) : null;
          }
          return null;
        },
        async listen() {
          return async () => {};
        },
      };
    },
    { keyring, storage },
  );
  return {
    page,
    context,
    problems,
    /** Fails when the page reached another host or threw. */
    checkClean() {
      if (outside.length) throw new Error(`requests left the machine: ${outside.join(", ")}`);
      if (problems.length) throw new Error(`page errors: ${problems.join("; ")}`);
    },
  };
}

/** Waits (at most `ms`) for `probe` to answer something truthy. */
export async function until(probe, what, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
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
