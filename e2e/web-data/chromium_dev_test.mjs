// The account store and server client as Vite's dev server serves them (the
// same module instances as the running interface), in headless Chromium,
// against the fixture account server: sign-in, sign-out and a 401 that ends
// the session once.
//   node --test e2e/web-data/chromium_dev_test.mjs
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import { startAccountServer } from "../support/account-server.mjs";
import { launch, startDevServer } from "../support/chromium.mjs";
import { openPage } from "./browser.mjs";

let browser;
let dev;
let server;

before(async () => {
  [browser, dev, server] = await Promise.all([launch(), startDevServer(), startAccountServer()]);
});

after(async () => {
  await Promise.all([browser?.close(), dev?.close(), server?.close()]);
});

beforeEach(() => {
  server.reset();
  server.seed("users", [{ id: "u-7", username: "mika", password: "geheim" }]);
});

async function open() {
  const view = await openPage(browser, { storage: { "tovel-account-v1": JSON.stringify({ mode: null, serverUrl: server.url }) } });
  await view.page.goto(`${dev.url}/index.html`);
  // The root renders once the account store is ready: the interface or the first-start screen.
  await view.page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0, null, { timeout: 30_000 });
  await view.page.evaluate(async () => {
    window.account = await import("/src/account/accountStore.ts");
    window.server = await import("/src/server/serverClient.ts");
  });
  return view;
}

test("a sign-in keeps its token in the keyring only, and a sign-out removes it and ends the server's session", async () => {
  const view = await open();
  const { page } = view;
  const signedIn = await page.evaluate(async () => {
    await window.account.signIn(" Mika ", "geheim");
    return {
      snapshot: window.account.getAccountSnapshot(),
      credentials: window.account.getCredentials(),
      record: localStorage.getItem("tovel-account-v1"),
      keyring: Object.fromEntries(window.__keyring),
    };
  });
  assert.deepEqual(signedIn.snapshot, { ready: true, mode: "account", user: { id: "u-7", username: "mika" }, busy: false, error: "", serverUrl: server.url });
  const token = signedIn.credentials.token;
  assert.ok(token.length >= 32);
  assert.ok(!signedIn.record.includes(token), signedIn.record);
  assert.deepEqual(signedIn.keyring, { [`${server.url}|u-7`]: token });
  const login = server.log().find((entry) => entry.path === "/api/auth/login");
  assert.equal(login.body.username, "Mika");
  assert.match(login.body.device_id, /^[0-9a-f]{32}$/);
  assert.equal(login.headers.origin, dev.url);

  const signedOut = await page.evaluate(async () => {
    await window.account.signOut();
    return { snapshot: window.account.getAccountSnapshot(), keyring: Object.fromEntries(window.__keyring), calls: window.__tokenCalls.map((call) => call.command) };
  });
  assert.equal(signedOut.snapshot.mode, null);
  assert.equal(signedOut.snapshot.error, "");
  assert.deepEqual(signedOut.keyring, {});
  assert.deepEqual(signedOut.calls, ["token_store", "token_delete"]);
  const logout = server.log().find((entry) => entry.path === "/api/auth/logout");
  assert.equal(logout.headers.authorization, `Bearer ${token}`);
  assert.equal(server.fixture.sessionOf(token), null);
  view.checkClean();
  await view.context.close();
});

test("a 401 ends the session once and the catalog falls back to the local text", async () => {
  const view = await open();
  const { page } = view;
  await page.evaluate(() => window.account.signIn("mika", "geheim"));
  server.script({ method: "GET", prefix: "/api/search", status: 401, json: {}, times: 0 });
  const result = await page.evaluate(async () => {
    let changes = 0;
    window.account.subscribeAccount(() => (changes += 1));
    const answers = await Promise.allSettled([window.server.searchTitles("stern"), window.server.searchTitles("laden")]);
    return {
      answers: answers.map((answer) => (answer.status === "rejected" ? answer.reason.message : answer.value)),
      changes,
      snapshot: window.account.getAccountSnapshot(),
      credentials: window.account.getCredentials(),
      calls: window.__tokenCalls.map((call) => call.command),
    };
  });
  // The local search: the stand-in bridge answers fetch_source with nothing, so neither site is readable.
  const local = "Die Quellen sind gerade nicht erreichbar. Gespeicherte Anime bleiben verfügbar.";
  assert.deepEqual(result.answers, [local, local]);
  assert.equal(result.changes, 1);
  assert.equal(result.snapshot.mode, "account");
  assert.equal(result.snapshot.error, "Deine Sitzung ist abgelaufen. Bitte erneut anmelden; deine lokalen Daten bleiben erhalten.");
  assert.equal(result.credentials, null);
  assert.deepEqual(result.calls, ["token_store", "token_delete"]);
  // Without credentials the next call does not reach the server at all.
  const before = server.log().length;
  await page.evaluate(() => window.server.searchTitles("stern").catch(() => null));
  assert.equal(server.log().length, before);
  view.checkClean();
  await view.context.close();
});
