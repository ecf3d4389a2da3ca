// Shared by the browser tests of this folder: an interface as Vite's dev
// server serves it (the test reaches the page's own store instances), over a
// stand-in command bridge: a keyring, and a player that records open_player
// and player_command and lets the test send player events (window.__emit).
import { openPage } from "../screens/harness.mjs";

export function standInBridge(serverUrl) {
  const tokens = new Map(Object.entries(JSON.parse(sessionStorage.getItem("__keyring") ?? "{}")));
  const listeners = new Map();
  window.__opened = [];
  window.__commands = [];
  window.__emit = (event) => (listeners.get("tovel-player-event") ?? []).forEach((handler) => handler(event));
  window.__tovelIpc = {
    async invoke(command, args = {}) {
      const key = `${args.server}|${args.user}`;
      switch (command) {
        case "token_store":
          tokens.set(key, args.token);
          sessionStorage.setItem("__keyring", JSON.stringify(Object.fromEntries(tokens)));
          return null;
        case "token_read":
          return tokens.get(key) ?? null;
        case "token_delete":
          tokens.delete(key);
          return null;
        case "bootstrap":
          return { serverUrl: "", token: "", capabilities: { partyStatus: true } };
        case "open_player":
          window.__opened.push(args.options);
          return null;
        case "player_command":
          window.__commands.push(args.command);
          return true;
        case "download_list":
          return [];
        default:
          return null;
      }
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return async () => set.delete(handler);
    },
  };
  if (!localStorage.getItem("tovel-account-v1")) localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: null, serverUrl }));
}

/** A page of the dev server signed in as `username`; `init` runs before the page's scripts. */
export async function signedIn(browser, dev, server, username, password, init = "") {
  const opened = await openPage(browser, { guest: false, init: `${init};(${standInBridge})(${JSON.stringify(server.url)});` });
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
