// A 5,000-entry week in the release calendar, headless Chromium on the built
// interface: from the end of the /api/calendar answer to the painted groups,
// beside the same cards inserted as static markup with one innerHTML on the
// same page. Goal: at most 2x. Not a test; prints the figures.
//   e2e/screens/run.sh ../../bench/web/calendar_paint.mjs   (web/dist built)
import { join } from "node:path";
import { launch, openPage, repo, serve } from "../../e2e/support/chromium.mjs";
import { startAccountServer } from "../../e2e/support/account-server.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const days = ["2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18", "2026-12-19", "2026-12-20"];
const items = Array.from({ length: 5000 }, (_, i) => ({
  anime: { id: `t-${i}`, title: `Titel ${i}`, cover: "", refs: {} },
  id: `e-${i}`,
  season: 1,
  episode: 1 + (i % 24),
  date: days[i % 7],
  time: `${String(i % 24).padStart(2, "0")}:00`,
  kind: "dub",
  audio: "de",
  language: "de-dub",
}));
const site = await serve(join(repo, "web", "dist"));
const server = await startAccountServer();
const browser = await launch();
server.seed("users", [{ id: "u-1", username: "lina", password: "glocke" }]);
server.seed("calendar", { current: "2026-W51", weeks: { "2026-W51": { week: "2026-W51", items, available_weeks: ["2026-W51"] } } });
const live = [];
const markup = [];
try {
  for (let run = 0; run < RUNS; run += 1) {
    const { page, context } = await openPage(browser, {
      guest: false,
      init: `window.__tovelIpc = { invoke: async (c, a) => c === "token_read" ? (window.__t ?? null) : (c === "token_store" ? (window.__t = a.token, null) : c === "download_list" ? [] : null), listen: async () => async () => {} };
        if (!localStorage.getItem("tovel-account-v1")) localStorage.setItem("tovel-account-v1", ${JSON.stringify(JSON.stringify({ mode: null, serverUrl: server.url }))});`,
    });
    await page.goto(site.url);
    await page.getByRole("button", { name: "Anmelden" }).click();
    await page.locator("input[name=username]").fill("lina");
    await page.locator("input[name=password]").fill("glocke");
    await page.locator("form button[type=submit]").click();
    await page.locator(".app-shell").waitFor({ timeout: 20_000 });
    await page.evaluate(() => {
      window.__painted = new Promise((resolve) => {
        const seen = () => {
          if (document.querySelectorAll(".rc-card").length < 5000) return false;
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
          return true;
        };
        const observer = new MutationObserver(() => seen() && observer.disconnect());
        observer.observe(document.body, { childList: true, subtree: true });
      });
    });
    await page.getByRole("button", { name: "Neue Folgen" }).first().click();
    const figures = await page.evaluate(async () => {
      const painted = await window.__painted;
      const answer = performance.getEntriesByType("resource").filter((e) => e.name.includes("/api/calendar")).at(-1);
      const html = document.querySelector(".rc-calendar").outerHTML;
      const host = document.createElement("div");
      const started = performance.now();
      host.innerHTML = html;
      document.querySelector(".rc-calendar").after(host);
      const inserted = await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));
      return { live: painted - answer.responseEnd, markup: inserted - started };
    });
    live.push(figures.live);
    markup.push(figures.markup);
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
  await site.close();
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
console.log(JSON.stringify({ runs: RUNS, answerToPaintMs: live.map(Math.round), staticInnerHtmlMs: markup.map(Math.round), ratioOfMedians: +(median(live) / median(markup)).toFixed(2) }));
