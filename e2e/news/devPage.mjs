// Shared by the browser tests of this folder: an interface as Vite's dev
// server serves it (the test reaches the page's own store instances), over a
// stand-in command bridge: a keyring, and a player that records open_player
// and player_command and lets the test send player events (window.__emitPlayer).
import { openPage, standInBridge } from "../support/chromium.mjs";

/** The test's part of the bridge: the account record that points at the fixture server. */
function accountRecord(_, serverUrl) {
  if (!localStorage.getItem("tovel-account-v1")) localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: null, serverUrl }));
}

/** A page of the dev server signed in as `username`; `init` runs before the page's scripts. */
export async function signedIn(browser, dev, server, username, password, init = "") {
  const opened = await openPage(browser, { guest: false, init: `${init};${standInBridge({ commands: accountRecord, args: [server.url], persistKeyring: true, player: true, answerUnknown: true })}` });
  const { page } = opened;
  await page.goto(`${dev.url}/index.html`);
  await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0, null, { timeout: 30_000 });
  await page.evaluate(async ([u, p]) => {
    window.account = await import("/src/account/accountStore.ts");
    window.party = await import("/src/party/partyStore.ts");
    await window.account.signIn(u, p);
  }, [username, password]);
  await page.locator(".app-shell").waitFor({ timeout: 20_000 });
  return opened;
}

/** Checks that none of the pages reached another host or threw, and closes them. */
export async function closeClean(checks, views) {
  for (const view of views) {
    checks.equal("no outside request", view.outside, []);
    checks.equal("no page error", view.errors, []);
    await view.context.close();
  }
}
