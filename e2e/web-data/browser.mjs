// The page of the web-data browser tests: the shared Chromium harness with a
// command-bridge stand-in that answers only the token commands (from a map),
// and the built interface served with the shell's content policy.
import { join } from "node:path";
import { refuseOutside, serve, standInBridge, web } from "../support/chromium.mjs";

// The shell's content policy for the built page.
const CONTENT_POLICY = "script-src 'self'; object-src 'none'; base-uri 'none'";

/** Serves web/dist on loopback with the shell's content policy; the address has no trailing "/". */
export async function serveDist() {
  const site = await serve(join(web, "dist"), { "Content-Security-Policy": CONTENT_POLICY });
  return { ...site, url: site.url.replace(/\/$/, "") };
}

/**
 * A page with the bridge stand-in: every token command is recorded in
 * window.__tokenCalls and answered from window.__keyring (seeded with
 * `keyring`, "server|user" → token); every other command answers null;
 * `storage` is written to local storage before the page's own scripts run.
 * Requests to any host but loopback fail the test.
 */
export async function openPage(browser, { keyring = {}, storage = {} } = {}) {
  const context = await browser.newContext();
  const outside = await refuseOutside(context);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript((storage) => {
    if (sessionStorage.getItem("__seeded")) return;
    sessionStorage.setItem("__seeded", "1");
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }, storage);
  const onlyTokens = () => ({ bootstrap: () => null, profile_read: () => null, profile_write: () => null, download_list: () => null });
  await page.addInitScript(standInBridge({ commands: onlyTokens, keyring, persistKeyring: true, answerUnknown: true }));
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
