// The built interface (web/dist) in headless Chromium, served on loopback with
// the shell's content policy, against the fixture account server: the token's
// way into the keyring at boot and the diagnostics start event it enables.
//   node --test e2e/web-data/chromium_built_test.mjs   (after `npm run build` in web/)
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, test } from "node:test";
import { startAccountServer } from "../support/account-server.mjs";
import { launch, until } from "../support/chromium.mjs";
import { openPage, serveDist } from "./browser.mjs";

const TOKEN = "f".repeat(48);
const screens = new URL("../../build/screens/", import.meta.url);
let browser;
let dist;
let server;

before(async () => {
  [browser, dist, server] = await Promise.all([launch(), serveDist(), startAccountServer()]);
  mkdirSync(screens, { recursive: true });
});

after(async () => {
  await Promise.all([browser?.close(), dist?.close(), server?.close()]);
});

beforeEach(() => {
  server.reset();
  server.seed("users", [{ id: "u-7", username: "mika", password: "pw", token: TOKEN }]);
});

function accountRecord(extra = {}) {
  return JSON.stringify({ mode: "account", user: { id: "u-7", username: "mika" }, serverUrl: server.url, expires_at: Date.now() + 86_400_000, ...extra });
}

const diagnosticsRequests = () => server.log().filter((entry) => entry.method === "POST" && entry.path === "/api/diagnostics");

/** Loads the built page under a fake clock and lets the reporter's 5 s pass. */
async function load(options) {
  const view = await openPage(browser, options);
  await view.page.clock.install();
  await view.page.goto(`${dist.url}/index.html`);
  // The root renders once the account store is ready: the interface or the first-start screen.
  await view.page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
  return view;
}

test("an old record's token moves into the keyring and its start event carries it", async () => {
  const view = await load({ storage: { "tovel-account-v1": accountRecord({ token: TOKEN }) } });
  const { page } = view;
  const calls = await until(() => page.evaluate(() => (window.__tokenCalls.length ? window.__tokenCalls : null)), "token_store");
  assert.deepEqual(calls, [{ command: "token_store", args: { server: server.url, user: "u-7", token: TOKEN } }]);
  const record = await page.evaluate(() => localStorage.getItem("tovel-account-v1"));
  assert.ok(!record.includes(TOKEN), record);
  assert.equal(JSON.parse(record).mode, "account");
  await page.clock.runFor(5_000);
  const [request] = await until(() => diagnosticsRequests().length && diagnosticsRequests(), "the start event");
  assert.equal(request.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(request.headers.origin, dist.url);
  assert.deepEqual(request.body.events.map((event) => event.code), ["start"]);
  assert.equal(request.body.version, "0.4.19");
  await page.screenshot({ path: new URL("web_data_chromium_built.png", screens).pathname });
  view.checkClean();
  await view.context.close();
});

test("a stored account reads its token from the keyring", async () => {
  const view = await load({ storage: { "tovel-account-v1": accountRecord() }, keyring: { [`${server.url}|u-7`]: TOKEN } });
  await view.page.clock.runFor(5_000);
  const [request] = await until(() => diagnosticsRequests().length && diagnosticsRequests(), "the start event");
  assert.equal(request.headers.authorization, `Bearer ${TOKEN}`);
  const calls = await view.page.evaluate(() => window.__tokenCalls);
  assert.deepEqual(calls, [{ command: "token_read", args: { server: server.url, user: "u-7" } }]);
  view.checkClean();
  await view.context.close();
});

test("a guest reports without authorisation; an undecided user sends nothing until a mode is chosen", async () => {
  const view = await load({ storage: { "tovel-account-v1": JSON.stringify({ mode: null, serverUrl: server.url }) } });
  const { page } = view;
  await page.clock.runFor(120_000);
  // Another page of the origin chooses guest mode: the store takes it over and the root switches reporting on.
  await page.evaluate((url) => {
    localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "guest", serverUrl: url }));
    window.dispatchEvent(new StorageEvent("storage", { key: "tovel-account-v1" }));
  }, server.url);
  await page.clock.runFor(5_000);
  const requests = await until(() => diagnosticsRequests().length && diagnosticsRequests(), "the guest's start event");
  assert.equal(requests.length, 1);
  assert.equal(requests[0].headers.authorization, undefined);
  assert.deepEqual(requests[0].body.events.map((event) => event.code), ["start"]);
  assert.deepEqual(await page.evaluate(() => window.__tokenCalls), []);
  view.checkClean();
  await view.context.close();
});
