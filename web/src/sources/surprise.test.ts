import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnimeRecord } from "../titles/records";
import { DAY, installSites, json, serveMetadata, useClock } from "./testSources";

const server = vi.hoisted(() => ({ loadRecommendations: vi.fn(), loadDetails: vi.fn() }));
vi.mock("../server/serverClient", () => server);
const anime = vi.hoisted(() => ({ requireAniworldCatalog: vi.fn(), aniworldSummary: vi.fn(), matchAniwatchTitle: vi.fn() }));
vi.mock("./anime", async () => {
  const { indexByAlias, titlesHit } = await vi.importActual<typeof import("./aniworld")>("./aniworld");
  return { ...anime, indexByAlias, titlesHit };
});

type Surprise = typeof import("./surprise");
const load = () => import("./surprise") as Promise<Surprise>;

let closeService: (() => Promise<void>) | null = null;
beforeEach(() => {
  for (const fn of [...Object.values(server), ...Object.values(anime)]) fn.mockReset();
  anime.requireAniworldCatalog.mockResolvedValue([]);
});
afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await closeService?.();
  closeService = null;
});

const title = (slug: string, extra: Partial<AnimeRecord> = {}): AnimeRecord => ({
  id: `aniworld:${slug}`,
  title: slug,
  cover: "",
  description: "",
  refs: { aniworld: slug },
  anilist_id: 10,
  audio_available: ["de"],
  genres: ["Action"],
  ...extra,
});
/** Always the last index: the shuffle keeps the order. */
const keepOrder = () => 0.999999;

describe("surprise pool", () => {
  it("answers the pool cached 3 days ago, shuffled, when the new one comes out empty", async () => {
    installSites();
    const clock = useClock();
    server.loadRecommendations.mockResolvedValueOnce([title("moorlicht", { anilist_id: 1 }), title("flussgeist", { anilist_id: 2 })]);
    const first = await (await load()).loadSurprisePool("action", [], keepOrder);
    expect(first.map((r) => r.title)).toEqual(["moorlicht", "flussgeist"]);
    clock.advance(3 * DAY);
    server.loadRecommendations.mockResolvedValueOnce([]);
    const service = await serveMetadata(() => json(200, { data: { Page: { media: [] } } }));
    closeService = service.close;
    const reversed = await (await load()).loadSurprisePool("action", [], () => 0);
    expect(reversed.map((r) => r.title)).toEqual(["flussgeist", "moorlicht"]);
    expect(service.calls[0].body).toEqual({
      query:
        '{Page(page:1,perPage:50){media(type:ANIME,isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA],sort:POPULARITY_DESC,genre:"Action",){id idMal isAdult format seasonYear genres synonyms title{english romaji native} tags{name rank isMediaSpoiler isGeneralSpoiler} description(asHtml:false) coverImage{extraLarge large} bannerImage}}}',
    });
  });

  it("keeps the first of two records of one title key with other AniList ids, and drops ineligible ones", async () => {
    installSites();
    server.loadRecommendations.mockResolvedValue([
      title("moorlicht", { anilist_id: 1, cover: "a.jpg" }),
      title("Moorlicht!", { id: "aniwatch:moorlicht", anilist_id: 2, refs: { aniwatch: "https://aniwatchtv.to/m-episode-1-english-dub" } }),
      title("ohne-ton", { audio_available: [] }),
      title("ohne-quelle", { refs: { aniworld: "" } }),
      title("komoedie", { genres: ["Comedy"] }),
    ]);
    const pool = await (await load()).loadSurprisePool("action", [title("moorlicht", { anilist_id: 1, genres: ["Action", "Drama"] })], keepOrder);
    expect(pool).toEqual([title("moorlicht", { anilist_id: 1, cover: "a.jpg", genres: ["Action", "Drama"] })]);
  });

  it("judges isekai by the kept tags, not by genres", async () => {
    installSites();
    server.loadRecommendations.mockResolvedValue([]);
    const entry = (id: number, extra: object) => ({ id, format: "TV", seasonYear: 2020, isAdult: false, title: { english: `T${id}` }, genres: ["Isekai"], ...extra });
    const service = await serveMetadata(() => json(200, {
        data: {
          Page: {
            media: [
              entry(1, { tags: [] }),
              entry(2, { tags: [{ name: "Isekai", rank: 80, isMediaSpoiler: false, isGeneralSpoiler: false }] }),
              entry(3, { tags: [{ name: "Isekai", rank: 80, isMediaSpoiler: true, isGeneralSpoiler: false }] }),
            ],
          },
        },
      }),
    );
    closeService = service.close;
    anime.matchAniwatchTitle.mockImplementation(async (media: { id: number }) =>
      title(`t${media.id}`, { id: `aniwatch:t${media.id}`, anilist_id: media.id, audio_available: ["en"], refs: { aniwatch: "x" } }),
    );
    const pool = await (await load()).loadSurprisePool("isekai", [], keepOrder);
    expect(pool.map((r) => [r.id, r.tags])).toEqual([["aniwatch:t2", ["Isekai"]]]);
    expect(anime.matchAniwatchTitle).toHaveBeenCalledTimes(1);
  });
});

describe("AniList surprise titles", () => {
  it.each([
    ["a status that is not OK", json(503, {}), "AniList 503 "],
    ["an answer without a media list", json(200, { data: { Page: {} } }), "Incomplete AniList response"],
    ["an answer over 1,000,000 characters", json(200, `{"x":"${"a".repeat(1_000_000)}"}`), "AniList response exceeds 1 MB"],
  ])("fails with its English text on %s", async (_name, reply, text) => {
    installSites();
    const service = await serveMetadata(() => reply);
    closeService = service.close;
    const { loadAniListSurprise } = await load();
    await expect(loadAniListSurprise("comedy")).rejects.toThrow(new Error(text));
  });
});

describe("surprise pick", () => {
  it("never picks a rejected or the current title, and nothing when all are excluded", async () => {
    const { pickSurprise } = await load();
    const pool = [title("Moorlicht"), title("Flussgeist"), title("Eisfeld")];
    for (const r of [0, 0.5, 0.99]) {
      expect(pickSurprise(pool, ["MOORLICHT!"], "flussgeist", () => r)?.title).toBe("Eisfeld");
    }
    expect(pickSurprise(pool, ["moorlicht", "Flussgeist", "eisfeld"])).toBeUndefined();
  });
});

describe("surprise info", () => {
  const known = title("moorlicht", { mal_id: 4242, description: "Ein <b>Licht</b>  im Moor." });

  it("caches a Jikan answer without score for 7 days with its reason", async () => {
    installSites();
    const clock = useClock();
    const service = await serveMetadata(() => json(200, { data: { mal_id: 4242, score: null, scored_by: 17, url: "https://evil.example/anime/4242", synopsis: "" } }),
    );
    closeService = service.close;
    const { loadSurpriseInfo } = await load();
    const info = await loadSurpriseInfo(known);
    expect(info).toEqual({
      synopsis: "Ein Licht im Moor.",
      score: null,
      votes: 17,
      url: "https://myanimelist.net/anime/4242",
      source: "MyAnimeList",
      reason: "MyAnimeList-Eintrag verknüpft; keine Wertung verfügbar.",
    });
    expect(service.calls[0].url).toBe("https://api.jikan.moe/v4/anime/4242");
    clock.advance(6 * DAY);
    await loadSurpriseInfo(known);
    expect(service.calls.length).toBe(1);
    clock.advance(2 * DAY);
    await loadSurpriseInfo(known);
    expect(service.calls.length).toBe(2);
  });

  it("keeps the first info for 2 hours when Jikan fails", async () => {
    installSites();
    const clock = useClock();
    const service = await serveMetadata(() => json(500, {}));
    closeService = service.close;
    const { loadSurpriseInfo } = await load();
    expect((await loadSurpriseInfo(known)).reason).toBe("MyAnimeList-ID zugeordnet; Wertung derzeit nicht verfügbar.");
    clock.advance(119 * 60_000);
    await loadSurpriseInfo(known);
    expect(service.calls.length).toBe(1);
    clock.advance(2 * 60_000);
    await loadSurpriseInfo(known);
    expect(service.calls.length).toBe(2);
  });

  it("links aniworld only on its own site and says when no synopsis is known", async () => {
    installSites();
    server.loadDetails.mockRejectedValue(new Error("Staffeln nicht erkannt."));
    const { loadSurpriseInfo } = await load();
    const foreign = await loadSurpriseInfo(title("x", { refs: { aniworld: "https://evil.example/anime/stream/x" } }));
    expect(foreign).toMatchObject({ url: null, source: "AniWorld", reason: "Keine verlässliche Kurzbeschreibung verfügbar." });
    const slug = await loadSurpriseInfo(title("moor licht"));
    expect(slug.url).toBe("https://aniworld.to/anime/stream/moor%20licht");
  });
});
