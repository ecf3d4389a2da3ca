// The fixture account server of the browser and desktop tests (never shipped).
// Node's standard library only; binds 127.0.0.1 on an ephemeral port.
//
// From Node tests:   const server = await startAccountServer({ setupCode });
//                    server.url, server.log(), server.script(rule), server.seed(name, value), server.reset(), server.close()
// From other tests:  node e2e/support/account-server.mjs [--setup-code CODE]
//                    prints one JSON line {"url": …} and ends when its standard input closes;
//                    driven through the control routes under /__fixture/ (see README.md).
//
// Each area's routes are one module in account-routes/ (loaded in file-name order).
import { randomBytes } from "node:crypto";
import { readdirSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ROUTES_DIR = join(here, "account-routes");
const BODY_LIMIT = 8 * 1024 * 1024;
const SESSION_MS = 30 * 24 * 3600 * 1000;
const CORS_METHODS = "GET, POST, DELETE, OPTIONS";
const CORS_HEADERS = "Authorization, Content-Type, X-Tovel-Playback";
const LOOPBACK_ORIGIN = /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;

export const DEFAULT_SETUP_CODE = "fixture-setup-code";

async function loadRouteModules() {
  const files = readdirSync(ROUTES_DIR)
    .filter((name) => name.endsWith(".mjs"))
    .sort();
  return Promise.all(files.map((name) => import(pathToFileURL(join(ROUTES_DIR, name)).href)));
}

function allowedOrigin(origin) {
  if (origin === "tovel://localhost" || (origin && LOOPBACK_ORIGIN.test(origin))) return origin;
  return "*";
}

function corsHeaders(req) {
  // Retry-After is readable by the page only when exposed (the account panel counts it down).
  return { "Access-Control-Allow-Origin": allowedOrigin(req.headers.origin), "Access-Control-Expose-Headers": "Retry-After", Vary: "Origin" };
}

function bearerOf(req) {
  const header = req.headers.authorization ?? "";
  return header.startsWith("Bearer ") ? header.slice(7) : null;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new Error("body too large"));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function parseBody(raw) {
  if (raw.length === 0) return undefined;
  const text = raw.toString("utf8");
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** Matches a scripted rule or a route against a request; a rule's `query`
 * names parameters that must have exactly these values. */
function matches(entry, method, path, params) {
  if (entry.method && entry.method !== method) return false;
  if (entry.path !== undefined && entry.path !== path) return false;
  if (entry.prefix !== undefined && !path.startsWith(entry.prefix)) return false;
  if (entry.query && Object.entries(entry.query).some(([name, value]) => params?.get(name) !== String(value))) return false;
  return true;
}

/**
 * Sends a reply: { status, json, body (text, Buffer or a function writing to
 * the response), headers, type, delayMs, noAnswer, dropMidBody, redirect }.
 */
async function send(req, res, reply) {
  if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
  if (reply.noAnswer) return; // the socket stays open until the client gives up or the server closes
  const headers = { ...corsHeaders(req), ...(reply.headers ?? {}) };
  let status = reply.status ?? 200;
  let body = reply.body;
  if (reply.redirect) {
    status = reply.status ?? 302;
    headers.Location = reply.redirect;
  }
  if (reply.json !== undefined) {
    body = JSON.stringify(reply.json);
    headers["Content-Type"] ??= "application/json";
  }
  if (reply.type) headers["Content-Type"] = reply.type;
  if (typeof body === "function") {
    res.writeHead(status, headers);
    await body(res);
    return;
  }
  const data = body === undefined || body === null ? Buffer.alloc(0) : Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  if (reply.dropMidBody) {
    headers["Content-Length"] = String(Math.max(data.length, 2) * 2);
    res.writeHead(status, headers);
    res.write(data.subarray(0, Math.ceil(data.length / 2)));
    await new Promise((resolve) => setTimeout(resolve, 20));
    res.socket?.destroy();
    return;
  }
  headers["Content-Length"] ??= String(data.length);
  res.writeHead(status, headers);
  res.end(status === 204 || req.method === "HEAD" ? undefined : data);
}

export async function startAccountServer(options = {}) {
  const modules = [...(await loadRouteModules()), ...(options.routes ?? [])];
  const settings = { setupCode: options.setupCode ?? DEFAULT_SETUP_CODE };
  const routes = [];
  const log = [];
  let rules = [];
  let state;
  let url = "";
  const openSockets = new Set();

  const fixture = {
    settings,
    get url() {
      return url;
    },
    get state() {
      return state;
    },
    /**
     * Adds a route. `auth`: "required" (default for /api paths: a missing,
     * revoked or expired bearer answers 401), "optional" (no bearer is fine,
     * a bad one is not) or "none".
     */
    route(method, path, handler, { prefix = false, auth } = {}) {
      routes.push({ method, [prefix ? "prefix" : "path"]: path, handler, auth });
    },
    /** Creates (or finds) a user; names are kept lower-cased. */
    addUser({ id, username, password = "" }) {
      const name = String(username).trim().toLowerCase();
      const user = { id: id ?? `u-${state.users.size + 1}`, username: name, password };
      state.users.set(name, user);
      return user;
    },
    findUser(username) {
      return state.users.get(String(username ?? "").trim().toLowerCase()) ?? null;
    },
    /** A new session as the server hands it out: token, expires_at, user. */
    issueSession(user, { token, expiresAt } = {}) {
      const session = {
        token: token ?? randomBytes(24).toString("hex"),
        expires_at: expiresAt ?? Date.now() + SESSION_MS,
        user: { id: user.id, username: user.username },
        revoked: false,
      };
      state.sessions.set(session.token, session);
      return { token: session.token, expires_at: session.expires_at, user: session.user };
    },
    /** The live session of a bearer token, else null. */
    sessionOf(token) {
      const session = token ? state.sessions.get(token) : undefined;
      return session && !session.revoked && session.expires_at > Date.now() ? session : null;
    },
    revoke(token) {
      const session = state.sessions.get(token);
      if (session) session.revoked = true;
    },
  };

  function reset() {
    state = { users: new Map(), sessions: new Map(), seeds: {}, counters: {} };
    rules = [];
    log.length = 0;
    for (const module of modules) module.init?.(state, fixture);
  }

  /** Seeds go to the area that reads them; "users" makes accounts (and sessions when a token is given). */
  function seed(name, value) {
    if (typeof name === "object" && name !== null) {
      for (const [key, member] of Object.entries(name)) seed(key, member);
      return;
    }
    if (name === "users") {
      for (const entry of value) {
        const user = fixture.addUser(entry);
        if (entry.token) fixture.issueSession(user, { token: entry.token, expiresAt: entry.expires_at });
      }
      return;
    }
    state.seeds[name] = value;
  }

  function script(rule) {
    // times: how many requests the rule answers; 0 means every one.
    for (const entry of Array.isArray(rule) ? rule : [rule]) rules.push({ ...entry, left: entry.times === 0 ? Infinity : (entry.times ?? 1) });
  }

  async function control(req, res, path, body) {
    const answer = (json) => send(req, res, { json });
    switch (`${req.method} ${path}`) {
      case "POST /__fixture/script":
        script(body);
        return answer({ ok: true });
      case "GET /__fixture/log":
        return answer(log);
      case "POST /__fixture/reset":
        reset();
        return answer({ ok: true });
      case "POST /__fixture/seed":
        seed(body ?? {});
        return answer({ ok: true });
      case "GET /__fixture/counters":
        return answer(state.counters);
      default:
        return send(req, res, { status: 404, json: { error: "unknown control route" } });
    }
  }

  async function handle(req, res) {
    const address = new URL(req.url, "http://127.0.0.1");
    const path = address.pathname;
    const raw = await readBody(req);
    const body = parseBody(raw);
    if (path.startsWith("/__fixture/")) return control(req, res, path, body);

    log.push({
      method: req.method,
      path,
      query: Object.fromEntries(address.searchParams),
      headers: { ...req.headers },
      body,
      time: Date.now(),
    });

    if (req.method === "OPTIONS") {
      return send(req, res, {
        status: 204,
        headers: { "Access-Control-Allow-Methods": CORS_METHODS, "Access-Control-Allow-Headers": CORS_HEADERS, "Access-Control-Max-Age": "600" },
      });
    }

    const rule = rules.find((entry) => entry.left > 0 && matches(entry, req.method, path, address.searchParams));
    if (rule) {
      rule.left -= 1;
      return send(req, res, rule);
    }

    const route = routes.find((entry) => matches(entry, req.method, path));
    const auth = route?.auth ?? (path.startsWith("/api/") ? "required" : "none");
    const token = bearerOf(req);
    const session = fixture.sessionOf(token);
    if ((auth === "required" && !session) || (auth === "optional" && token !== null && !session)) {
      return send(req, res, { status: 401, json: { error: "unauthorized" } });
    }
    if (!route) return send(req, res, { status: 404, json: { error: "not found" } });
    const reply = await route.handler({
      req,
      res,
      method: req.method,
      path,
      query: address.searchParams,
      headers: req.headers,
      body,
      raw,
      token,
      session,
      state,
      seeds: state.seeds,
      fixture,
    });
    if (reply) return send(req, res, reply);
  }

  reset();
  for (const module of modules) module.register(fixture);

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(req, res, { status: 500, json: { error: String(error?.message ?? error) } });
      else res.destroy();
    });
  });
  server.on("connection", (socket) => {
    openSockets.add(socket);
    socket.on("close", () => openSockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    server,
    fixture,
    log: () => log.map((entry) => ({ ...entry })),
    script,
    seed,
    reset,
    get state() {
      return state;
    },
    close() {
      for (const socket of openSockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// Command-line mode for the desktop tests.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const at = process.argv.indexOf("--setup-code");
  const setupCode = at > 0 ? process.argv[at + 1] : undefined;
  const server = await startAccountServer({ setupCode });
  process.stdout.write(JSON.stringify({ url: server.url }) + "\n");
  process.stdin.on("end", () => server.close().then(() => process.exit(0)));
  process.stdin.on("close", () => server.close().then(() => process.exit(0)));
  process.stdin.resume();
}
