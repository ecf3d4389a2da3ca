import { describe, expect, it } from "vitest";
import { CINEMETA_HOST, METAHUB_IMAGE_HOST } from "../config/outsideHosts";
import { sharedTable } from "../testing/sharedTables";
import {
  canonicalBank,
  canonicalCover,
  libraryEntryOf,
  normalizeBooleanSetting,
  normalizeDiagnostics,
  normalizeRejected,
} from "./canonicalBank";

const meta = `https://${METAHUB_IMAGE_HOST}`;
const credit = { name: "Cinemeta / Metahub", url: `https://${CINEMETA_HOST}/meta/movie/tt1234567.json` };

function title(extra: Record<string, unknown> = {}) {
  return { id: "aniworld:eins", title: "Eins", cover: "https://img.example/eins.jpg", description: "Text", refs: { aniworld: "eins" }, ...extra };
}

describe("libraryEntryOf", () => {
  it("keeps the stored keys in their order and drops seasons and strangers", () => {
    const entry = libraryEntryOf(
      title({
        seasons: [{ number: 1, episodes: [] }],
        year: "2021",
        mal_id: 7,
        mal_ids: { "2": 8 },
        anilist_id: 70,
        media_type: "anime",
        backdrop: `${meta}/background/medium/tt1234567/img`,
        artwork_source: credit,
        audio_available: ["en", "de", "en", "fr"],
        genres: [" Action", "Action", "", "Drama"],
        score: 9,
      }),
    );
    expect(Object.keys(entry)).toEqual([
      "id", "title", "cover", "description", "refs", "backdrop", "artwork_source", "media_type",
      "mal_id", "mal_ids", "year", "genres", "anilist_id", "audio_available",
    ]);
    expect(entry.genres).toEqual(["Action", "Drama"]);
    expect(entry.audio_available).toEqual(["en", "de"]);
  });

  it("fills missing texts, and drops what is falsy, out of range or too long", () => {
    const entry = libraryEntryOf({
      id: "x:1",
      title: "X",
      refs: {},
      mal_id: 0,
      anilist_id: 1.5,
      media_type: "musical",
      tags: ["t".repeat(81), "   ", ...Array.from({ length: 40 }, (_, i) => `tag${i}`)],
    });
    expect(entry).toEqual({ id: "x:1", title: "X", cover: "", description: "", refs: {}, tags: Array.from({ length: 32 }, (_, i) => `tag${i}`) });
    expect(libraryEntryOf({ ...title(), anilist_id: 0 }).anilist_id).toBeUndefined();
  });

  it.each([
    ["aniwatch_s2", "x", true],
    ["aniwatch_s12", "x", true],
    ["aniwatch_sx", "x", false],
    ["aniwatch_s", "x", false],
    ["aniworld", "", false],
    ["aniworld", "r".repeat(1000), true],
    ["aniworld", "r".repeat(1001), false],
    ["netflix", "x", false],
  ])("refs member %s=%j kept: %s", (name, value, kept) => {
    const entry = libraryEntryOf(title({ refs: { [name]: value } }));
    expect(name in entry.refs).toBe(kept);
  });

  it("applies the artwork rules to the cover", () => {
    expect(libraryEntryOf(title({ cover: `${meta}/background/medium/tt1234567/img` })).cover).toBe("");
    expect(libraryEntryOf(title({ cover: `${meta}/poster/small/tt1234567/img` })).cover).toBe(`${meta}/poster/small/tt1234567/img`);
    expect(libraryEntryOf(title({ cover: "http://elsewhere.example/a?format=gif" })).cover).toBe("http://elsewhere.example/a?format=gif");
  });
});

describe("canonical cover (the table shared with the native bank rules)", () => {
  type Row = { cover: string; accepted: boolean; kept?: boolean; note?: string };
  const rows = sharedTable<Row>("profile/bank_cover_cases.json");

  it("gives a picture up only where the native rule would take it", () => {
    for (const row of rows) expect(row.kept === true && !row.accepted, row.cover).toBe(false);
  });

  it.each(rows.map((row) => [JSON.stringify(row.cover), row] as const))("%s", (_, row) => {
    const kept = row.kept ?? row.accepted;
    expect(canonicalCover(row.cover)).toBe(kept ? row.cover : "");
    const bank = canonicalBank({ library: [title({ cover: row.cover })] }, "guest");
    expect(bank.library[0].cover).toBe(kept ? row.cover : "");
  });

  it("gives up a cover that is not valid Unicode", () => {
    expect(canonicalCover("https://img.example/\ud800.jpg")).toBe("");
    expect(canonicalCover("https://img.example/\ud83d\ude00.jpg")).toBe("https://img.example/\ud83d\ude00.jpg");
  });
});

describe("canonicalBank", () => {
  const bank = {
    profile_key: "stale",
    device_id: "d-1",
    serverUrl: "http://127.0.0.1:5000",
    token: "secret",
    library: [title({ cover: "https://img.example/p?format=gif", refs: { aniworld: "eins?x", filmo: "f@1", serienstream: "s#1", aniwatch: "https://w.example/a" } })],
    progress: { "aniworld:eins:1:2": { anime_id: "aniworld:eins", season: 1, episode: 2, position: 10, duration: 20, audio: "de", completed: false, updated_at: 5, extra: 1 } },
    settings: { audio: "de", autoplay: false, surpriseRejected: "nope", appearance: "neon", accent: "blue", performance: "lite", diagnostics: "yes", serverUrl: "x", token: "y" },
    events: [
      { id: "e1", kind: "library", key: "aniworld:eins", created_at: 1, data: title({ seasons: [] }), extra: true },
      { id: "e2", kind: "progress", key: "aniworld:eins:1:2", created_at: 2, data: { anime_id: "aniworld:eins", season: 1, episode: 2, position: 1, duration: 2, audio: "en", completed: true, updated_at: 3, more: 1 } },
      { id: "e3", kind: "settings", key: "preferences", created_at: 3, data: { skipIntro: true, appearance: "sepia", universalSearch: "no" } },
      { id: "e4", kind: "library", key: "aniworld:zwei", created_at: 4 },
      { id: "e5", kind: "Library", key: "x", created_at: 5, data: null },
    ],
    saved_at: 99,
    server_revision: 1.5,
    local_revision: 4,
    server_reset_pending: false,
  };

  it("emits exactly the stored members in order", () => {
    const canonical = canonicalBank(bank, "account:http%3A%2F%2F127.0.0.1%3A5000:u-7");
    expect(Object.keys(canonical)).toEqual(["profile_key", "device_id", "library", "progress", "settings", "events", "saved_at", "local_revision"]);
    expect(canonical.profile_key).toBe("account:http%3A%2F%2F127.0.0.1%3A5000:u-7");
    expect(canonical.library[0].cover).toBe("");
    expect(canonical.library[0].refs).toEqual({ aniwatch: "https://w.example/a" });
    expect(canonical.progress["aniworld:eins:1:2"]).not.toHaveProperty("extra");
    expect(canonical.settings).toEqual({
      audio: "de", autoplay: false, universalSearch: true, surpriseRejected: [], appearance: "dark", accent: "blue", performance: "lite", diagnostics: false,
    });
    expect(Object.keys(canonical.settings)).toEqual(["audio", "autoplay", "universalSearch", "surpriseRejected", "appearance", "accent", "performance", "diagnostics"]);
    expect(JSON.stringify(canonical)).not.toMatch(/secret|serverUrl|token/);
  });

  it("reduces the journal and fills settings events from the bank's settings", () => {
    const { events } = canonicalBank(bank, "guest");
    expect(events.map((event) => event.id)).toEqual(["e1", "e2", "e3", "e4"]);
    expect(events[0]).toEqual({ id: "e1", kind: "library", key: "aniworld:eins", created_at: 1, data: libraryEntryOf(title()) });
    expect(events[1].data).not.toHaveProperty("more");
    expect(events[2].data).toEqual({
      skipIntro: true, universalSearch: true, surpriseRejected: [], appearance: "dark", accent: "blue", performance: "lite", diagnostics: false,
    });
    expect(events[3].data).toBeNull();
  });

  it("keeps the quarantine only when the bank has one, and the revision only when it is a safe integer", () => {
    const withQuarantine = canonicalBank({ ...bank, quarantined: [bank.events[1]], server_revision: 12, server_reset_pending: true }, "guest");
    expect(withQuarantine.quarantined).toHaveLength(1);
    expect(withQuarantine.server_revision).toBe(12);
    expect(withQuarantine.server_reset_pending).toBe(true);
    const bare = canonicalBank({}, "guest");
    expect(bare).toMatchObject({ library: [], progress: {}, events: [], saved_at: 0, local_revision: 0 });
    expect(bare.settings.diagnostics).toBe(true);
  });

  it("is deterministic and a fixed point", () => {
    const first = canonicalBank(bank, "guest");
    expect(JSON.stringify(canonicalBank(bank, "guest"))).toBe(JSON.stringify(first));
    expect(JSON.stringify(canonicalBank(JSON.parse(JSON.stringify(first)), "guest"))).toBe(JSON.stringify(first));
  });

  it("leaves the bank in memory untouched", () => {
    const copy = JSON.parse(JSON.stringify(bank));
    canonicalBank(bank, "guest");
    expect(bank).toEqual(copy);
  });
});

describe("settings normalisers", () => {
  it.each([
    [true, undefined, true],
    [false, undefined, false],
    ["false", undefined, true],
    [undefined, false, false],
    [0, false, false],
  ])("boolean %j (default %j) → %j", (value, fallback, expected) => {
    expect(normalizeBooleanSetting(value, fallback)).toBe(expected);
  });

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
    ["true", false],
    [1, false],
    [null, false],
  ])("diagnostics %j → %j", (value, expected) => {
    expect(normalizeDiagnostics(value)).toBe(expected);
  });
});

describe("normalizeRejected", () => {
  it("normalises, drops empties, long texts and repeats, keeping the newest", () => {
    expect(normalizeRejected(["Pokémon!", 7, "pokemon", "  ", "x".repeat(501), "Naruto", "NARUTO"])).toEqual(["pokemon", "naruto"]);
    expect(normalizeRejected("Naruto")).toEqual([]);
  });

  it("keeps the newest 512 of 600 in list order", () => {
    const list = Array.from({ length: 600 }, (_, i) => `title ${i}`);
    const kept = normalizeRejected(list);
    expect(kept).toHaveLength(512);
    expect(kept[0]).toBe("title 88");
    expect(kept[511]).toBe("title 599");
  });

  it("skips a text that no longer fits the budget and goes on with older ones", () => {
    // Each 400-character ASCII key costs 403; non-ASCII characters cost six each.
    const ascii = (i: number) => `${String(i).padStart(3, "0")}${"a".repeat(397)}`;
    const list = [...Array.from({ length: 59 }, (_, i) => ascii(i)), "ж".repeat(10)];
    const kept = normalizeRejected(list);
    // 59 × 403 = 23,777 and 10 × 6 + 3 = 63: all fit (23,840 ≤ 24,000).
    expect(kept).toHaveLength(60);
    // 55 newer keys leave 24,000 − 55 × 403 = 1,835; "ж" × 400 costs 2,403 and is skipped, older short ones still fit.
    const newer = Array.from({ length: 55 }, (_, i) => ascii(i));
    expect(normalizeRejected(["alt eins", "alt zwei", "ж".repeat(400), ...newer])).toEqual(["alt eins", "alt zwei", ...newer]);
  });
});
