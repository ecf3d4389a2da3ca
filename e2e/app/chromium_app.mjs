// The application root in headless Chromium on the built interface (web/dist)
// with the fixture account server, over a stand-in command bridge that records
// open_player and player_command and lets the test emit player events:
// sign-in, search, details, the start, the overlay and picker, progress, and a
// user close that deletes the played relay and the untried offer once each.
// Run inside a private network namespace: e2e/screens/run.sh ../app/chromium_app.mjs
import { join } from "node:path";
import { Checks, launch, openPage, repo, screenshotPath, serve, standInBridge } from "../support/chromium.mjs";
import { startAccountServer } from "../support/account-server.mjs";


const TITLE = {
  id: "aniworld:glockenwald",
  title: "Glockenwald",
  cover: "",
  description: "Ein Dorf, dessen Glocken nur im Nebel läuten.",
  refs: { aniworld: "glockenwald" },
  audio_available: ["de"],
  mal_id: 48213,
};
const DETAILS = {
  ...TITLE,
  seasons: [{ number: 1, episodes: [1, 2].map((n) => ({ number: n, title: `Folge ${n}`, languages: ["de-dub"], url: "" })) }],
};

/** The command bridge in the page: a keyring, empty native profile copies, a player that records. */
const bridge = standInBridge({ player: true });

const checks = new Checks();
const site = await serve(join(repo, "web", "dist"));
const server = await startAccountServer();
const browser = await launch();
const relay = (n) => `${server.url}/api/web-player/${String(n).repeat(32).slice(0, 32)}/${"e".repeat(24)}?ticket=${"T".repeat(43)}`;
const offer = (url) => ({ provider: "relay", hoster: "Relay", player_url: url, language: "de-dub", embed_verified: true });

try {
  server.seed("users", [{ id: "u-5", username: "lina", password: "glocke" }]);
  server.script([
    { method: "GET", path: "/api/search", times: 0, json: { items: [TITLE], errors: [] } },
    { method: "GET", path: "/api/anime", times: 0, json: DETAILS },
  ]);
  const record = (mode) => JSON.stringify({ mode, user: null, serverUrl: server.url, expires_at: 0 });

  // Signed in: search, details, start, overlay, progress, close.
  const { page, outside, errors, context } = await openPage(browser, {
    guest: false,
    init: `${bridge} if (!localStorage.getItem("tovel-account-v1")) localStorage.setItem("tovel-account-v1", ${JSON.stringify(record(null))});`,
  });
  await page.goto(site.url);
  await page.getByRole("button", { name: "Anmelden" }).click();
  await page.locator("input[name=username]").fill("lina");
  await page.locator("input[name=password]").fill("glocke");
  await page.locator("form button[type=submit]").click();
  await page.locator(".app-shell").waitFor({ timeout: 15000 });
  checks.check("sign-in through the onboarding mounts the interface", true);

  await page.getByLabel("Titel suchen – Anime, Serien und Filme").fill("Glockenwald");
  await page.locator("#universal-anime button.anime-card", { hasText: "Glockenwald" }).click({ timeout: 15000 });
  await page.locator('section.details-dialog[aria-label="Glockenwald"] button.episode-main').first().waitFor({ timeout: 15000 });
  checks.check("the card opens the details", true);

  server.script({ method: "POST", path: "/api/playback", json: { status: "available", audio: "de", season: 1, episode: 1, streams: [offer(relay(1)), offer(relay(2))], errors: [], message: "", playback_verified: true } });
  await page.getByRole("button", { name: "Folge 1 abspielen" }).click();
  await page.waitForFunction(() => window.__opened.length === 1, null, { timeout: 15000 });
  const opened = await page.evaluate(() => window.__opened[0]);
  checks.check("the first offer opens with the episode title", opened.url === relay(1) && opened.title === "Glockenwald · S1 E1" && opened.accent === "mono" && opened.isTV === false, JSON.stringify(opened));
  const overlay = await page.locator(".player-overlay").evaluate((o) => ({
    wait: o.querySelector(".native-player-wait b").textContent,
    heading: o.querySelector(".player-heading small").textContent,
    picker: o.querySelector("p.sleep-status").textContent,
    chips: [...o.querySelectorAll(".sleep-options button")].map((b) => b.textContent),
  }));
  checks.equal("the overlay while the player is open", overlay, {
    wait: "Video wird geladen …",
    heading: "Staffel 1 · Folge 1 · Folge 1",
    picker: "Schlaf-Timer · Aus",
    chips: ["Aus", "15 Min.", "30 Min.", "45 Min.", "60 Min.", "Ende der Folge"],
  });
  await page.screenshot({ path: screenshotPath("app-chromium-overlay") });

  const session = opened.sessionId;
  await page.getByRole("button", { name: "30 Min." }).click();
  const sleepCommand = await page.evaluate(() => window.__commands.find((c) => c.type === "sleepTimer"));
  checks.equal("the picker sends the sleep-timer command", sleepCommand, { type: "sleepTimer", minutes: 30 });
  checks.equal("pending choice reads 'wird gesetzt …'", await page.locator(".player-overlay p.sleep-status").textContent(), "Schlaf-Timer · wird gesetzt …");
  await page.evaluate((s) => window.__emitPlayer({ sessionId: s, type: "sleepTimer", minutes: 30, remainingSeconds: 1790, position: 0, duration: 0, playing: true }), session);
  checks.equal("the timer state comes back", await page.locator(".player-overlay p.sleep-status").textContent(), "Schlaf-Timer · Pausiert in ca. 30 Min.");

  await page.evaluate((s) => window.__emitPlayer({ sessionId: s, type: "progress", position: 61, duration: 1400, playing: false }), session);
  const stored = await page.evaluate(() => {
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i);
      if (key.startsWith("tovel-bank-v2:account")) return JSON.parse(localStorage.getItem(key)).progress["aniworld:glockenwald:1:1"];
    }
    return null;
  });
  checks.check("the progress report is in the bank", stored?.position === 61 && stored?.duration === 1400 && stored?.completed === false, JSON.stringify(stored));

  await page.getByRole("button", { name: "Zurück" }).click();
  checks.check("Zurück sends close", await page.evaluate(() => window.__commands.some((c) => c.type === "close" && !("message" in c))));
  await page.evaluate((s) => window.__emitPlayer({ sessionId: s, type: "closed", position: 62, duration: 1400, playing: false }), session);
  await page.locator(".player-overlay").waitFor({ state: "detached", timeout: 5000 });
  const waitDeletes = async () => {
    for (let i = 0; i < 50; i += 1) {
      const deleted = server.state.webPlayback.deleted.map((d) => d.id);
      if (deleted.length >= 2) return deleted;
      await new Promise((r) => setTimeout(r, 100));
    }
    return server.state.webPlayback.deleted.map((d) => d.id);
  };
  const deleted = (await waitDeletes()).sort();
  checks.equal("the played relay and the untried offer are deleted once each", deleted, ["1".repeat(32), "2".repeat(32)]);
  await page.screenshot({ path: screenshotPath("app-chromium-closed") });
  await context.close();
  checks.equal("no outside request", outside, []);
  checks.equal("no page error", errors, []);
} finally {
  await browser.close();
  await server.close();
  await site.close();
}
checks.finish();
