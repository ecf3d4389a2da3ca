import { afterEach, describe, expect, it, vi } from "vitest";
import { clearHosts } from "../host/testHosts";
import type { AniListMedia } from "./anilistMedia";
import { b64, installSites, MINUTE, page, json, serveMetadata, useClock } from "./testSources";

const A = "https://aniwatchtv.to";
type Anime = typeof import("./anime");
const load = () => import("./anime") as Promise<Anime>;

let closeService: (() => Promise<void>) | null = null;
afterEach(async () => {
  clearHosts(window);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await closeService?.();
  closeService = null;
});

const media: AniListMedia = {
  id: 501,
  idMal: 9001,
  format: "TV",
  seasonYear: 2021,
  title: { english: "Lantern Keepers", romaji: "Toumyou no Mori", native: null },
  synonyms: ["Laternenhüter"],
  genres: ["Fantasy"],
  description: "Hüter<br>der <i>Laternen</i>.",
  coverImage: { extraLarge: "https://img.example/xl.jpg" },
};

const searchOf = (...links: [string, string][]) =>
  page(links.map(([title, href]) => `<div class="flw-item"><a title="${title}" href="${href}">x</a></div>`).join(""));
const EPISODE = `${A}/lantern-keepers-episode-1-english-dub`;
const titlePage = (facts: string) =>
  page(`<h1 class="film-name">Lantern Keepers</h1>${facts}
    <a class="ep-item" data-number="1" href="/lantern-keepers-episode-1-english-dub?ep=1">1</a>`);
const servers = (...items: string[]) => page(items.join(""));
const dub = (hash: string, name = "Nord") => `<div class="server-item" data-type="dub" data-hash="${hash}" data-server-name="${name}"></div>`;
const sub = `<div class="server-item" data-type="sub" data-hash="${b64("https://player.example/sub")}"></div>`;
const withFacts = '<span itemprop="startDate" content="2021-10-01"></span><a href="https://myanimelist.net/anime/9001/x">MAL</a>';

function sitesFor(facts: string, serverList: string) {
  return installSites({
    [`${A}/?s=Lantern%20Keepers`]: searchOf(["Lantern Keepers", "/lantern-keepers-episode-1-english-dub"]),
    [EPISODE]: titlePage(facts),
    [`${EPISODE}?ep=1`]: serverList,
  });
}

describe("aniwatch English streams", () => {
  it("decodes standard Base64 web addresses and skips the rest", async () => {
    sitesFor("", servers(sub, dub(b64("https://player.example/e/1")), dub(b64("ftp://x.example/")), dub("%%%"), dub(b64("https://player.example/ü"), "")));
    const { aniwatchEnglishStreams } = await load();
    expect(await aniwatchEnglishStreams(EPISODE, 1)).toEqual([
      { provider: "aniwatch", hoster: "Nord", language: "en-dub", player_url: "https://player.example/e/1", embed_verified: false },
      { provider: "aniwatch", hoster: "Player", language: "en-dub", player_url: "https://player.example/ü", embed_verified: false },
    ]);
  });

  it.each([
    ["an episode that is not listed", 2, servers(sub), "Englische Folge nicht gefunden."],
    ["a page without servers", 1, page("<p>leer</p>"), "Englische Serverliste nicht erkannt."],
    ["dub servers that are all unusable", 1, servers(dub(b64("javascript:alert(1)")), dub("AAAA////")), "Englischer Player nicht lesbar."],
  ])("fails on %s", async (_name, episode, list, text) => {
    sitesFor("", list);
    const { aniwatchEnglishStreams } = await load();
    await expect(aniwatchEnglishStreams(EPISODE, episode)).rejects.toThrow(text);
  });
});

describe("aniwatch matching", () => {
  it("accepts a page with year and MAL id and an English dub, and caches the hit", async () => {
    const sites = sitesFor(withFacts, servers(dub(b64("https://player.example/e/1"))));
    const { matchAniwatchTitle } = await load();
    const found = await matchAniwatchTitle(media);
    expect(found).toEqual({
      id: "aniwatch:lantern-keepers",
      title: "Lantern Keepers",
      cover: "https://img.example/xl.jpg",
      description: "Hüter der Laternen.",
      media_type: "anime",
      refs: { aniwatch: EPISODE },
      year: "2021",
      genres: ["Fantasy"],
      audio_available: ["en"],
      mal_id: 9001,
      anilist_id: 501,
    });
    const calls = sites.calls.length;
    expect(await matchAniwatchTitle(media)).toEqual(found);
    expect(sites.calls.length).toBe(calls);
  });

  it("caches two slugs of the title as a miss for 5 minutes", async () => {
    const sites = installSites({
      [`${A}/?s=Lantern%20Keepers`]: searchOf(
        ["Lantern Keepers", "/lantern-keepers-episode-1-english-dub"],
        ["Laternenhüter", "/lantern-keepers-2-episode-4-english-sub"],
      ),
    });
    const clock = useClock();
    const { matchAniwatchTitle } = await load();
    const { cacheGet } = await import("../cache/kvCache");
    const missAt = async () => ((await cacheGet("home-aniwatch-check:v2:501:2021")) as { at: number; value: null }).at;
    await expect(matchAniwatchTitle(media)).resolves.toBeUndefined();
    const first = await missAt();
    clock.advance(4 * MINUTE);
    await expect(matchAniwatchTitle(media)).resolves.toBeUndefined();
    expect(await missAt()).toBe(first);
    clock.advance(2 * MINUTE);
    await expect(matchAniwatchTitle(media)).resolves.toBeUndefined();
    expect(await missAt()).toBe(first + 6 * MINUTE);
    expect(sites.calls.length).toBe(1);
  });

  it.each([
    ["a year other than the season year", '<span itemprop="startDate" content="2019-01-01"></span><a href="https://myanimelist.net/anime/9001">M</a>', servers(dub(b64("https://p.example/1")))],
    ["another MAL id", '<span itemprop="startDate" content="2021"></span><a href="https://www.myanimelist.net/anime/77/">M</a>', servers(dub(b64("https://p.example/1")))],
    ["a first episode with only subtitles", withFacts, servers(sub)],
  ])("is a miss on %s", async (_name, facts, list) => {
    sitesFor(facts, list);
    const { matchAniwatchTitle } = await load();
    await expect(matchAniwatchTitle(media)).resolves.toBeUndefined();
  });

  it("fails without caching when the only dub server's hash is no web address", async () => {
    const sites = sitesFor(withFacts, servers(dub(b64("mailto:a@b.example"))));
    const { matchAniwatchTitle } = await load();
    await expect(matchAniwatchTitle(media)).rejects.toThrow("Englischer Player nicht lesbar.");
    sites.pages.set(`${EPISODE}?ep=1`, servers(dub(b64("https://p.example/1"))));
    vi.resetModules();
    // the page cache still holds the server list for 15 minutes, the failure itself was not kept
    await expect((await load()).matchAniwatchTitle(media)).rejects.toThrow("Englischer Player nicht lesbar.");
  });

  it.each([
    ["names exactly this entry", [{ id: 501, format: "TV", seasonYear: 2021, title: { english: "Lantern Keepers" } }], false, "hit"],
    ["names a second entry too", [{ id: 501, format: "TV", seasonYear: 2021, title: { english: "Lantern Keepers" } }, { id: 502, format: "OVA", seasonYear: 2022, synonyms: ["Lantern-Keepers"] }], false, "miss"],
    ["has a next page", [], true, "AniList-Identitätssuche ist unvollständig."],
  ])("without year and MAL id, the AniList search decides: it %s", async (_name, found, hasNextPage, outcome) => {
    sitesFor("", servers(dub(b64("https://p.example/1"))));
    const service = await serveMetadata(() => json(200, { data: { Page: { pageInfo: { hasNextPage }, media: found } } }));
    closeService = service.close;
    const { matchAniwatchTitle } = await load();
    const entry = { ...media, idMal: null };
    if (outcome === "hit") await expect(matchAniwatchTitle(entry)).resolves.toMatchObject({ id: "aniwatch:lantern-keepers" });
    else if (outcome === "miss") await expect(matchAniwatchTitle(entry)).resolves.toBeUndefined();
    else await expect(matchAniwatchTitle(entry)).rejects.toThrow(outcome);
    expect(service.calls[0].url).toBe("https://graphql.anilist.co");
    expect(service.calls[0].body).toEqual({
      query:
        "query($search:String!){Page(page:1,perPage:50){pageInfo{hasNextPage} media(type:ANIME,search:$search,isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA]){id idMal format seasonYear title{english romaji native} synonyms}}}",
      variables: { search: "Lantern Keepers" },
    });
  });

  it.each([
    ["a status that is not OK", () => json(503, {}), "AniList antwortet mit 503."],
    ["an answer over 1,000,000 characters", () => json(200, `{"x":"${"a".repeat(1_000_000)}"}`), "AniList-Identitätsantwort überschreitet 1 MB."],
    ["errors in the answer", () => json(200, { errors: [{ message: "x" }], data: null }), "AniList-Identitätssuche ist unvollständig."],
  ])("confirmation fails on %s", async (_name, answer, text) => {
    installSites();
    const service = await serveMetadata(() => answer());
    closeService = service.close;
    const { confirmAniwatchIdentity } = await load();
    await expect(confirmAniwatchIdentity(media, "Lantern Keepers")).rejects.toThrow(text);
  });
});
