// The fixture account server itself: its rules are what the other tests rely on.
//   node --test e2e/web-data/fixture_test.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, beforeEach, test } from "node:test";
import { startAccountServer } from "../support/account-server.mjs";

let server;
const request = (path, init = {}) => fetch(server.url + path, init);
const post = (path, body, headers = {}) =>
  request(path, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) });
const bearer = (token) => ({ Authorization: `Bearer ${token}` });

before(async () => {
  server = await startAccountServer({ setupCode: "code-1" });
});
after(() => server.close());
beforeEach(() => server.reset());

test("auth: registration needs the setup code, a valid name and a free one", async () => {
  assert.equal((await post("/api/auth/register", { username: "mika", password: "pw" })).status, 401);
  for (const body of [{ username: "  ab ", password: "pw" }, { username: "x".repeat(33), password: "pw" }, { username: "mika", password: "" }]) {
    assert.equal((await post("/api/auth/register", body, bearer("code-1"))).status, 422, JSON.stringify(body));
  }
  const made = await post("/api/auth/register", { username: " Mika ", password: "pw" }, bearer("code-1"));
  const session = await made.json();
  assert.equal(made.status, 201);
  assert.ok(session.token.length >= 32 && session.expires_at > Date.now());
  assert.deepEqual(session.user, { id: "u-1", username: "mika" });
  assert.equal((await post("/api/auth/register", { username: "MIKA", password: "x" }, bearer("code-1"))).status, 409);
});

test("auth: sign-in, the bearer rule and sign-out", async () => {
  server.seed("users", [{ id: "u-7", username: "mika", password: "pw" }]);
  assert.equal((await post("/api/auth/login", { username: "mika", password: "falsch" })).status, 401);
  const { token } = await (await post("/api/auth/login", { username: "Mika", password: "pw", device_id: "d".repeat(32), previous_token: "alt" })).json();
  assert.deepEqual(server.state.logins.at(-1), { username: "Mika", device_id: "d".repeat(32), previous_token: "alt" });
  assert.equal((await request("/api/search?q=stern", { headers: bearer(token) })).status, 200);
  assert.equal((await request("/api/search")).status, 401);
  assert.equal((await request("/api/unknown", { headers: bearer(token) })).status, 404);
  assert.equal((await post("/api/auth/logout", {}, bearer(token))).status, 204);
  assert.equal((await request("/api/search", { headers: bearer(token) })).status, 401);
  server.seed("users", [{ id: "u-8", username: "alt", token: "e".repeat(40), expires_at: Date.now() - 1 }]);
  assert.equal((await request("/api/search", { headers: bearer("e".repeat(40)) })).status, 401);
  // Diagnostics take no bearer, but not a bad one.
  const batch = { session: "s", events: [{ id: "1", kind: "start", component: "shell", code: "start" }] };
  assert.equal((await post("/api/diagnostics", batch)).status, 204);
  assert.equal((await post("/api/diagnostics", batch, bearer("kaputt"))).status, 401);
  assert.equal((await post("/api/diagnostics", { events: [] })).status, 400);
});

test("CORS: the page's origin on every answer, and preflights name each header", async () => {
  for (const [origin, allowed] of [["tovel://localhost", "tovel://localhost"], ["http://127.0.0.1:5173", "http://127.0.0.1:5173"], ["https://evil.example", "*"]]) {
    const answer = await request("/nowhere", { headers: { Origin: origin } });
    assert.equal(answer.status, 404);
    assert.deepEqual(await answer.json(), { error: "not found" });
    assert.equal(answer.headers.get("access-control-allow-origin"), allowed);
    assert.equal(answer.headers.get("vary"), "Origin");
  }
  const preflight = await request("/api/diagnostics", { method: "OPTIONS", headers: { Origin: "tovel://localhost" } });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get("access-control-allow-methods"), "GET, POST, DELETE, OPTIONS");
  assert.equal(preflight.headers.get("access-control-allow-headers"), "Authorization, Content-Type, X-Tovel-Playback");
});

test("scripted answers: counted, and every kind of misbehaviour", async () => {
  server.script([
    { method: "GET", path: "/api/home", status: 503, json: { down: true }, times: 2 },
    { prefix: "/covers/a/", redirect: "/covers/b/x.png" },
    { path: "/slow", delayMs: 50, body: "spät", type: "text/plain" },
    { path: "/silent", noAnswer: true },
    { path: "/cut", dropMidBody: true, json: { items: ["a", "b", "c"] } },
  ]);
  assert.equal((await request("/api/home")).status, 503);
  assert.equal((await request("/api/home")).status, 503);
  assert.equal((await request("/api/home")).status, 401, "back to the route after two answers");
  const redirect = await request("/covers/a/p.png", { redirect: "manual" });
  assert.deepEqual([redirect.status, redirect.headers.get("location")], [302, "/covers/b/x.png"]);
  assert.equal(await (await request("/slow")).text(), "spät");
  await assert.rejects(request("/silent", { signal: AbortSignal.timeout(200) }));
  await assert.rejects((await request("/cut")).text());
  const entry = server.log().find((logged) => logged.path === "/slow");
  assert.equal(entry.method, "GET");
  assert.equal(typeof entry.time, "number");
});

test("covers: a picture made in code, or the misbehaving answers the loader must refuse", async () => {
  const picture = await request("/covers/aniworld/img/x.png?format=webp");
  assert.equal(picture.headers.get("content-type"), "image/png");
  assert.deepEqual([...new Uint8Array(await picture.arrayBuffer()).slice(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  server.seed("covers", { "/covers/a/type.png": "wrong-type", "/covers/a/declared.png": "over-declared", default: "oversized" });
  assert.equal((await request("/covers/a/type.png")).headers.get("content-type"), "text/html");
  assert.ok(Number((await request("/covers/a/declared.png")).headers.get("content-length")) > 2_000_000);
  const oversized = await request("/covers/a/big.png");
  assert.equal(oversized.headers.get("content-length"), null);
  assert.ok((await oversized.arrayBuffer()).byteLength > 2_000_000);
});

test("the command-line mode prints its address, is driven by control routes and ends with its input", async () => {
  const child = spawn(process.execPath, [fileURLToPath(new URL("../support/account-server.mjs", import.meta.url)), "--setup-code", "cli-code"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  const { url } = JSON.parse(line);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
  const control = (path, body) => fetch(url + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  await control("/__fixture/seed", { playback: { status: "unavailable", streams: [] } });
  await control("/__fixture/script", { path: "/api/skips", status: 500 });
  const registered = await fetch(`${url}/api/auth/register`, {
    method: "POST",
    headers: { Authorization: "Bearer cli-code" },
    body: JSON.stringify({ username: "nora", password: "pw" }),
  });
  const { token } = await registered.json();
  const playback = await fetch(`${url}/api/playback`, { method: "POST", headers: bearer(token), body: "{}" });
  assert.deepEqual(await playback.json(), { status: "unavailable", streams: [] });
  assert.equal((await fetch(`${url}/api/skips?mal_id=1`, { headers: bearer(token) })).status, 500);
  // Other areas keep counters of their own beside it.
  assert.equal((await (await control("/__fixture/counters")).json()).playback, 1);
  const log = await (await control("/__fixture/log")).json();
  assert.deepEqual(log.map((entry) => entry.path), ["/api/auth/register", "/api/playback", "/api/skips"]);
  assert.deepEqual(log[2].query, { mal_id: "1" });
  child.stdin.end();
  const [code] = await once(child, "exit");
  assert.equal(code, 0);
});
