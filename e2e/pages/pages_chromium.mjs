// The pages in headless Chromium on the built interface (web/dist) against the
// fixture account server, walked as a new signed-in user would: home feed, a
// genre and back, an anime's details, the continue hero, "Meine Liste",
// "Überrasch mich" with and without reduced motion, a search across sections
// with a failing film section, the series catalog's second page and a film.
// Screenshots of every step in both appearances under build/screens/.
// Run inside a private network namespace: e2e/screens/run.sh ../pages/pages_chromium.mjs
import { join } from "node:path";
import { Checks, launch, openPage, repo, screenshotPath, serve } from "../support/chromium.mjs";
import { catalogRules } from "./fixtureTitles.mjs";
import { texts } from "./texts.mjs";
import { startAccountServer } from "../support/account-server.mjs";


const TOKEN = "p".repeat(48);
const USER = { id: "u-18", username: "ilse" };

/** The desktop's command bridge, as far as the pages need it. */
function bridge(token) {
  window.__tovelIpc = {
    async invoke(command) {
      switch (command) {
        case "bootstrap":
          return { serverUrl: "", token: "", capabilities: { partyStatus: true } };
        case "token_read":
          return token;
        case "token_store":
        case "token_delete":
        case "profile_write":
        case "profile_read":
          return null;
        case "download_list":
          return [];
        case "update_info":
          return { platform: "linux", supported: false, version: "0.4.19" };
        default:
          throw "Funktion noch nicht verfügbar.";
      }
    },
    async listen() {
      return async () => {};
    },
  };
}

const checks = new Checks();
const site = await serve(join(repo, "web", "dist"));
const server = await startAccountServer();
const browser = await launch();

async function text(page, selector) {
  return (await page.locator(selector).first().textContent({ timeout: 15000 }))?.trim();
}

async function walk(appearance) {
  server.reset();
  server.seed("users", [{ id: USER.id, username: USER.username, password: "geheim", token: TOKEN, expires_at: Date.now() + 3_600_000 }]);
  server.script(catalogRules());
  if (appearance === "light") {
    server.state.sync.users.set(USER.id, { revision: 1, library: new Map(), progress: new Map(), preferences: { appearance: "light" } });
  }
  const shot = (name) => screenshotPath(`pages-chromium-${appearance}-${name}`);
  const account = { mode: "account", user: USER, serverUrl: server.url, expires_at: Date.now() + 3_600_000 };
  const { page, context, outside, errors } = await openPage(browser, {
    guest: false,
    init: `(${bridge})(${JSON.stringify(TOKEN)}); if (!sessionStorage.getItem("planted")) { sessionStorage.setItem("planted", "1"); localStorage.setItem("tovel-account-v1", ${JSON.stringify(JSON.stringify(account))}); }`,
  });
  const step = `[${appearance}]`;
  try {
    await page.goto(site.url);
    // 1. The home feed.
    await page.locator("#feed-hero-title").waitFor({ timeout: 20000 });
    if (appearance === "light") {
      await page.waitForFunction(() => document.documentElement.dataset.appearance === "light", null, { timeout: 20000 });
    }
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const home = await page.evaluate(() => ({
      hero: document.querySelector("#feed-hero-title")?.textContent,
      heroText: document.querySelector(".feed-hero .hero-copy > p")?.textContent,
      chips: [...document.querySelectorAll(".feed-hero .hero-tag")].map((li) => li.textContent),
      eyebrows: [...document.querySelectorAll(".home-rows .section-heading .eyebrow")].map((e) => e.textContent),
      genres: [...document.querySelectorAll(".feed-chip")].map((b) => b.textContent),
      nudge: document.querySelector(".library-nudge b")?.textContent,
      attribution: document.querySelector(".feed-attribution")?.textContent,
      link: document.querySelector(".feed-attribution a")?.getAttribute("rel"),
      pwned: window.__pwned ?? null,
    }));
    checks.equal(`${step} home feed`, home, texts.home);
    await page.screenshot({ path: shot("home") });

    // 2. A genre and back, focus returned.
    await page.locator("details.home-categories > summary").click();
    await page.getByRole("button", { name: "Action", exact: true }).click();
    await page.locator("#feed-genre-title").waitFor();
    checks.check(`${step} the genre view focuses its back button`, await page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Zurück zur Startseite"));
    await page.getByRole("button", { name: "Mehr laden" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".feed-genre .anime-card").length === 6, null, { timeout: 15000 });
    // The third page repeats what is shown: paging ends.
    await page.getByRole("button", { name: "Mehr laden" }).click();
    await page.locator(".feed-more").waitFor({ state: "detached", timeout: 15000 });
    checks.equal(`${step} the genre pages on and ends`, await page.locator(".feed-genre .anime-card").count(), 6);
    await page.screenshot({ path: shot("genre") });
    await page.locator(".feed-back").focus();
    await page.keyboard.press("Enter");
    await page.locator("#feed-hero-title").waitFor();
    // The chip left the page with the genre view, so focus goes to the genre filter.
    checks.equal(`${step} focus returns to the genre filter`, await page.evaluate(() => document.activeElement?.textContent?.trim()), "Nach Genre filtern");
    await page.getByRole("button", { name: "Alle ansehen: Gerade beliebt" }).focus();
    await page.keyboard.press("Enter");
    await page.locator("#feed-genre-title").waitFor();
    checks.equal(`${step} a row without category is a section view`, await text(page, ".feed-genre-head .eyebrow"), "Auswahl");
    await page.keyboard.press("Enter");
    await page.locator("#feed-hero-title").waitFor();
    checks.equal(`${step} focus returns to the row's button`, await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Alle ansehen: Gerade beliebt");
    // Arrow keys walk the first rail without wrapping.
    await page.locator('[role=group][aria-label="Gerade beliebt"] .anime-card').first().focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowRight");
    checks.equal(`${step} rail arrows`, await page.evaluate(() => document.activeElement?.querySelector(".card-title")?.textContent), "Nebelwald");
    await page.keyboard.press("End");
    checks.equal(`${step} rail End`, await page.evaluate(() => document.activeElement?.querySelector(".card-title")?.textContent), "Mondscheinpost");

    // 3. Details of an anime.
    await page.getByRole("button", { name: "Folgen ansehen" }).click();
    const dialog = page.locator('section.details-dialog[aria-label="Sternenfluss"]');
    await dialog.locator("button.episode-main").first().waitFor({ timeout: 15000 });
    const details = await dialog.evaluate((d) => ({
      play: d.querySelector(".details-actions .primary-button")?.textContent,
      meta: d.querySelector(".details-meta")?.textContent,
      badges: [...d.querySelectorAll(".episode-row")[0].querySelectorAll(".episode-badges span")].map((s) => s.getAttribute("title")),
      note: d.querySelector(".episode-row .episode-audio-hint")?.textContent,
      mal: !!d.querySelector('input[aria-label="MAL-ID"]'),
      download: d.querySelector("button.download-all") !== null,
    }));
    checks.equal(`${step} details of an anime`, details, texts.details);
    await page.screenshot({ path: shot("details") });
    await dialog.locator("summary", { hasText: "Intro-Zeitmarken korrigieren" }).click();
    await dialog.getByLabel("MAL-ID").fill("05");
    checks.check(`${step} an invalid MAL id is marked`, await dialog.locator(".mal-validation").isVisible());
    await dialog.getByLabel("MAL-ID").fill("");
    await dialog.getByRole("button", { name: "Folge 1 als gesehen markieren" }).click();
    await dialog.getByRole("button", { name: "Folge 2 starten" }).waitFor({ timeout: 10000 });
    await dialog.getByRole("button", { name: "Merken" }).click();
    await dialog.getByRole("button", { name: "Gespeichert" }).waitFor();
    checks.check(`${step} watched mark and save`, true);
    await page.screenshot({ path: shot("details-watched") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // 4. Home again: the continue hero.
    await page.locator(".stage-continue").waitFor({ timeout: 15000 });
    checks.equal(`${step} continue hero`, await page.evaluate(() => ({
      title: document.querySelector(".stage-continue h1")?.textContent,
      line: document.querySelector(".stage-continue .stage-meta")?.textContent,
      button: document.querySelector(".stage-continue .primary-button")?.textContent,
    })), texts.continueHero);
    await page.screenshot({ path: shot("home-continue") });

    // 5. Meine Liste.
    await page.locator("nav.side-nav").getByRole("button", { name: "Meine Liste" }).click();
    await page.locator(".library-content").waitFor();
    checks.equal(`${step} library counts`, await text(page, ".library-content .page-heading p"), "1 gespeicherter Titel");
    await page.getByLabel("In der Merkliste suchen").fill("STERN");
    checks.equal(`${step} library search`, await text(page, ".library-results"), "1 von 1 Titeln");
    await page.getByLabel("Fortschritt").selectOption("unseen");
    checks.equal(`${step} library filter`, await text(page, ".library-results"), "0 von 1 Titeln");
    await page.getByLabel("Sortieren nach").selectOption("title");
    await page.screenshot({ path: shot("library-empty-filter") });
    await page.getByRole("button", { name: "Suche und Filter zurücksetzen" }).click();
    checks.equal(`${step} reset keeps the sort`, await page.getByLabel("Sortieren nach").inputValue(), "title");
    await page.screenshot({ path: shot("library") });

    // 6. Discover → Überrasch mich.
    await page.locator("nav.side-nav").getByRole("button", { name: "Entdecken" }).click();
    await page.getByRole("button", { name: "Überrasch mich" }).click();
    await page.getByRole("button", { name: "Drehen" }).waitFor({ timeout: 15000 });
    // The category radios move with the arrow keys.
    await page.getByRole("radio", { name: "Alles" }).focus();
    await page.keyboard.press("ArrowRight");
    checks.equal(`${step} arrow keys choose the next category`, await page.evaluate(() => document.activeElement?.getAttribute("aria-checked") + ":" + document.activeElement?.textContent), "true:Isekai");
    await page.keyboard.press("ArrowLeft");
    await page.getByRole("button", { name: "Drehen" }).waitFor({ timeout: 15000 });
    const started = Date.now();
    await page.getByRole("button", { name: "Drehen" }).click();
    await page.locator(".reel-frame.is-spinning").waitFor();
    await page.screenshot({ path: shot("surprise-spinning") });
    await page.locator(".surprise-result").waitFor({ timeout: 15000 });
    checks.check(`${step} the reel lands after its spin`, Date.now() - started >= 2500, String(Date.now() - started));
    await page.locator(".surprise-actions").waitFor();
    await page.screenshot({ path: shot("surprise-result") });
    await page.getByRole("button", { name: "Nicht mein Ding" }).click();
    await page.locator(".surprise-rejected").waitFor({ timeout: 15000 });
    checks.check(`${step} a rejection is counted`, (await text(page, ".surprise-rejected")).startsWith("1 aussortiert"));
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.locator(".surprise-result").waitFor({ timeout: 15000 });
    await page.getByRole("button", { name: "Nochmal drehen" }).click();
    const quick = await page.evaluate(() => ({ transition: document.querySelector(".reel-strip")?.style.transition, result: !!document.querySelector(".surprise-result") }));
    checks.equal(`${step} reduced motion lands at once`, quick, { transition: "none", result: true });
    await page.emulateMedia({ reducedMotion: null });

    // 7. Search across sections with a failing film section.
    await page.getByLabel("Titel suchen – Anime, Serien und Filme").fill("stern");
    await page.locator(".universal-partial").waitFor({ timeout: 15000 });
    await page.waitForFunction(() => document.querySelector(".universal-search")?.getAttribute("aria-busy") === "false", null, { timeout: 15000 });
    checks.equal(`${step} search across sections`, await page.evaluate(() => ({
      alert: document.querySelector(".universal-partial b")?.textContent,
      groups: [...document.querySelectorAll("section.universal-group")].map((section) => section.id),
      kind: document.querySelector("#universal-series .anime-card")?.getAttribute("data-media-kind"),
    })), texts.universal);
    await page.screenshot({ path: shot("search") });
    await page.getByRole("button", { name: /^Suche löschen/ }).click();

    // 8. The series catalog pages to its second page.
    await page.getByRole("radio", { name: "Serien" }).click();
    await page.locator("nav.side-nav").getByRole("button", { name: "Entdecken" }).click();
    await page.locator(".mc-page--discover .mc-grid .anime-card").first().waitFor({ timeout: 15000 });
    await page.screenshot({ path: shot("series") });
    await page.getByRole("button", { name: "Mehr laden" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".mc-grid .anime-card").length === 40, null, { timeout: 15000 });
    checks.check(`${step} the series catalog pages on`, true);

    // 9. A film's details.
    await page.getByRole("radio", { name: "Filme" }).click();
    await page.locator(".mc-page .anime-card", { hasText: "Das letzte Kino" }).first().click({ timeout: 15000 });
    const film = page.locator('section.details-dialog[aria-label="Das letzte Kino"]');
    await film.locator("button.episode-main").waitFor({ timeout: 15000 });
    checks.equal(`${step} a film's details`, await film.evaluate((d) => ({
      play: d.querySelector(".details-actions .primary-button")?.textContent,
      eyebrow: d.querySelector(".details-copy .eyebrow")?.textContent,
      select: !!d.querySelector(".season-select"),
      row: d.querySelector(".episode-main")?.getAttribute("aria-label"),
    })), texts.film);
    await page.screenshot({ path: shot("film") });
    await page.keyboard.press("Escape");

    // A details failure.
    await page.getByRole("radio", { name: "Anime" }).click();
    await page.locator("nav.side-nav").getByRole("button", { name: "Entdecken" }).click();
    await page.locator(".discover-content .anime-card", { hasText: "Glockenturm der Zeit" }).click({ timeout: 15000 });
    await page.getByText("Details konnten nicht geladen werden").waitFor({ timeout: 15000 });
    checks.check(`${step} a details failure offers a retry`, await page.getByRole("button", { name: "Erneut versuchen" }).isVisible());
    await page.screenshot({ path: shot("details-error") });
    await page.keyboard.press("Escape");

    checks.equal(`${step} no outside request`, outside.filter((u) => !u.startsWith("https://api.jikan.moe") && !u.startsWith("https://graphql.anilist.co")), []);
    checks.equal(`${step} no page error`, errors, []);
  } catch (error) {
    checks.check(`${step} walk`, false, String(error?.stack ?? error));
    await page.screenshot({ path: shot("failure") }).catch(() => {});
  } finally {
    await context.close();
  }
}

/** The home page once more at other sizes and in lite mode. */
async function sizes() {
  server.reset();
  server.seed("users", [{ id: USER.id, username: USER.username, password: "geheim", token: TOKEN, expires_at: Date.now() + 3_600_000 }]);
  server.script(catalogRules());
  const account = { mode: "account", user: USER, serverUrl: server.url, expires_at: Date.now() + 3_600_000 };
  for (const [name, viewport, lite] of [
    ["1100", { width: 1100, height: 800 }, false],
    ["narrow", { width: 390, height: 844 }, false],
    ["lite", { width: 1440, height: 950 }, true],
  ]) {
    if (lite) server.state.sync.users.set(USER.id, { revision: 1, library: new Map(), progress: new Map(), preferences: { performance: "lite" } });
    const { page, context } = await openPage(browser, {
      viewport,
      guest: false,
      init: `(${bridge})(${JSON.stringify(TOKEN)}); localStorage.setItem("tovel-account-v1", ${JSON.stringify(JSON.stringify(account))});`,
    });
    try {
      await page.goto(site.url);
      await page.locator("#feed-hero-title").waitFor({ timeout: 20000 });
      if (lite) await page.waitForFunction(() => document.documentElement.dataset.performance === "lite", null, { timeout: 20000 }).catch(() => {});
      await page.screenshot({ path: screenshotPath(`pages-chromium-home-${name}`), fullPage: name === "narrow" });
      if (lite) checks.check("lite mode hides the hero backdrop", (await page.locator(".hero-backdrop").count()) === 0);
    } finally {
      await context.close();
    }
  }
}

/** A guest with a planted bank: the minutes left, then the banner after three failed feed attempts. */
async function guest() {
  const bank = {
    profile_key: "guest", device_id: "dev-planted", events: [], saved_at: 1, local_revision: 9, settings: {},
    library: [{ id: "aniworld:nebelwald", title: "Nebelwald", cover: "", description: "", refs: { aniworld: "nebelwald" } }],
    progress: { "aniworld:nebelwald:1:3": { anime_id: "aniworld:nebelwald", season: 1, episode: 3, position: 600, duration: 1440, audio: "de", completed: false, updated_at: 5 } },
  };
  // The guest's diagnostics go to the server in use: the fixture, never the default one.
  const record = { mode: "guest", user: null, serverUrl: server.url, expires_at: 0 };
  const { page, context, outside, errors } = await openPage(browser, {
    guest: false,
    init: `(${bridge})(null); if (!sessionStorage.getItem("planted")) { sessionStorage.setItem("planted", "1"); localStorage.setItem("tovel-account-v1", ${JSON.stringify(JSON.stringify(record))}); localStorage.setItem("tovel-bank-v2:guest", ${JSON.stringify(JSON.stringify(bank))}); }`,
  });
  try {
    await page.goto(site.url);
    await page.locator(".stage-continue").waitFor({ timeout: 20000 });
    checks.equal("[guest] continue line with the minutes left", await text(page, ".stage-continue .stage-meta"), "Staffel 1 · Folge 3 · noch 14 Min.");
    await page.getByText("Deine Liste und dein Fortschritt bleiben verfügbar.").waitFor({ timeout: 60000 });
    checks.check("[guest] the feed banner after three failed attempts", true);
    await page.screenshot({ path: screenshotPath("pages-chromium-dark-guest-feed-failed") });
    checks.equal("[guest] no outside request reached the network", outside.filter((u) => !/^https:\/\/(graphql\.anilist\.co|api\.jikan\.moe)\//.test(u)), []);
    checks.equal("[guest] no page error", errors, []);
  } catch (error) {
    checks.check("[guest] walk", false, String(error?.stack ?? error));
  } finally {
    await context.close();
  }
}

try {
  await guest();
  await walk("dark");
  await walk("light");
  await sizes();
} finally {
  await browser.close();
  await server.close();
  await site.close();
}
checks.finish();
