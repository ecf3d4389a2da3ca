// The local catalog sources in headless Chromium: the modules as Vite's dev
// server serves them, with a command-bridge stand-in whose `fetch_source`
// reads the same invented fixture pages as the desktop test (e2e/sources/sites.py)
// from a loopback server. Nothing else may leave the page.
//   node --test e2e/sources/chromium_test.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, startDevServer } from "../support/chromium.mjs";
import { openPage } from "../web-data/browser.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const pages = JSON.parse(
  execFileSync("python3", ["-c", "import json, sites; print(json.dumps(sites.build_pages()))"], { cwd: here, encoding: "utf8" }),
);

let browser;
let dev;
let fixture;
let view;
const asked = [];

/** Pages by their original address: host, then path and query. */
function startFixture() {
  const server = createServer((req, res) => {
    const address = new URL(new URL(req.url, "http://x").searchParams.get("url") ?? "");
    asked.push(address.href);
    const body = pages[address.hostname]?.[address.pathname + address.search];
    res.writeHead(body === undefined ? 404 : 200, { "Content-Type": "text/plain; charset=utf-8", "Access-Control-Allow-Origin": "*" });
    res.end(body ?? "");
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }),
    ),
  );
}

before(async () => {
  [browser, dev, fixture] = await Promise.all([launch(), startDevServer(), startFixture()]);
  view = await openPage(browser);
  // fetch_source answers like the native command: {html}, or its German text as a plain rejection.
  await view.page.addInitScript((fixtureUrl) => {
    const inner = window.__tovelIpc;
    const realFetch = window.fetch.bind(window);
    window.__tovelIpc = {
      ...inner,
      async invoke(command, args) {
        if (command !== "fetch_source") return inner.invoke(command, args);
        const answer = await realFetch(`${fixtureUrl}/?url=${encodeURIComponent(args.url)}`);
        if (answer.status === 404) throw "Quelle meldet HTTP 404 Not Found.";
        return { html: await answer.text() };
      },
    };
    // The page's own fetch may reach nothing outside (AniList, Jikan, ...).
    window.__outside = [];
    window.fetch = (input, init) => {
      const url = String(input?.url ?? input);
      if (new URL(url, location.href).hostname === "127.0.0.1") return realFetch(input, init);
      window.__outside.push(url);
      return Promise.reject(new TypeError("blocked in the test"));
    };
  }, fixture.url);
  await view.page.goto(`${dev.url}/index.html`);
  await view.page.waitForFunction(() => document.readyState === "complete", null, { timeout: 30_000 });
  await view.page.evaluate(async () => {
    window.catalog = await import("/src/catalog/local.ts");
  });
});

after(async () => {
  await Promise.all([browser?.close(), dev?.close(), fixture?.close()]);
});

const run = (fn, arg) =>
  view.page.evaluate(
    async ([source, value]) => {
      try {
        return { value: await new Function("catalog", "value", `return (${source})(catalog, value);`)(window.catalog, value) };
      } catch (error) {
        return { error: String(error?.message ?? error) };
      }
    },
    [fn.toString(), arg],
  );

test("anime search and details from the invented sites", async () => {
  const found = await run((catalog, q) => catalog.searchLocalAnime(q), "Glockenwald");
  assert.deepEqual(found.value[0].refs, { aniworld: "glockenwald", aniwatch: "https://aniwatchtv.to/glockenwald-episode-1-english-dub" });
  const details = await run((catalog, title) => catalog.localAnimeDetails(title), found.value[0]);
  assert.deepEqual(
    details.value.seasons.map((s) => [s.number, s.episodes.map((e) => e.title)]),
    [[1, ["Der erste Ton", "Folge 2"]], [2, ["Folge 2.1", "Folge 2.2", "Folge 2.3"]]],
  );
  assert.equal(details.value.mal_id, 4711);
});

test("film catalog pages and series details", async () => {
  const sizes = [];
  for (const n of [1, 2, 3]) sizes.push((await run((catalog, page) => catalog.localMediaCatalog("film", "", page), n)).value.length);
  assert.deepEqual(sizes, [20, 5, 0]);
  assert.equal(asked.filter((a) => a === "http://91.202.233.231/").length, 1);
  const series = await run((catalog, title) => catalog.localMediaDetails(title), {
    id: "serienstream:turmwache", title: "Turmwache", cover: "", description: "", refs: { serienstream: "turmwache" }, media_type: "series",
  });
  assert.deepEqual(series.value.seasons.map((s) => [s.number, s.episodes.length]), [[1, 2], [2, 1]]);
});

test("a challenge page is refused, and nothing left the page", async () => {
  const refused = await run((catalog, title) => catalog.localMediaDetails(title), {
    id: "filmo:eisfeld", title: "Eisfeld", cover: "", description: "", refs: { filmo: "eisfeld" }, media_type: "film",
  });
  assert.deepEqual(refused, { error: "Provider-Seite ist keine lesbare HTML-Antwort." });
  assert.deepEqual(await view.page.evaluate(() => window.__outside), []);
  view.checkClean();
});
