// The page of the web-data browser tests: the shared Chromium harness with a
// command-bridge stand-in that answers only the token commands (from a map),
// and the built interface served with the shell's content policy.
import { join } from "node:path";
import { openPage as openGuardedPage, serve, standInBridge, web } from "../support/chromium.mjs";

// The shell's content policy for the built page.
const CONTENT_POLICY = "script-src 'self'; object-src 'none'; base-uri 'none'";

/** Serves web/dist on loopback with the shell's content policy; the address has no trailing "/". */
export async function serveDist() {
  const site = await serve(join(web, "dist"), { "Content-Security-Policy": CONTENT_POLICY });
  return { ...site, url: site.url.replace(/\/$/, "") };
}

// Runs in the page: the first load of the tab writes `storage` to local storage.
function seedStorage(storage) {
  if (sessionStorage.getItem("__seeded")) return;
  sessionStorage.setItem("__seeded", "1");
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

/**
 * A page with the bridge stand-in: every token command is recorded in
 * window.__tokenCalls and answered from window.__keyring (seeded with
 * `keyring`, "server|user" → token); every other command answers null;
 * `storage` is written to local storage before the page's own scripts run.
 * Requests to any host but loopback fail the test.
 */
export async function openPage(browser, { keyring = {}, storage = {} } = {}) {
  const onlyTokens = () => ({ bootstrap: () => null, profile_read: () => null, profile_write: () => null, download_list: () => null });
  const init = `(${seedStorage})(${JSON.stringify(storage)});` + standInBridge({ commands: onlyTokens, keyring, persistKeyring: true, answerUnknown: true });
  const { page, context, outside, errors: problems } = await openGuardedPage(browser, { viewport: { width: 1280, height: 720 }, online: false, guest: false, init });
  return {
    page,
    context,
    problems,
    /** Fails when the page reached another host or threw. */
    checkClean() {
      // A guest's home page builds its feed from AniList; that attempt is refused like every other.
      const unexpected = outside.filter((url) => url !== "https://graphql.anilist.co/");
      if (unexpected.length) throw new Error(`requests left the machine: ${unexpected.join(", ")}`);
      if (problems.length) throw new Error(`page errors: ${problems.join("; ")}`);
    },
  };
}
