// The settings page, the update card and banner, sign-in and onboarding in
// headless Chromium on the built interface (web/dist) with the fixture account
// server, over a stand-in command bridge (keyring in memory, update commands that
// the test drives, a recording AniList opener). Screenshots of every screen in
// both appearances go to build/screens/settings-*.png.
// Run inside a private network namespace: e2e/screens/run.sh ../settings/chromium_settings.mjs
import { join } from "node:path";
import { Checks, launch, openPage, repo, screenshotPath, serve, standInBridge } from "../support/chromium.mjs";
import { startAccountServer } from "../support/account-server.mjs";


/** The test's commands of the bridge. Update commands answer what window.__update holds; the test resolves the download. */
function updateCommands(_, seed) {
  window.__opened = [];
  window.__installed = 0;
  window.__update = { release: seed.release ?? null, downloads: 0 };
  window.__finishDownload = null;
  return {
    update_info: () => ({ version: "0.4.19", platform: "linux", supported: true }),
    check_update: () => window.__update.release,
    download_update: () => {
      window.__update.downloads += 1;
      return new Promise((resolve) => (window.__finishDownload = resolve));
    },
    install_update: () => {
      window.__installed += 1;
      return null;
    },
    open_anilist_page: (args) => {
      window.__opened.push(args.url);
      return null;
    },
  };
}

const checks = new Checks();
const site = await serve(join(repo, "web", "dist"));
const server = await startAccountServer();
const browser = await launch();
const record = (extra = {}) => JSON.stringify({ mode: null, user: null, serverUrl: server.url, expires_at: 0, ...extra });
const shot = (page, name) => page.screenshot({ path: screenshotPath(`settings-${name}`) });
const setAppearance = (page, appearance) => page.evaluate((value) => document.documentElement.setAttribute("data-appearance", value), appearance);
const text = (locator) => locator.evaluate((node) => node.textContent);
const logins = () => server.log().filter((entry) => entry.path === "/api/auth/login");

async function freshPage(storage = record(), seed = {}) {
  const opened = await openPage(browser, {
    guest: false,
    init: `${standInBridge({ commands: updateCommands, args: [seed], keyring: seed.keyring })} if (!localStorage.getItem("tovel-account-v1")) localStorage.setItem("tovel-account-v1", ${JSON.stringify(storage)});`,
  });
  await opened.page.goto(site.url);
  return opened;
}

async function openSettings(page) {
  await page.locator("nav.side-nav").getByRole("button", { name: "Einstellungen" }).click();
  await page.locator(".settings-shell").waitFor({ timeout: 15000 });
}

async function openSection(page, id) {
  await page.locator(`[data-settings-entry="${id}"]`).click();
  await page.locator(`[data-group="${id}"]:not([hidden])`).waitFor();
}

try {
  server.seed("users", [{ id: "u-7", username: "lina", password: "glocke", token: "k".repeat(40) }]);
  server.fixture.issueSession(server.fixture.findUser("lina"), { token: "o".repeat(40) });

  // --- Onboarding and sign-in, as a new user.
  const first = await freshPage();
  const { page } = first;
  await page.getByRole("heading", { name: "Willkommen" }).waitFor({ timeout: 15000 });
  for (const appearance of ["dark", "light"]) {
    await setAppearance(page, appearance);
    await shot(page, `onboarding-${appearance}`);
  }
  await setAppearance(page, "dark");
  await page.getByRole("button", { name: "Anmelden" }).click();
  await page.locator("input[name=username]").fill("ab");
  await page.locator("input[name=password]").fill("x");
  await page.locator("form button[type=submit]").click();
  checks.equal("'ab' is refused with its text", await text(page.locator(".auth-error")), "Benutzername: 3–32 Zeichen, nur Buchstaben, Ziffern sowie _ . -");
  checks.equal("…and no request was sent", logins().length, 0);
  await page.locator("input[name=username]").fill("lina");
  await page.locator("input[name=password]").fill("falsch");
  await page.locator("form button[type=submit]").click();
  await page.locator(".auth-error", { hasText: "Benutzername oder Passwort stimmt nicht." }).waitFor({ timeout: 15000 });
  checks.equal("a 401 keeps the password", await page.locator("input[name=password]").inputValue(), "falsch");
  for (const appearance of ["dark", "light"]) {
    await setAppearance(page, appearance);
    await shot(page, `signin-${appearance}`);
  }
  await page.locator("input[name=password]").fill("glocke");
  await page.locator("form button[type=submit]").click();
  await page.locator(".app-shell").waitFor({ timeout: 15000 });
  checks.check("success shows the main interface", true);
  const stored = await page.evaluate(() => {
    const values = [];
    for (const store of [localStorage, sessionStorage]) for (let i = 0; i < store.length; i += 1) values.push(store.getItem(store.key(i)));
    return { web: values.join("\n"), keyring: [...window.__keyring.values()] };
  });
  checks.check("the token went to the keyring only", stored.keyring.length === 1 && !stored.web.includes(stored.keyring[0]), JSON.stringify(stored.keyring));
  await first.context.close();

  // --- Signed in (three sign-ins now: the seeded two and the one above): the settings page, every section, both appearances.
  const lina = record({ mode: "account", user: { id: "u-7", username: "lina" }, expires_at: Date.now() + 86_400_000 });
  const keyring = { [`${server.url}|u-7`]: "k".repeat(40) };
  const release = { version: "0.5.0", notes: "Schnellere Suche und ein neuer Schlaf-Timer.", publishedAt: "2026-12-18T09:00:00Z" };
  const signedIn = await freshPage(lina, { keyring, release });
  const p = signedIn.page;
  await p.locator(".app-shell").waitFor({ timeout: 15000 });
  await p.locator(".update-banner").waitFor({ timeout: 15000 });
  checks.equal("the banner offers the release", await text(p.locator(".update-banner .update-banner-copy")), "Update verfügbarVersion 0.5.0");
  await shot(p, "banner-dark");
  await p.locator(".update-banner").getByRole("button", { name: "Details" }).click();
  await p.locator(".settings-shell").waitFor({ timeout: 15000 });
  checks.equal("the banner hides on the settings page", await p.locator(".update-banner").count(), 0);
  const summaries = await p.locator(".settings-nav-copy small").allTextContents();
  checks.equal("every overview summary", summaries, [
    "lina · synchronisiert",
    "Automatisch · Autoplay an",
    "Dunkel · Schwarz-Weiß",
    "Watch-Party · AniList",
    "Technische Diagnosen an",
    "Version 0.5.0 verfügbar",
  ]);
  for (const appearance of ["dark", "light"]) {
    await setAppearance(p, appearance);
    await shot(p, `overview-${appearance}`);
    for (const id of ["profile", "playback", "appearance", "connections", "privacy", "updates"]) {
      await openSection(p, id);
      if (id === "profile") await p.locator(".am-facts").waitFor({ timeout: 15000 });
      if (id === "connections") await p.locator(".al-connect, .al-connected").first().waitFor({ timeout: 15000 });
      await shot(p, `${id}-${appearance}`);
    }
  }
  await setAppearance(p, "dark");

  // Opening with the keyboard focuses the first control; closing goes back to the entry.
  await p.setViewportSize({ width: 800, height: 900 });
  await p.locator(".settings-back:visible").click();
  await p.locator('[data-settings-entry="playback"]').focus();
  await p.keyboard.press("Enter");
  checks.equal("keyboard opening focuses the first control", await p.evaluate(() => document.activeElement?.tagName), "SELECT");
  await shot(p, "narrow-playback-dark");
  await p.locator('[data-group="playback"] .settings-back').click();
  checks.equal("back returns the focus to the entry", await p.evaluate(() => document.activeElement?.getAttribute("data-settings-entry")), "playback");
  await p.setViewportSize({ width: 1440, height: 950 });

  // Account panel: facts, wrong password, Retry-After, success, expiry.
  await openSection(p, "profile");
  await p.locator(".am-facts").waitFor({ timeout: 15000 });
  const facts = await p.locator(".am-facts dd").allTextContents();
  checks.check("the facts of the account", facts[0] === "5. März 2025" && facts[2] === "3 aktive Anmeldungen (inkl. dieser)", JSON.stringify(facts));
  await p.getByRole("button", { name: "Andere Geräte abmelden" }).click();
  await p.locator('.am-form input[name="current-password"]').fill("falsch");
  await p.getByRole("button", { name: "Ja, andere Geräte abmelden" }).click();
  await p.locator(".am-field-error", { hasText: "Das aktuelle Passwort stimmt nicht." }).waitFor({ timeout: 15000 });
  checks.check("a 403 names the wrong password", true);
  server.script({ path: "/api/auth/logout-others", status: 429, headers: { "Retry-After": "7" }, json: {} });
  await p.locator('.am-form input[name="current-password"]').fill("glocke");
  await p.getByRole("button", { name: "Ja, andere Geräte abmelden" }).click();
  const limit = await p.locator(".am-alert", { hasText: "Zu viele Versuche." }).textContent({ timeout: 15000 });
  checks.check("a 429 counts the exposed Retry-After down", /Bitte in [67] s erneut versuchen\./.test(limit), limit);
  checks.check("…with the submit disabled", await p.getByRole("button", { name: "Ja, andere Geräte abmelden" }).isDisabled());
  await shot(p, "account-limit-dark");
  await p.locator(".am-form").getByRole("button", { name: "Abbrechen" }).click();
  await p.getByRole("button", { name: "Passwort ändern" }).click();
  await p.locator('.am-form input[name="current-password"]').fill("glocke");
  await p.locator('.am-form input[name="new-password"]').fill("neu-und-lang");
  await p.locator('.am-form input[name="repeat-password"]').fill("neu-und-X");
  checks.equal("the repeat hint", await text(p.locator('.am-form input[name="repeat-password"] ~ small')), "Stimmt noch nicht mit dem neuen Passwort überein.");
  await p.locator('.am-form input[name="repeat-password"]').fill("neu-und-lang");
  await p.waitForFunction(() => !document.querySelector(".am-form button[type=submit]")?.disabled, null, { timeout: 15000 });
  await p.locator(".am-form button[type=submit]").click();
  const success = await p.locator(".am-success").textContent({ timeout: 15000 });
  checks.equal("the password change's success text", success, "Passwort geändert. 2 andere Anmeldungen wurden beendet. Dieses Gerät bleibt angemeldet.");
  // Every later load is refused: the reload after the success may be aborted by leaving the section.
  server.script({ path: "/api/auth/account", status: 401, times: 0, json: {} });
  await openSection(p, "playback");
  await openSection(p, "profile");
  await p.locator(".settings-status", { hasText: "Deine Sitzung ist abgelaufen." }).waitFor({ timeout: 15000 });
  checks.check("a 401 leads to the expired view", (await p.getByRole("button", { name: "Erneut anmelden" }).count()) === 1);
  await shot(p, "account-expired-dark");
  await signedIn.context.close();

  // --- The update card's states and the AniList panel, signed in afresh.
  const again = await freshPage(lina, { keyring, release });
  const q = again.page;
  await q.locator(".app-shell").waitFor({ timeout: 15000 });
  await openSettings(q);
  await openSection(q, "updates");
  await q.getByRole("button", { name: "Jetzt updaten" }).click();
  await q.waitForFunction(() => typeof window.__finishDownload === "function", null, { timeout: 15000 });
  await q.evaluate(() => window.__emit("tovel-update-progress", { progress: 42 }));
  checks.equal("the progress bar follows the events", await q.locator(".update-progress").getAttribute("aria-valuenow"), "42");
  for (const appearance of ["dark", "light"]) {
    await setAppearance(q, appearance);
    await shot(q, `update-downloading-${appearance}`);
  }
  await setAppearance(q, "dark");
  await q.evaluate(() => window.__emit("tovel-player-event", { type: "status", playing: true }));
  await q.evaluate(() => window.__finishDownload(null));
  await q.locator(".update-card .auth-error", { hasText: "Wiedergabe zuerst pausieren. Das Update bleibt verfügbar." }).waitFor({ timeout: 15000 });
  checks.equal("a playing player keeps the update ready", await q.evaluate(() => window.__installed), 0);
  await shot(q, "update-ready-dark");
  await q.evaluate(() => window.__emit("tovel-player-event", { type: "closed" }));
  await q.getByRole("button", { name: "Jetzt installieren" }).click();
  await q.waitForFunction(() => window.__installed === 1, null, { timeout: 15000 });
  checks.equal("installs without downloading again", await q.evaluate(() => window.__update.downloads), 1);

  // AniList: the own-client way, then OAuth with the allowed address, then a refused one.
  await openSection(q, "connections");
  await q.locator(".al-client").waitFor({ timeout: 15000 });
  await q.locator('input[name="anilist-client-id"]').fill("4242");
  await q.locator('input[name="anilist-client-secret"]').fill("has a space in it!");
  await q.getByRole("button", { name: "Client speichern" }).click();
  checks.equal("a secret with a space is refused in the form", await text(q.locator(".al-client > small.al-hint")), "Das Client-Secret muss 16–512 sichtbare ASCII-Zeichen lang sein – ohne Leerzeichen oder Zeilenumbruch. Bitte erneut einfügen.");
  checks.equal("…and the secret field is empty", await q.locator('input[name="anilist-client-secret"]').inputValue(), "");
  await q.locator('input[name="anilist-client-secret"]').fill("s3cret-s3cret-s3cret");
  await q.getByRole("button", { name: "Client speichern" }).click();
  await q.getByRole("button", { name: "Mit AniList verbinden" }).waitFor({ timeout: 15000 });
  await q.getByRole("button", { name: "Mit AniList verbinden" }).click();
  await q.waitForFunction(() => window.__opened.length === 1, null, { timeout: 15000 });
  const address = new URL(await q.evaluate(() => window.__opened[0]));
  checks.check(
    "OAuth opens exactly the allowed address",
    address.origin === "https://anilist.co" && address.searchParams.get("redirect_uri") === "https://account.tovel.dev/integrations/anilist/callback",
    address.href,
  );
  await shot(q, "anilist-pending-dark");
  server.seed("anilistOAuthUrl", "https://anilist.co/api/v2/oauth/authorize?client_id=4242&response_type=code&redirect_uri=https%3A%2F%2Fevil.example%2Fcb&state=abcdefghijklmnopq");
  await q.getByRole("button", { name: "Status prüfen" }).click();
  await q.getByRole("button", { name: "Mit AniList verbinden" }).click();
  await q.locator(".al-alert", { hasText: "AniList-Adresse nicht freigegeben." }).waitFor({ timeout: 15000 });
  checks.equal("a foreign redirect_uri opens nothing", await q.evaluate(() => window.__opened.length), 1);

  // Linked, with a list of 30 entries.
  server.seed("anilist", { "u-7": { connected: true, status: "connected", username: "lina-al", lastSync: Date.UTC(2026, 11, 18, 13, 5) } });
  server.seed(
    "anilistItems",
    { "u-7": Array.from({ length: 30 }, (_, i) => ({ anilist_id: i + 1, title: `Nebeltal ${String(i + 1).padStart(2, "0")}`, progress: i % 12, episodes: 12, status: ["CURRENT", "PLANNING", "PAUSED", "COMPLETED"][i % 4], mapped: i % 3 !== 0, year: "2024", format: "TV" })) },
  );
  server.state.anilist.clear();
  await openSection(q, "privacy");
  await openSection(q, "connections");
  await q.locator(".al-entries").waitFor({ timeout: 15000 });
  checks.equal("24 of 30 entries, then a button for the rest", [await q.locator(".al-entry").count(), await text(q.locator(".al-more"))], [24, "Weitere 6 anzeigen (24 von 30)"]);
  for (const appearance of ["dark", "light"]) {
    await setAppearance(q, appearance);
    await shot(q, `anilist-connected-${appearance}`);
  }
  await again.context.close();

  // --- Guest: the sign-in dialog over the interface.
  const guest = await freshPage(record({ mode: "guest" }));
  const g = guest.page;
  await g.locator(".app-shell").waitFor({ timeout: 15000 });
  await openSettings(g);
  await openSection(g, "profile");
  await g.locator('[data-group="profile"]').getByRole("button", { name: "Anmelden" }).click();
  await g.getByRole("dialog", { name: "Anmelden" }).waitFor();
  for (const appearance of ["dark", "light"]) {
    await setAppearance(g, appearance);
    await shot(g, `dialog-${appearance}`);
  }
  await g.keyboard.press("Escape");
  checks.equal("Escape closes the dialog", await g.getByRole("dialog").count(), 0);
  for (const opened of [first, signedIn, again, guest]) {
    // A guest's home page builds its feed from AniList; that attempt is refused like every other.
    checks.equal("no request left the machine", opened.outside.filter((url) => url !== "https://graphql.anilist.co/"), []);
    checks.equal("no page error", opened.errors, []);
  }
} finally {
  await browser.close();
  await server.close();
  await site.close();
  checks.finish();
}
