// The title rules and the cover loader in headless Chromium (Debian's), the
// modules served by Vite's dev server over web/:
// - both case tables shared with the native tests, judged by the engine's own
//   URL parser (the canonical bank cover rule and the cover address mirror);
// - the AniList identity lookup, AniSkip skip times and the default server's
//   cover proxy against answers given through request interception, with the
//   key-value cache in the engine's IndexedDB.
// Any request to another host fails the run.
//   node e2e/titles/chromium_titles.mjs
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "../..");
const webRoot = path.join(root, "web");
const require = createRequire(path.join(webRoot, "package.json"));
const { chromium } = require("playwright-core");
const { createServer } = await import(require.resolve("vite"));

// The outside addresses the interface is built with (the generated module, read as text).
const hostSource = readFileSync(path.join(webRoot, "src/config/outsideHosts.ts"), "utf8");
const constant = (name) => new RegExp(`export const ${name} = "([^"]+)"`).exec(hostSource)[1];
const anilist = new URL(constant("ANILIST_GRAPHQL_URL"));
const aniskip = new URL(constant("ANISKIP_API_URL"));
const proxy = new URL(constant("DEFAULT_ACCOUNT_SERVER_URL"));

const table = (file) => JSON.parse(readFileSync(path.join(root, "tests", file), "utf8")).cases;
const bankCovers = table("profile/bank_cover_cases.json");
const coverAddresses = table("sources/cover_address_cases.json");

// Tiny PNG: signature plus a few bytes (the proxy checks the declared type, not the picture).
const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

const server = await createServer({ root: webRoot, logLevel: "error", server: { host: "127.0.0.1", port: 0 } });
await server.listen();
const origin = `http://127.0.0.1:${server.httpServer.address().port}`;
const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage();
  const outside = [];
  const stray = [];
  page.on("pageerror", (error) => failures.push(`page error: ${error}`));
  await page.route("**/*", async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (url.origin === origin) {
      if (url.pathname === "/__titles.html")
        return route.fulfill({ contentType: "text/html", body: "<!doctype html><title>titles</title>" });
      return route.fallback();
    }
    outside.push(`${request.method()} ${request.url()}`);
    if (url.origin === anilist.origin) {
      const body = JSON.parse(request.postData() ?? "{}");
      const media = [{ id: 501, idMal: 601, format: "TV", seasonYear: 2022, title: { english: "Wolkenwald", romaji: null, native: null }, synonyms: [] }];
      const data = Object.fromEntries(Object.keys(body.variables ?? {}).map((name) => [name, { media }]));
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ data }) });
    }
    if (url.origin === aniskip.origin && url.pathname === "/v2/skip-times/601/2") {
      const body = { found: true, results: [{ skipType: "op", interval: { startTime: 30, endTime: 120 } }] };
      return route.fulfill({ contentType: "application/json", body: JSON.stringify(body) });
    }
    if (url.origin === aniskip.origin && url.pathname === "/v2/skip-times/601/3")
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ pad: "x".repeat(600_000) }) });
    if (url.origin === proxy.origin && url.pathname.startsWith("/covers/filmo/"))
      return route.fulfill({ contentType: "image/png", body: png });
    if (url.origin === proxy.origin && url.pathname.startsWith("/covers/serienstream/"))
      return route.fulfill({ contentType: "image/gif", body: png });
    stray.push(request.url());
    return route.abort();
  });
  await page.goto(`${origin}/__titles.html`);

  const result = await page.evaluate(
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
      const wrongCovers = bankCovers
        .filter((row) => (canonicalCover(row.cover) === row.cover && row.cover !== "") !== ((row.kept ?? row.accepted) && row.cover !== ""))
        .map((row) => row.cover);
      const wrongAddresses = coverAddresses
        .filter((row) => (coverRequestFor(row.url.replace(/\{[a-z]+\}/g, (name) => placeholders[name])) !== undefined) !== row.allowed)
        .map((row) => row.url);

      const { lookupAnimeIdentity } = await import("/src/titles/identity.ts");
      const { loadSkips } = await import("/src/titles/skips.ts");
      const { loadCover } = await import("/src/covers/coverLoader.ts");
      const { cacheGet } = await import("/src/cache/kvCache.ts");
      const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error.message) }));
      const title = { id: "aniworld:wolkenwald", title: "Wolkenwald", cover: "", description: "", refs: { aniworld: "wolkenwald" }, year: "2022" };
      const identity = await settle(lookupAnimeIdentity(title, ["Cloud Forest"]));
      const cachedIdentity = await cacheGet("anime-identity:v1:2022:cloud forest|wolkenwald");
      const skips = await settle(loadSkips(601, 2, 1420));
      const oversized = await settle(loadSkips(601, 3, 1420));
      const filmoCover = await settle(loadCover(`http://${hosts.FILMO_IPV4}/img/poster/tile/wolke?format=png`));
      const wrongType = await settle(loadCover(`http://${hosts.SERIENSTREAM_IPV4}/media/images/channel/desktop/wolke`));
      return { wrongCovers, wrongAddresses, identity, cachedIdentity, skips, oversized, filmoCover, wrongType };
    },
    { bankCovers, coverAddresses },
  );

  check(result.wrongCovers.length === 0, `canonical cover differs from the shared table: ${JSON.stringify(result.wrongCovers)}`);
  check(result.wrongAddresses.length === 0, `coverRequestFor differs from the shared table: ${JSON.stringify(result.wrongAddresses)}`);
  check(JSON.stringify(result.identity) === JSON.stringify({ value: { mal_id: 601, anilist_id: 501 } }), `identity ${JSON.stringify(result.identity)}`);
  check(result.cachedIdentity?.identity?.mal_id === 601, `identity not cached in IndexedDB: ${JSON.stringify(result.cachedIdentity)}`);
  check(JSON.stringify(result.skips) === JSON.stringify({ value: [{ type: "op", start: 30, end: 120 }] }), `skips ${JSON.stringify(result.skips)}`);
  check(result.oversized.error === "AniSkip-Antwort ist zu groß.", `oversized skips ${JSON.stringify(result.oversized)}`);
  check(result.filmoCover.value === `data:image/png;base64,${png.toString("base64")}`, `proxy cover ${JSON.stringify(result.filmoCover)}`);
  check(result.wrongType.error === "Ungültiges Cover.", `wrong cover type ${JSON.stringify(result.wrongType)}`);
  const asked = outside.filter((line) => line.startsWith(`POST ${anilist.origin}`));
  check(asked.length === 1, `AniList asked ${asked.length} times`);
  check(outside.some((line) => line.includes("/v2/skip-times/601/2?types[]=op&types[]=ed&episodeLength=1420.000")), "AniSkip address");
  check(stray.length === 0, `requests to other hosts: ${stray.join(", ")}`);
} finally {
  await browser.close();
  await server.close();
}
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
console.log(`chromium: ${bankCovers.length} bank covers, ${coverAddresses.length} cover addresses, identity, skips and cover proxy agree`);
