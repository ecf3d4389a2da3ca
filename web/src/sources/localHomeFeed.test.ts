import { afterEach, describe, expect, it, vi } from "vitest";
import { clearHosts } from "../host/testHosts";
import { b64, installSites, page, json, serveMetadata } from "./testSources";

const W = "https://aniworld.to";
const A = "https://aniwatchtv.to";
type Feed = typeof import("./localHomeFeed");
const load = () => import("./localHomeFeed") as Promise<Feed>;

let closeService: (() => Promise<void>) | null = null;
afterEach(async () => {
  clearHosts(window);
  vi.unstubAllGlobals();
  await closeService?.();
  closeService = null;
});

const ALL_CATEGORIES = [
  { id: "romance", label: "Romance" },
  { id: "action", label: "Action" },
  { id: "fantasy", label: "Fantasy" },
  { id: "comedy", label: "Comedy" },
  { id: "drama", label: "Drama" },
  { id: "slice-of-life", label: "Slice of Life" },
  { id: "mystery", label: "Mystery" },
  { id: "sci-fi", label: "Sci-Fi" },
];

const entry = (id: number, english: string, extra: Record<string, unknown> = {}) => ({
  id,
  idMal: 7000 + id,
  format: "TV",
  seasonYear: 2019,
  genres: ["Fantasy"],
  synonyms: [],
  title: { english, romaji: null, native: null },
  description: `Über &amp; <b>unter</b>&nbsp;${english}`,
  coverImage: { extraLarge: null, large: `https://img.example/${id}.jpg` },
  bannerImage: null,
  ...extra,
});

const catalog = page(`
  <a href="/anime/stream/glockenwald" data-alternative-title="Glockenwald">Glockenwald</a>
  <a href="/anime/stream/nebel-eins" data-alternative-title="Nebel Zwei">Nebel Eins</a>
  <a href="/anime/stream/nebel-zwei" data-alternative-title="">Nebel Zwei</a>`);
const aniworldTitle = page(`<h1>Glockenwald</h1><span itemprop="startDate" content="2019"></span><div class="seri_des">Glocken im Wald.</div>
  <table><tr data-episode-id="1"><td><a itemprop="url" href="/anime/stream/glockenwald/staffel-1/episode-1">1</a><img class="flag" src="/german.svg"></td></tr></table>`);
const aniwatchSite = (slug: string, title: string, mal: number) => ({
  [`${A}/?s=${encodeURIComponent(title)}`]: page(`<div class="flw-item"><a title="${title}" href="/${slug}-episode-1-english-dub">x</a></div>`),
  [`${A}/${slug}-episode-1-english-dub`]: page(`<h1 class="film-name">${title}</h1><span itemprop="startDate" content="2019"></span>
    <a href="https://myanimelist.net/anime/${mal}">MAL</a><a class="ep-item" data-number="1" href="/${slug}-episode-1-english-dub?ep=1">1</a>`),
  [`${A}/${slug}-episode-1-english-dub?ep=1`]: page(`<div class="server-item" data-type="dub" data-hash="${b64("https://player.example/1")}"></div>`),
});

describe("local home feed", () => {
  it("asks AniList for the six default categories and, when it is unreachable, answers them empty with one error", async () => {
    installSites();
    const service = await serveMetadata((_call, res) => res.destroy());
    closeService = service.close;
    const { localHomeFeed } = await load();
    const feed = await localHomeFeed();
    expect(feed).toEqual({
      sections: ALL_CATEGORIES.slice(0, 6).map((c) => ({ id: c.id, title: c.label, items: [] })),
      categories: ALL_CATEGORIES,
      errors: ["AniList ist gerade nicht erreichbar."],
    });
    const part = (id: string, label: string) =>
      `${id}:Page(page:$page,perPage:$perPage){media(type:ANIME,genre:"${label}",isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA],sort:POPULARITY_DESC){id idMal format seasonYear genres synonyms title{english romaji native} description(asHtml:false) coverImage{extraLarge large} bannerImage}}`;
    expect(service.calls[0].body).toEqual({
      query:
        "query($page:Int!,$perPage:Int!){" +
        [part("romance", "Romance"), part("action", "Action"), part("fantasy", "Fantasy"), part("comedy", "Comedy"), part("drama", "Drama"), part("slice_of_life", "Slice of Life")].join("\n") +
        "}",
      variables: { page: 1, perPage: 12 },
    });
  });

  it("gives AniList 8 seconds, then records it as unreachable", async () => {
    installSites();
    const service = await serveMetadata(() => ({ noAnswer: true }));
    closeService = service.close;
    const { localHomeFeed } = await load();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const feed = localHomeFeed("de", "mystery");
      await vi.waitFor(() => expect(service.calls.length).toBe(1));
      await vi.advanceTimersByTimeAsync(7_999);
      let settled = false;
      void feed.then(() => (settled = true));
      await Promise.resolve();
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect((await feed).errors).toEqual(["AniList ist gerade nicht erreichbar."]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each(["Slice of Life", "slice-of-life"])("chooses the one category for %s", async (genre) => {
    installSites();
    const service = await serveMetadata(() => json(502, {}));
    closeService = service.close;
    const { localHomeFeed } = await load();
    const feed = await localHomeFeed("de", genre, 2);
    expect(feed.sections.map((s) => s.id)).toEqual(["slice-of-life"]);
    expect(feed.errors).toEqual(["AniList antwortet mit 502."]);
    expect(service.calls[0].body).toMatchObject({ variables: { page: 2, perPage: 12 } });
  });

  it.each([
    ["an unknown genre", ["auto", "Horror", 1], "Unbekannte AniList-Kategorie."],
    ["page 101", ["auto", undefined, 101], "Seite muss zwischen 1 und 100 liegen."],
  ] as const)("refuses %s", async (_name, args, text) => {
    installSites();
    const { localHomeFeed } = await load();
    await expect(localHomeFeed(...(args as unknown as [string, string | undefined, number]))).rejects.toThrow(text);
  });

  it("matches unique aniworld titles and tops English up from aniwatch", async () => {
    const sites = installSites({
      [`${W}/animes`]: catalog,
      [`${W}/anime/stream/glockenwald`]: aniworldTitle,
      ...aniwatchSite("glockenwald", "Glockenwald", 7001),
      ...aniwatchSite("sternbruecke", "Sternbruecke", 7003),
    });
    const data = {
      fantasy: {
        media: [
          entry(1, "Glockenwald"),
          entry(2, "Nebel Zwei"),
          entry(3, "Sternbruecke"),
          entry(4, "Kinofilm", { format: "MOVIE" }),
          entry(1, "Glockenwald"),
        ],
      },
    };
    const service = await serveMetadata(() => json(200, { data }));
    closeService = service.close;
    const { localHomeFeed } = await load();
    const feed = await localHomeFeed("en", "Fantasy");
    expect(feed.errors).toEqual([]);
    expect(feed.sections[0].items).toEqual([
      {
        id: "aniworld:glockenwald",
        title: "Glockenwald",
        cover: "https://img.example/1.jpg",
        description: "Glocken im Wald.",
        refs: { aniworld: "glockenwald", aniwatch: `${A}/glockenwald-episode-1-english-dub` },
        year: "2019",
        genres: ["Fantasy"],
        audio_available: ["de", "en"],
        anilist_id: 1,
        mal_id: 7001,
      },
      expect.objectContaining({ id: "aniwatch:sternbruecke", audio_available: ["en"], anilist_id: 3, description: "Über &amp; unter&nbsp;Sternbruecke" }),
    ]);
    // the two-title hit was never checked on aniworld
    expect(sites.calls.filter((c) => c.includes("/anime/stream/nebel"))).toEqual([]);
    // a second call answers the finished feed from the cache
    const calls = sites.calls.length;
    await expect(localHomeFeed("en", "fantasy")).resolves.toEqual(feed);
    expect(sites.calls.length).toBe(calls);
  });

  it("keeps AniList's data but reports the catalog's failure when aniworld fails", async () => {
    installSites({ [`${W}/animes`]: { reject: "Quellenabruf fehlgeschlagen: Could not resolve host" } });
    const service = await serveMetadata(() => json(200, { data: { drama: { media: [entry(1, "Glockenwald")] } } }));
    closeService = service.close;
    const { localHomeFeed } = await load();
    const feed = await localHomeFeed("de", "drama");
    expect(feed.sections).toEqual([{ id: "drama", title: "Drama", items: [] }]);
    expect(feed.errors).toEqual(["Quellenabruf fehlgeschlagen: Could not resolve host"]);
  });
});
