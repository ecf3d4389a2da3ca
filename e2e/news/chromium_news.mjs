// Release calendar, notification inbox and watch party in headless Chromium:
// the interface as Vite's dev server serves it (so the test reaches the same
// store instances as the page), two signed-in users against the fixture
// account server and its party relay, screenshots in both appearances.
// Run inside a private network namespace: e2e/screens/run.sh ../news/chromium_news.mjs
import { Checks, launch, screenshotPath, startDevServer } from "../support/chromium.mjs";
import { closeClean, signedIn as signedInPage } from "./devPage.mjs";
import { startAccountServer } from "../support/account-server.mjs";


const checks = new Checks();
const [browser, dev, server] = await Promise.all([launch(), startDevServer(), startAccountServer()]);

const NOW = Date.UTC(2026, 11, 16, 11, 0);
const entry = (title, over = {}) => ({
  anime: { id: `aniworld:${title.toLowerCase()}`, title, cover: "", refs: { aniworld: title.toLowerCase() } },
  id: `${title}-${over.episode ?? 1}`,
  season: 1,
  episode: 1,
  date: "2026-12-16",
  time: "18:30",
  time_approximate: false,
  kind: "dub",
  audio: "de",
  language: "de-dub",
  ...over,
});
const WEEK = {
  week: "2026-W51",
  items: [
    entry("Glockenwald", { episode: 4, date: "2026-12-14", time: "17:00" }),
    entry("Sternenpfad", { episode: 9, time: null }),
    entry("Nebelhafen", { episode: 2, date: "2026-12-18", time: "20:15", time_approximate: true }),
    entry("Kupferkrone", { kind: "sub", audio: null, language: "de-sub", date: "2026-12-18", time: "22:00" }),
    entry("Mondbrücke", { audio: "en", language: "en-dub", date: "2026-12-19", time: "09:00" }),
  ],
  available_weeks: ["2026-W50", "2026-W51", "2026-W52"],
  time_note: "",
  fetched_at: Math.floor(NOW / 1000) - 3600,
};
const EMPTY_DUB_WEEK = { ...WEEK, week: "2026-W52", items: [entry("Kupferkrone", { kind: "sub", audio: null, language: "de-sub", date: "2026-12-22" })] };

// The page's clock reads NOW, so "today" is the fixture week's Wednesday.
const signedIn = (username, password) =>
  signedInPage(browser, dev, server, username, password, `Date.now = ((real) => () => real() - ${Date.now()} + ${NOW})(Date.now)`);

async function both(page, name, locator) {
  // Screenshots show the settled page, after any opening animation.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity), null, { timeout: 5_000 });
  for (const appearance of ["dark", "light"]) {
    await page.evaluate((a) => document.documentElement.setAttribute("data-appearance", a), appearance);
    await (locator ? page.locator(locator).first() : page).screenshot({ path: screenshotPath(`${name}-${appearance}`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-appearance", "dark"));
}

try {
  server.seed("users", [
    { id: "u-host", username: "lina", password: "glocke" },
    { id: "u-guest", username: "ole", password: "nebel" },
  ]);
  const calendarSeed = { current: "2026-W51", weeks: { "2026-W51": WEEK, "2026-W52": EMPTY_DUB_WEEK } };
  server.seed("calendar", calendarSeed);
  server.seed("notifications", { count: 250 });

  const host = await signedIn("lina", "glocke");
  const { page } = host;

  // The calendar of the current week.
  await page.getByRole("button", { name: "Neue Folgen" }).first().click();
  await page.locator(".rc-calendar .rc-card").first().waitFor({ timeout: 15_000 });
  checks.equal("week label", await page.locator(".rc-weeklabel").textContent(), "KW 51 · 14.12.–20.12.2026");
  checks.equal("German dubs of the week", await page.locator(".rc-card-title").allTextContents(), ["Glockenwald", "Sternenpfad", "Nebelhafen"]);
  checks.check("an open time reads 'Uhrzeit offen'", (await page.locator(".rc-time").allTextContents()).includes("Uhrzeit offen"));
  checks.check("today is Wednesday", (await page.locator(".rc-day.is-today b").textContent()) === "Heute");
  await both(page, "calendar-week");
  await page.getByRole("radio", { name: "Englisch (Dub)" }).click();
  await page.locator(".rc-card-title", { hasText: "Mondbrücke" }).waitFor();
  await page.getByRole("button", { name: "Alle Sprachfassungen" }).click();
  await page.locator(".rc-card.is-sub").waitFor();
  checks.equal("all versions show the subtitled entry", await page.locator(".rc-card.is-sub .rc-lang").textContent(), "JP · DE UT");
  await page.getByRole("button", { name: "Alle Sprachfassungen" }).click();
  await page.getByRole("radio", { name: "Deutsch (Dub)" }).click();
  await page.getByRole("button", { name: "Nächste Woche" }).click();
  await page.locator(".rc-empty b", { hasText: "Keine deutschen Dub-Termine" }).waitFor();
  checks.check("an empty dub week offers all versions", await page.getByRole("button", { name: "Alle Sprachfassungen zeigen" }).isVisible());
  await both(page, "calendar-empty-dub-week");
  server.seed("calendar", { ...calendarSeed, failStatus: 500 });
  await page.getByRole("button", { name: "Vorherige Woche" }).click();
  await page.locator(".rc-banner", { hasText: "Gespeicherter Stand" }).waitFor({ timeout: 15_000 });
  checks.equal("the cached week stays with its banner", await page.locator(".rc-card-title").allTextContents(), ["Glockenwald", "Sternenpfad", "Nebelhafen"]);
  await both(page, "calendar-banner");
  server.seed("calendar", calendarSeed);

  // The inbox of 250 unread items, marked in 100, 100 and 50.
  await page.getByRole("link", { name: "Benachrichtigungen" }).or(page.getByRole("button", { name: "Benachrichtigungen" })).first().click();
  await page.getByRole("button", { name: "Alle gelesen (250)" }).waitFor({ timeout: 15_000 });
  await both(page, "inbox");
  await page.getByRole("button", { name: "Alle gelesen (250)" }).click();
  await page.getByRole("button", { name: /Alle gelesen/ }).waitFor({ state: "detached", timeout: 15_000 });
  checks.equal("the inbox marks 100, 100 and 50", server.state.notifications.readCalls, [100, 100, 50]);

  // Watch party: the host creates, the guest joins by the code.
  await page.evaluate(async () => {
    const slot = document.createElement("div");
    slot.id = "party-panel-slot";
    slot.style.cssText = "position:fixed;left:24px;bottom:24px;width:520px;z-index:80;max-height:90vh;overflow:auto";
    document.body.appendChild(slot);
    const { mountWatchPartyPanel } = await import("/src/testing/partyPanelMount.tsx");
    mountWatchPartyPanel(slot);
  });
  await page.locator("#party-panel-slot .pp-start").waitFor();
  await both(page, "party-panel-start", "#party-panel-slot");
  await page.getByRole("button", { name: "Party erstellen" }).click();
  await page.locator("#party-panel-slot .pp-room").waitFor({ timeout: 15_000 });
  const code = await page.locator("#pp-code").inputValue();
  checks.check("the host's room has a code", /^[A-HJ-NP-Z2-9]{4}$/.test(code), code);

  const guest = await signedIn("ole", "nebel");
  const joined = await guest.page.evaluate((c) => window.party.joinParty(` ${c.toLowerCase()} `).then((room) => room.code), code);
  checks.equal("the guest joins the lower-case code", joined, code);
  await page.locator("#party-panel-slot h3", { hasText: "Geräte in der Party 2/2" }).waitFor({ timeout: 15_000 });
  await both(page, "party-panel-room", "#party-panel-slot");

  const badge = page.locator(".pi-badge");
  await badge.waitFor();
  checks.equal("the indicator's label", await badge.getAttribute("aria-label"), "Watch-Party: du bist Host, Keine Folge, 2 Geräte verbunden. Details anzeigen");
  await badge.click();
  await page.locator(".pi-panel").waitFor();
  checks.equal("the panel's host fact", await page.locator(".pi-fact").first().locator("b").textContent(), "Du");
  await both(page, "party-indicator-panel");
  await page.keyboard.press("Escape");
  await page.setViewportSize({ width: 520, height: 900 });
  await both(page, "party-indicator-narrow", ".topbar");
  const narrow = await badge.boundingBox();
  checks.check("the narrow badge is 44 px round", Math.round(narrow.width) === 44 && Math.round(narrow.height) === 44, JSON.stringify(narrow));
  await page.setViewportSize({ width: 1440, height: 950 });

  // The relay drops the guest: it rejoins the same room.
  await fetch(`${server.url}/api/parties/__drop`, { method: "POST", body: JSON.stringify({ actor: "u-guest" }) });
  await guest.page.waitForFunction(() => window.party.getParty().error === "Reconnecting", null, { timeout: 5_000 });
  await guest.page.waitForFunction((c) => window.party.getParty().status === "connected" && window.party.getParty().room?.code === c, code, { timeout: 10_000 });
  checks.check("the dropped guest rejoins its room", true);

  // A hostile frame to the host ends its connection with the relay's text and offers a rejoin.
  await fetch(`${server.url}/api/parties/__raw`, { method: "POST", body: JSON.stringify({ actor: "u-host", kind: "oversized" }) });
  await page.locator("#party-panel-slot .pp-error").waitFor({ timeout: 10_000 });
  checks.equal("the hostile frame's text", await page.locator("#party-panel-slot .pp-alert b").textContent(), "Der Party-Server hat unerwartet geantwortet.");
  checks.check("the panel offers 'Wieder verbinden'", await page.getByRole("button", { name: "Wieder verbinden" }).isVisible());
  await badge.click();
  await page.locator(".pi-panel .pi-alert").waitFor();
  await both(page, "party-indicator-error");
  await both(page, "party-panel-error", "#party-panel-slot");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Wieder verbinden" }).click();
  await page.locator("#party-panel-slot .pp-room").waitFor({ timeout: 10_000 });
  checks.check("'Wieder verbinden' joins the same room", (await page.locator("#pp-code").inputValue()) === code);

  // A 401 ends the sign-in: the calendar shows the hint and the party is left.
  await page.getByRole("link", { name: "Kalender" }).or(page.getByRole("button", { name: "Kalender" })).first().click();
  server.script({ path: "/api/calendar", status: 401, json: { error: "unauthorized" } });
  await page.getByRole("radio", { name: "Englisch (Dub)" }).click();
  await page.locator(".rc-empty b", { hasText: "Nur mit Tovel-Konto" }).waitFor({ timeout: 15_000 });
  checks.check("a 401 shows 'Nur mit Tovel-Konto'", true);
  await page.waitForFunction(() => window.party.getParty().status === "idle", null, { timeout: 10_000 });
  const leaves = server.state.party.messages.filter((m) => m.actor === "u-host" && m.message.type === "leave");
  checks.check("the party is left after the 401 (leave reached the relay)", leaves.length >= 1, JSON.stringify(leaves));

  await closeClean(checks, [host, guest]);
} catch (error) {
  checks.check("the run finished", false, String(error?.stack ?? error));
  for (const context of browser.contexts()) for (const [i, p] of context.pages().entries()) await p.screenshot({ path: screenshotPath(`news-failure-${i}`) }).catch(() => undefined);
} finally {
  await Promise.all([browser.close(), dev.close(), server.close()]);
}
checks.finish();
