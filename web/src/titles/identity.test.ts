import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANILIST_GRAPHQL_URL, ANISKIP_API_URL } from "../config/outsideHosts";
import { absoluteEpisodeNumber, loadRelationRules, lookupAnimeIdentity, mapEpisodeToMal } from "./identity";
import type { AnimeRecord, SeasonRecord } from "./records";

const store = vi.hoisted(() => new Map<string, unknown>());
vi.mock("../cache/kvCache", () => ({
  cacheGet: async (key: string) => store.get(key),
  cachePut: async (key: string, value: unknown) => void store.set(key, structuredClone(value)),
}));

const NOW = Date.UTC(2026, 11, 1);
const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });

function title(extra: Partial<AnimeRecord> = {}): AnimeRecord {
  return { id: "aniworld:kumo", title: "Kumo no Mori", cover: "", description: "", refs: { aniworld: "kumo" }, year: "2021", ...extra };
}
function media(id: number, idMal: number, english: string, extra: Record<string, unknown> = {}) {
  return { id, idMal, format: "TV", seasonYear: 2021, title: { english, romaji: null, native: null }, synonyms: [], ...extra };
}
function pages(...lists: unknown[][]) {
  return { data: Object.fromEntries(lists.map((list, i) => [`q${i}`, { media: list }])) };
}
function seasons(...counts: number[]): SeasonRecord[] {
  return counts.map((count, i) => ({
    number: i + 1,
    episodes: Array.from({ length: count }, (_, e) => ({ number: e + 1, title: `Folge ${e + 1}`, languages: [], url: `https://a.example/${i}/${e}` })),
  }));
}

beforeEach(() => {
  store.clear();
  vi.useFakeTimers({ now: NOW, toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("unexpected request"))));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("lookupAnimeIdentity", () => {
  it("sends the query exactly as built, names only as variables", async () => {
    vi.mocked(fetch).mockResolvedValue(json(pages([media(10, 20, "Kumo no Mori")], [])));
    await expect(lookupAnimeIdentity(title(), ["  Forest   of\tClouds ", "KUMO no mori!", 7 as never])).resolves.toEqual({ mal_id: 20, anilist_id: 10 });
    const [address, init] = vi.mocked(fetch).mock.calls[0];
    expect(address).toBe(ANILIST_GRAPHQL_URL);
    expect(init).toMatchObject({ method: "POST", headers: { Accept: "application/json", "Content-Type": "application/json" } });
    const body = JSON.parse(init!.body as string);
    const page = (i: number) =>
      `q${i}:Page(page:1,perPage:10){media(search:$q${i},type:ANIME,isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA]){id idMal format seasonYear title{english romaji native} synonyms}}`;
    expect(body).toEqual({ query: `query($q0:String!,$q1:String!){${page(0)}${page(1)}}`, variables: { q0: "Kumo no Mori", q1: "Forest of Clouds" } });
  });

  it("answers without a lookup when the record knows its ids, or cannot be looked up", async () => {
    await expect(lookupAnimeIdentity(title({ mal_id: 5, anilist_id: 6 }))).resolves.toEqual({ mal_id: 5, anilist_id: 6 });
    await expect(lookupAnimeIdentity(title({ mal_id: 5, anilist_id: 0 }))).resolves.toEqual({ mal_id: 5 });
    await expect(lookupAnimeIdentity(title({ media_type: "film" }))).resolves.toBeNull();
    await expect(lookupAnimeIdentity(title({ year: "1899" }))).resolves.toBeNull();
    await expect(lookupAnimeIdentity(title({ title: "!!!" }))).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ["one MyAnimeList id behind two AniList ids gives only mal_id", [media(1, 20, "Kumo no Mori"), media(2, 20, "Kumo no Mori", { format: "ONA" })], { mal_id: 20 }],
    ["two MyAnimeList ids give null", [media(1, 20, "Kumo no Mori"), media(2, 21, "Kumo no Mori")], null],
    ["a synonym matches", [media(1, 20, "Other", { synonyms: ["Kumo-no-Mori"] })], { mal_id: 20, anilist_id: 1 }],
    ["another year, format or a missing id does not count", [
      media(1, 20, "Kumo no Mori", { seasonYear: 2020 }),
      media(2, 21, "Kumo no Mori", { format: "MOVIE" }),
      media(3, 0, "Kumo no Mori"),
      media(4, 22, "Kumo no Mori"),
    ], { mal_id: 22, anilist_id: 4 }],
    ["no title match gives null", [media(1, 20, "Sora no Mori")], null],
  ])("%s", async (_, list, identity) => {
    vi.mocked(fetch).mockResolvedValue(json(pages(list)));
    await expect(lookupAnimeIdentity(title())).resolves.toEqual(identity);
  });

  it("caches an identity for 30 days and null for 6 hours", async () => {
    vi.mocked(fetch).mockImplementation(async () => json(pages([media(1, 20, "Kumo no Mori")])));
    await lookupAnimeIdentity(title());
    vi.setSystemTime(NOW + 2_592_000_000 - 1);
    await lookupAnimeIdentity(title());
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(store.has("anime-identity:v1:2021:kumo no mori")).toBe(true);
    vi.setSystemTime(NOW + 2_592_000_000);
    await lookupAnimeIdentity(title());
    expect(fetch).toHaveBeenCalledTimes(2);

    vi.mocked(fetch).mockImplementation(async () => json(pages([])));
    const other = title({ title: "Sora" });
    await expect(lookupAnimeIdentity(other)).resolves.toBeNull();
    vi.advanceTimersByTime(21_600_000 - 1);
    await lookupAnimeIdentity(other);
    expect(fetch).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1);
    await lookupAnimeIdentity(other);
    expect(fetch).toHaveBeenCalledTimes(4);
  });

  it.each([
    ["a status that is not OK", () => json({}, 500)],
    ["an answer with errors", () => json({ data: {}, errors: [{ message: "x" }] })],
    ["an answer without data", () => json({})],
    ["a body that is not JSON", () => new Response("<html>")],
    ["a body over 1,000,000 bytes", () => new Response(JSON.stringify({ data: { pad: "x".repeat(1_000_000) } }))],
    ["no body", () => new Response(null)],
    ["no answer", () => Promise.reject(new TypeError("offline"))],
  ])("fails with the one outside text on %s", async (_, answer) => {
    vi.mocked(fetch).mockImplementation(async () => answer());
    await expect(lookupAnimeIdentity(title())).rejects.toThrow(/^AniList identity lookup failed\.$/);
    expect(store.size).toBe(0);
  });

  it("gives up after 7 s", async () => {
    vi.mocked(fetch).mockImplementation(
      (_, init) => new Promise((_, reject) => init!.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    const lookup = expect(lookupAnimeIdentity(title())).rejects.toThrow("AniList identity lookup failed.");
    await vi.advanceTimersByTimeAsync(7_000);
    await lookup;
  });
});

describe("relation rules and episode mapping", () => {
  const rulesAddress = (id: number) => `${ANISKIP_API_URL}/v2/relation-rules/${id}`;

  it("keeps valid rules, caches them, and caches a 404 without rules for a day", async () => {
    vi.mocked(fetch).mockResolvedValueOnce(
      json({
        found: true,
        rules: [
          { from: { start: 13, end: 24 }, to: { malId: 99, start: 1, end: 12 } },
          { from: { start: 0 }, to: { malId: 99, start: 1 } },
          { from: { start: 5, end: 4 }, to: { malId: 99, start: 1 } },
          "text",
        ],
      }),
    );
    await expect(loadRelationRules(7)).resolves.toEqual([{ from: { start: 13, end: 24 }, to: { malId: 99, start: 1, end: 12 } }]);
    expect(vi.mocked(fetch).mock.calls[0][0]).toBe(rulesAddress(7));
    await loadRelationRules(7);
    expect(fetch).toHaveBeenCalledTimes(1);

    vi.mocked(fetch).mockResolvedValueOnce(json({ found: false, rules: [] }, 404));
    await expect(loadRelationRules(8)).resolves.toEqual([]);
    expect(store.get("aniskip-rules:v2:8")).toMatchObject({ rules: [], found: false });
  });

  it.each([
    ["a 404 that claims rules", () => json({ found: true, rules: [{}] }, 404)],
    ["another status", () => json({}, 503)],
    ["found without rules list", () => json({ found: true })],
    ["found true without any rule object", () => json({ found: true, rules: [1, "x"] })],
    ["a body over 256,000 bytes", () => new Response(JSON.stringify({ found: false, rules: [], pad: "x".repeat(256_000) }))],
  ])("fails with the one outside text on %s", async (_, answer) => {
    vi.mocked(fetch).mockImplementation(async () => answer());
    await expect(loadRelationRules(7)).rejects.toThrow(/^AniSkip relation lookup failed\.$/);
  });

  it("counts episodes across seasons only when every season numbers them without gap", () => {
    const show = { seasons: [{ number: 0, episodes: [] }, ...seasons(12, 12)] };
    expect(absoluteEpisodeNumber(show, 2, 3)).toBe(15);
    expect(absoluteEpisodeNumber(show, 1, 12)).toBe(12);
    expect(absoluteEpisodeNumber(show, 2, 13)).toBeNull();
    const renumbered = { seasons: [seasons(12)[0], { number: 2, episodes: seasons(24)[0].episodes.slice(12) }] };
    expect(absoluteEpisodeNumber(renumbered, 2, 13)).toBeNull();
    expect(absoluteEpisodeNumber({ seasons: seasons(12, 12).slice(1) }, 2, 1)).toBeNull();
  });

  it("maps a later season through exactly one applying rule", async () => {
    const show = title({ mal_id: 50, seasons: seasons(12, 12) });
    vi.mocked(fetch).mockResolvedValueOnce(json({ found: true, rules: [{ from: { start: 13 }, to: { malId: 77, start: 1 } }] }));
    await expect(mapEpisodeToMal(show, 2, 3)).resolves.toEqual({ malId: 77, episode: 3 });
    await expect(mapEpisodeToMal(show, 1, 3)).resolves.toEqual({ malId: 50, episode: 3 });
    await expect(mapEpisodeToMal({ ...show, mal_ids: { "2": 88 } }, 2, 3)).resolves.toEqual({ malId: 88, episode: 3 });
    await expect(mapEpisodeToMal(show, 3, 1)).resolves.toBeNull();

    vi.mocked(fetch).mockResolvedValueOnce(
      json({ found: true, rules: [{ from: { start: 13 }, to: { malId: 77, start: 1 } }, { from: { start: 10, end: 20 }, to: { malId: 78, start: 1 } }] }),
    );
    await expect(mapEpisodeToMal(title({ mal_id: 51, seasons: seasons(12, 12) }), 2, 3)).resolves.toBeNull();
  });

  it("finds the base id through the identity lookup and passes its failure on", async () => {
    vi.mocked(fetch).mockImplementation(async () => json({}, 500));
    await expect(mapEpisodeToMal(title({ seasons: seasons(12) }), 1, 2)).rejects.toThrow("AniList identity lookup failed.");
    vi.mocked(fetch).mockImplementation(async () => json(pages([media(3, 40, "Kumo no Mori")])));
    await expect(mapEpisodeToMal(title({ seasons: seasons(12) }), 1, 2)).resolves.toEqual({ malId: 40, episode: 2 });
  });
});
