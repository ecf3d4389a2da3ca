// The two forms an order leaves the queue in: the stored form and the
// `download_start` request.
import { describe, expect, it } from "vitest";
import { cutBytes, startAnime, startRequest } from "./startRequest";
import { sanitizeDownloadOrder, storableRef } from "./storedOrders";

describe("stored title references", () => {
  it.each([
    ["aniworld", "kaze-no-tani", true],
    ["aniworld", "https://aniworld.to/anime/stream/kaze-no-tani", true],
    ["aniworld", "https://aniworld.to/anime/stream/kaze-no-tani/", true],
    ["aniworld", "https://evil.example/anime/stream/kaze", false],
    ["aniworld", "https://aniworld.to/serie/kaze", false],
    ["aniwatch_s2", "https://aniwatchtv.to/kaze-123", true],
    ["aniwatch_s0", "kaze", false],
    ["aniwatch_s01", "kaze", false],
    ["aniwatch_s1000", "kaze", false],
    ["serienstream", "http://186.2.163.237/serie/kaze", true],
    ["filmo", "http://91.202.233.231/movies/kaze", true],
    ["burningseries", "https://bs.to/serie/kaze", true],
    ["aniworld", "kaze?x=1", false],
    ["aniworld", "kaze#a", false],
    ["aniworld", "user@kaze", false],
    ["aniworld", "ticket-kaze", false],
    ["aniworld", "Web-Playback", false],
    ["aniworld", "a".repeat(161), false],
    ["fremd", "kaze", false],
    ["aniworld", 7, false],
  ])("%s = %s kept: %s", (key, value, kept) => {
    expect(storableRef(key, value)).toBe(kept);
  });

  it("keeps the members in their order and looks at the first 20 references only", () => {
    const refs = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [i === 22 ? "aniworld" : `aniwatch_s${i + 1}`, `slug-${i}`]));
    const stored = sanitizeDownloadOrder({
      id: "x",
      status: "error",
      anime: { id: "a", title: "T", cover: "c", description: "d", refs, media_type: "series", year: "2001" },
      season: 2,
      episode: 3,
      episodeTitle: "é".repeat(301),
      audio: "en",
      downloadId: "0".repeat(32),
    });
    expect(Object.keys(stored!)).toEqual(["anime", "season", "episode", "episodeTitle", "audio"]);
    expect(Object.keys(stored!.anime)).toEqual(["id", "title", "cover", "description", "refs", "media_type"]);
    expect(stored!.anime).toMatchObject({ cover: "", description: "" });
    expect(Object.keys(stored!.anime.refs)).toHaveLength(20);
    expect(stored!.anime.refs.aniworld).toBeUndefined();
    expect(stored!.episodeTitle).toHaveLength(300);
  });

  it.each([
    ["season 0 with episode 2", { season: 0, episode: 2 }],
    ["an unknown media type", { anime: { id: "a", title: "T", media_type: "book" } }],
    ["audio ja", { audio: "ja" }],
    ["an empty title", { anime: { id: "a", title: "" } }],
  ])("refuses %s", (_name, patch) => {
    expect(sanitizeDownloadOrder({ anime: { id: "a", title: "T" }, season: 1, episode: 1, audio: "de", ...patch })).toBeNull();
  });
});

describe("the start request", () => {
  it("cuts at character boundaries", () => {
    expect(cutBytes("aé€😀", 1)).toBe("a");
    expect(cutBytes("aé€😀", 2)).toBe("a");
    expect(cutBytes("aé€😀", 3)).toBe("aé");
    expect(cutBytes("aé€😀", 9)).toBe("aé€");
    expect(cutBytes("aé€😀", 10)).toBe("aé€😀");
  });

  it("turns control characters into blanks, cuts each text to its byte limit and leaves refused members out", () => {
    const anime = startAnime({
      id: "aniworld:x\u0001",
      title: "Zeile\neins\u0085" + "ä".repeat(400),
      description: "d\r\n".repeat(8000),
      cover: 42,
      year: "2001–2002 und mehr Jahre",
      refs: { aniworld: "x", aniwatch_s3: "y", fremd: "z", serienstream: "a?b", burningseries: "c\u0007", filmo: 5 },
      genres: ["Drama", 7],
      mal_id: 0,
      anilist_id: 12,
      mal_ids: { "1": 5, "+02": 6 },
      seasons: [{ number: 1 }],
    });
    expect(anime.id).toBe("aniworld:x\u0001");
    expect((anime.title as string).startsWith("Zeile eins ä")).toBe(true);
    expect(new TextEncoder().encode(anime.title as string).length).toBeLessThanOrEqual(500);
    expect(new TextEncoder().encode(anime.description as string).length).toBe(20_000);
    expect(anime.description).not.toMatch(/[\r\n]/);
    expect(new TextEncoder().encode(anime.year as string).length).toBeLessThanOrEqual(20);
    expect(anime).not.toHaveProperty("cover");
    expect(anime.refs).toEqual({ aniworld: "x", aniwatch_s3: "y" });
    expect(anime).not.toHaveProperty("genres");
    expect(anime).not.toHaveProperty("mal_id");
    expect(anime).not.toHaveProperty("seasons");
    expect(anime).toMatchObject({ anilist_id: 12, mal_ids: { "1": 5, "+02": 6 } });
  });

  it("always carries refs, keeps at most 100, and cleans a 300-character episode title of multi-byte characters to 500 bytes", () => {
    const refs = Object.fromEntries(Array.from({ length: 120 }, (_, i) => [`aniwatch_s${i + 1}`, `s${i}`]));
    expect(Object.keys(startAnime({ id: "a", title: "T", refs }).refs as object)).toHaveLength(100);
    expect(startAnime({ id: "a", title: "T" }).refs).toEqual({});
    const request = startRequest({
      profile: "guest",
      anime: { id: "a", title: "T" },
      season: 1,
      episode: 2,
      episodeTitle: "€".repeat(299) + "\n",
      audio: "de",
      source: { url: "https://relay/x", kind: "mp4" },
    });
    expect(Object.keys(request)).toEqual(["profile", "anime", "season", "episode", "episodeTitle", "audio", "source"]);
    expect(request.episodeTitle).toBe("€".repeat(166));
    const untitled = startRequest({ profile: "guest", anime: { id: "a", title: "T" }, season: 1, episode: 2, audio: "de", source: { url: "u", kind: "hls" } });
    expect(untitled).not.toHaveProperty("episodeTitle");
  });
});
