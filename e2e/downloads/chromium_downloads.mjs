// The downloads page of the built interface (web/dist) in headless Chromium, a
// guest over a stand-in command bridge whose native downloads side answers from
// the page: every row state, the pending note, the confirmation with its
// focus, removal, cancelling a pending order, the empty state, and
// screenshots in both appearances.
// Run inside a private network namespace: e2e/screens/run.sh ../downloads/chromium_downloads.mjs
import { join } from "node:path";
import { Checks, launch, openPage, repo, screenshotPath, serve, standInBridge } from "../support/chromium.mjs";

const hex = (n) => n.toString(16).padStart(32, "0");
const KAZE = { id: "aniworld:kaze", title: "Kaze no Tani", cover: "", description: "", refs: { aniworld: "kaze" } };
const HAFEN = { id: "aniworld:hafen", title: "Nebelhafen", cover: "", description: "", refs: { aniworld: "hafen" } };
const item = (n, extra) => ({
  id: hex(n), anime: KAZE, season: 1, episode: n, audio: "de", status: "ready", progress: 100,
  downloadedBytes: 0, totalBytes: 734_003_200, error: "", createdAt: 1_000 + n, ...extra,
});
const ITEMS = [
  item(1, { episodeTitle: "Der Wind dreht" }),
  item(2, { status: "downloading", progress: 42, downloadedBytes: 308_281_344, totalBytes: 734_003_200 }),
  item(3, { status: "error", error: "Download wurde unterbrochen.", totalBytes: 0 }),
  item(4, { anime: HAFEN, audio: "en", totalBytes: 1_610_612_736 }),
];
const PENDING = [{ anime: { ...HAFEN, refs: { aniworld: "hafen" } }, season: 1, episode: 2, audio: "de" }];

/** The test's commands of the bridge: the native downloads live in window.__downloads. */
function downloadCommands(_, items, pending) {
  window.__downloads = items;
  window.__removed = [];
  if (!localStorage.getItem("tovel-account-v1")) {
    localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "guest", user: null, serverUrl: "http://127.0.0.1:9", expires_at: 0 }));
    localStorage.setItem("tovel-download-orders-v1:guest", JSON.stringify(pending));
  }
  return {
    download_list: (args) => (args.profile === "guest" ? window.__downloads : []),
    download_remove: (args) => {
      window.__removed.push(args.id);
      window.__downloads = window.__downloads.filter((entry) => entry.id !== args.id);
      return null;
    },
  };
}

const checks = new Checks();
const site = await serve(join(repo, "web", "dist"));
const browser = await launch();
const rows = (page) =>
  page.locator(".download-row").evaluateAll((list) => list.map((row) => [row.dataset.downloadStatus, row.querySelector(".download-info small")?.textContent ?? row.textContent]));
const snap = async (page, name) => {
  for (const appearance of ["dark", "light"]) {
    await page.evaluate((scheme) => document.documentElement.setAttribute("data-appearance", scheme), appearance);
    await page.screenshot({ path: screenshotPath(`downloads-chromium-${name}-${appearance}`), animations: "disabled" });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-appearance", "dark"));
};

try {
  const { page, outside, errors, context } = await openPage(browser, {
    guest: false,
    init: standInBridge({ commands: downloadCommands, args: [ITEMS, PENDING] }),
  });
  await page.goto(site.url);
  await page.getByRole("button", { name: "Meine Liste" }).first().click({ timeout: 15000 });
  // The start page's own feed asks outside hosts (refused by the guard); from here on nothing may.
  const outsideBefore = outside.length;
  await page.getByRole("button", { name: /^Downloads/ }).click();
  await page.locator(".download-row").first().waitFor({ timeout: 15000 });
  await page.waitForFunction(() => document.querySelectorAll(".download-row").length === 5, null, { timeout: 10000 });

  // Titles in the order the newest download names them; rows by season, episode, audio.
  checks.equal("every row state with its line", await rows(page), [
    ["queued", "Deutsch · Ausstehend · Fortsetzen bestätigen"],
    ["ready", "Englisch · 1,5 GB · Bereit"],
    ["ready", "Deutsch · 700 MB · Bereit"],
    ["downloading", "Deutsch · 42 % · 294 MB von 700 MB"],
    ["error", "Deutsch · Download unterbrochen oder fehlgeschlagen. Erneut versuchen."],
  ]);
  checks.equal("the failed row offers a retry", await page.locator('.download-row.is-error button').first().textContent(), "Erneut versuchen");
  checks.equal("the pending note", await page.locator(".downloads-note.is-pending p").textContent(),
    "1 ausstehende Aufträge. Quellen werden neu geprüft; unterbrochene Dateien werden gegebenenfalls neu geladen.");
  checks.equal("group lines", await page.locator(".download-group-head small").allTextContents(), [
    "2 Downloads · 1,5 GB · 1 noch nicht fertig",
    "3 Downloads · 700 MB · 2 noch nicht fertig",
  ]);
  checks.equal("the tab counts the rows", await page.locator(".library-tab small").textContent(), "5");
  await snap(page, "page");

  // Confirmation of the ready row: focus on "Behalten", screenshot, Escape back to the icon button.
  const removeName = "Download entfernen: Kaze no Tani, Staffel 1 · Folge 1 · Der Wind dreht";
  await page.getByRole("button", { name: removeName }).click();
  checks.equal("the confirmation takes the focus", await page.evaluate(() => document.activeElement?.textContent), "Behalten");
  await snap(page, "confirm");
  await page.keyboard.press("Escape");
  checks.equal("Escape closes it and gives the focus back", await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), removeName);

  // Removing the ready file and cancelling the pending order.
  await page.getByRole("button", { name: removeName }).click();
  await page.getByRole("button", { name: "Entfernen", exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll(".download-row").length === 4, null, { timeout: 5000 });
  checks.equal("removal went to the native side", await page.evaluate(() => window.__removed), [hex(1)]);
  await page.getByRole("button", { name: "Download abbrechen: Nebelhafen, Staffel 1 · Folge 2" }).click();
  await page.getByRole("button", { name: "Download abbrechen", exact: true }).click();
  await page.locator('.download-row.is-cancelled').waitFor({ timeout: 5000 });
  checks.equal("the cancelled row", await page.locator(".download-row.is-cancelled .download-info small").textContent(), "Deutsch · Abgebrochen");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tovel-download-orders-v1:guest")));
  checks.equal("the cancelled order left the stored orders, the failed native entry stays", stored.map((o) => [o.anime.id, o.episode]), [["aniworld:kaze", 2], ["aniworld:kaze", 3]]);
  await snap(page, "states");

  await context.close();
  checks.equal("no outside request from the downloads page", outside.slice(outsideBefore), []);
  checks.equal("no page error", errors, []);

  const empty = await openPage(browser, { guest: false, init: standInBridge({ commands: downloadCommands, args: [[], []] }) });
  await empty.page.goto(site.url);
  await empty.page.getByRole("button", { name: "Meine Liste" }).first().click({ timeout: 15000 });
  await empty.page.getByRole("button", { name: /^Downloads/ }).click();
  await empty.page.getByText("Noch keine Downloads").waitFor({ timeout: 15000 });
  checks.equal("the empty state", await empty.page.locator(".downloads-panel .empty-state p").textContent(),
    "Öffne einen Titel und wähle dort „Ganze Staffel herunterladen“ oder das Download-Symbol einer Folge. Gespeicherte Anime erscheinen dann hier.");
  await snap(empty.page, "empty");
  await empty.context.close();
} finally {
  await browser.close();
  await site.close();
}
checks.finish();
