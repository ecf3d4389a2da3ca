// The title rules and the cover loader as Vite's dev server serves them, in
// headless Chromium:
// - both case tables shared with the native tests, judged by the engine's own
//   URL parser (the canonical bank cover rule and the cover address mirror);
// - the AniList identity lookup and AniSkip skip times against answers given
//   through request interception, with the key-value cache in IndexedDB;
// - the default server's cover proxy, its requests handed to the fixture
//   account server; skip times of a signed-in user from the fixture's /api/skips.
// Any other request to another host fails the test.
//   node --test e2e/titles/chromium_titles_test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { startAccountServer } from "../support/account-server.mjs";
import { launch, startDevServer } from "../support/chromium.mjs";
import { openPage } from "../web-data/browser.mjs";

const root = new URL("../../", import.meta.url);
const table = (file) => JSON.parse(readFileSync(new URL(`tests/${file}`, root), "utf8")).cases;
// The outside addresses the interface is built with (the generated module, read as text).
const hostSource = readFileSync(new URL("web/src/config/outsideHosts.ts", root), "utf8");
const constant = (name) => new RegExp(`export const ${name} = "([^"]+)"`).exec(hostSource)[1];
const anilist = new URL(constant("ANILIST_GRAPHQL_URL")).origin;
const aniskip = new URL(constant("ANISKIP_API_URL")).origin;
const proxy = new URL(constant("DEFAULT_ACCOUNT_SERVER_URL")).origin;
const FILMO = `http://${constant("FILMO_IPV4")}`;

let browser;
let dev;
let server;

before(async () => {
  [browser, dev, server] = await Promise.all([launch(), startDevServer(), startAccountServer()]);
});

after(async () => {
  await Promise.all([browser?.close(), dev?.close(), server?.close()]);
});

/** A page of the dev server whose outside services answer through `outside` (origin → handler). */
async function open(outside, storage = {}, keyring = {}) {
  const view = await openPage(browser, { storage, keyring });
  const asked = [];
  for (const [origin, answer] of Object.entries(outside))
    await view.page.route(`${origin}/**`, (route) => {
      asked.push(`${route.request().method()} ${route.request().url()}`);
      return answer(route);
    });
  await view.page.goto(`${dev.url}/index.html`);
  // The root renders once the account store is ready: the interface or the first-start screen.
  await view.page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0, null, { timeout: 30_000 });
  return { ...view, asked };
}

const json = (route, value, status = 200) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(value) });
const settle = `const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error.message) }));`;

test("both shared tables agree with the engine's URL parser", async () => {
  const view = await open({});
  const wrong = await view.page.evaluate(
    async ({ bankCovers, coverAddresses }) => {
      const { canonicalCover } = await import("/src/bank/canonicalBank.ts");
      const { coverRequestFor } = await import("/src/covers/coverAddress.ts");
      const hosts = await import("/src/config/outsideHosts.ts");
      const placeholders = {
        "{meta}": `https://${hosts.METAHUB_IMAGE_HOST}`,
        "{metahost}": hosts.METAHUB_IMAGE_HOST,
        "{filmo}": `http://${hosts.FILMO_IPV4}`,
        "{filmohost}": hosts.FILMO_IPV4,
        "{serien}": `http://${hosts.SERIENSTREAM_IPV4}`,
        "{serienhost}": hosts.SERIENSTREAM_IPV4,
      };
      const kept = (row) => (row.kept ?? row.accepted) && row.cover !== "";
      return {
        covers: bankCovers.filter((row) => (canonicalCover(row.cover) === row.cover && row.cover !== "") !== kept(row)).map((row) => row.cover),
        addresses: coverAddresses
          .filter((row) => (coverRequestFor(row.url.replace(/\{[a-z]+\}/g, (name) => placeholders[name])) !== undefined) !== row.allowed)
          .map((row) => row.url),
      };
    },
    { bankCovers: table("profile/bank_cover_cases.json"), coverAddresses: table("sources/cover_address_cases.json") },
  );
  assert.deepEqual(wrong, { covers: [], addresses: [] });
  view.checkClean();
});

test("identity and skip times come from AniList and AniSkip for a guest, and are cached in IndexedDB", async () => {
  const view = await open({
    [anilist]: (route) => {
      const { variables } = JSON.parse(route.request().postData());
      const media = [{ id: 501, idMal: 601, format: "TV", seasonYear: 2022, title: { english: "Wolkenwald", romaji: null, native: null }, synonyms: [] }];
      return json(route, { data: Object.fromEntries(Object.keys(variables).map((name) => [name, { media }])) });
    },
    [aniskip]: (route) => {
      const { pathname } = new URL(route.request().url());
      if (pathname === "/v2/skip-times/601/2")
        return json(route, { found: true, results: [{ skipType: "op", interval: { startTime: 30, endTime: 120 } }] });
      return json(route, { pad: "x".repeat(600_000) });
    },
  });
  const result = await view.page.evaluate(`(async () => {
    ${settle}
    const { lookupAnimeIdentity } = await import("/src/titles/identity.ts");
    const { loadSkips } = await import("/src/titles/skips.ts");
    const { cacheGet } = await import("/src/cache/kvCache.ts");
    const title = { id: "aniworld:wolkenwald", title: "Wolkenwald", cover: "", description: "", refs: {}, year: "2022" };
    return {
      identity: await settle(lookupAnimeIdentity(title, ["Cloud Forest"])),
      again: await settle(lookupAnimeIdentity(title, ["Cloud Forest"])),
      skips: await settle(loadSkips(601, 2, 1420)),
      cachedSkips: await cacheGet("skips:v2:601:2:1420.000"),
      oversized: await settle(loadSkips(601, 3, 1420)),
    };
  })()`);
  assert.deepEqual(result.identity, { value: { mal_id: 601, anilist_id: 501 } });
  assert.deepEqual(result.again, result.identity);
  assert.deepEqual(result.skips, { value: [{ type: "op", start: 30, end: 120 }] });
  assert.deepEqual(result.cachedSkips.intervals, [{ type: "op", start: 30, end: 120 }]);
  assert.deepEqual(result.oversized, { error: "AniSkip-Antwort ist zu groß." });
  assert.equal(view.asked.filter((line) => line.startsWith(`POST ${anilist}`)).length, 1);
  assert.ok(view.asked.includes(`GET ${aniskip}/v2/skip-times/601/2?types[]=op&types[]=ed&episodeLength=1420.000`), view.asked.join("\n"));
  view.checkClean();
});

test("the cover proxy is the default server's, and its wrong answers are refused", async () => {
  server.reset();
  const tile = (name) => `/covers/filmo/img/poster/tile/${name}`;
  server.seed("covers", { [tile("falsch")]: "wrong-type", [tile("weiter")]: "redirect", [tile("riesig")]: "over-declared" });
  const view = await open({
    // The default server's requests are handed to the fixture as they are (a redirect stays a redirect).
    [proxy]: async (route) => {
      const { pathname, search } = new URL(route.request().url());
      return route.fulfill({ response: await route.fetch({ url: `${server.url}${pathname}${search}`, maxRedirects: 0 }) });
    },
  });
  const result = await view.page.evaluate(`(async () => {
    ${settle}
    const { loadCover } = await import("/src/covers/coverLoader.ts");
    const load = (name) => settle(loadCover("${FILMO}/img/poster/tile/" + name + "?format=png"));
    const picture = await load("bild");
    const image = new Image();
    image.src = picture.value;
    await image.decode().catch(() => undefined);
    return { picture, width: image.naturalWidth, wrongType: await load("falsch"), redirect: await load("weiter"), declared: await load("riesig") };
  })()`);
  assert.match(result.picture.value, /^data:image\/png;base64,/);
  assert.equal(result.width, 4);
  assert.deepEqual(result.wrongType, { error: "Ungültiges Cover." });
  assert.deepEqual(result.redirect, { error: "Cover nicht verfügbar." });
  assert.deepEqual(result.declared, { error: "Cover nicht verfügbar." });
  const covers = server.log().filter((entry) => entry.path.startsWith("/covers/"));
  assert.deepEqual(covers.map((entry) => entry.path), ["bild", "falsch", "weiter", "riesig"].map(tile));
  assert.ok(covers.every((entry) => entry.query.format === "png" && !entry.headers.authorization && !entry.headers.cookie));
  assert.ok(!server.log().some((entry) => entry.path.startsWith("/covers/redirected")), "the redirect was not followed");
  view.checkClean();
});

test("a signed-in user's skip times come from the server's /api/skips with the session's bearer", async () => {
  server.reset();
  server.seed("users", [{ id: "u-7", username: "mika", password: "geheim", token: "t".repeat(40) }]);
  server.seed("skips", { "601:4": [{ type: "ed", start: 1300, end: 1390 }] });
  const record = { mode: "account", user: { id: "u-7", username: "mika" }, serverUrl: server.url, expires_at: Date.now() + 86_400_000 };
  const view = await open({}, { "tovel-account-v1": JSON.stringify(record) }, { [`${server.url}|u-7`]: "t".repeat(40) });
  const result = await view.page.evaluate(`(async () => {
    ${settle}
    const account = await import("/src/account/accountStore.ts");
    for (let i = 0; i < 100 && !account.getCredentials(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
    const { loadSkips } = await import("/src/titles/skips.ts");
    return settle(loadSkips(601, 4, 1420.25));
  })()`);
  assert.deepEqual(result, { value: [{ type: "ed", start: 1300, end: 1390 }] });
  const asked = server.log().find((entry) => entry.path === "/api/skips");
  assert.deepEqual(asked.query, { mal_id: "601", episode: "4", duration: "1420.25" });
  assert.equal(asked.headers.authorization, `Bearer ${"t".repeat(40)}`);
  view.checkClean();
});
