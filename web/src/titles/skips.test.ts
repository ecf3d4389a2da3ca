import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANISKIP_API_URL } from "../config/outsideHosts";
import { loadSkips, normalizeSkipIntervals, parseAniSkipTimes, parseServerSkips, readCachedSkips, readSkipJson } from "./skips";

const fake = vi.hoisted(() => ({ store: new Map<string, unknown>(), server: undefined as unknown as (path: string) => Promise<unknown> }));
vi.mock("../cache/kvCache", () => ({
  cacheGet: async (key: string) => fake.store.get(key),
  cachePut: async (key: string, value: unknown) => void fake.store.set(key, structuredClone(value)),
}));
vi.mock("../server/serverClient", () => ({ serverFetch: (path: string) => fake.server(path) }));

const NOW = Date.UTC(2026, 11, 1);
const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });
const op = (start: number, end: number) => ({ type: "op" as const, start, end });
const aniSkip = (found: boolean, ...intervals: Array<[string, number, number]>) => ({
  found,
  results: intervals.map(([skipType, startTime, endTime]) => ({ skipType, interval: { startTime, endTime } })),
});

beforeEach(() => {
  fake.store.clear();
  fake.server = vi.fn(async () => Promise.reject(new Error("Für die Synchronisierung bitte anmelden.")));
  vi.useFakeTimers({ now: NOW, toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("unexpected request"))));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("skip checks", () => {
  it("keeps well-formed op/ed intervals inside the episode, once, by start then end", () => {
    const list = [
      { type: "ed", start: 1300, end: 1390 },
      op(80, 80),
      op(10, 1500),
      { type: "recap", start: 0, end: 5 },
      op(60, 150),
      op(60, 150),
      op(60, 140),
      { type: "op", start: "1", end: 2 },
      null,
    ];
    expect(normalizeSkipIntervals(list, 1440)).toEqual([op(60, 140), op(60, 150), { type: "ed", start: 1300, end: 1390 }]);
    expect(normalizeSkipIntervals([...Array(100).fill(null), op(1, 2)], 10)).toEqual([]);
    for (const duration of [0, 172_801, Number.NaN]) expect(() => normalizeSkipIntervals([], duration)).toThrow("Ungültige Intro-Zeitmarken.");
    expect(() => normalizeSkipIntervals("x", 10)).toThrow("Ungültige Intro-Zeitmarken.");
  });

  it("reads AniSkip's and the server's answers", () => {
    expect(parseAniSkipTimes(aniSkip(true, ["op", 5, 90], ["ed", 1, 2]), 100)).toEqual({ found: true, intervals: [{ type: "ed", start: 1, end: 2 }, op(5, 90)] });
    expect(parseAniSkipTimes({ found: true, results: [{ skipType: "op" }] }, 100)).toEqual({ found: true, intervals: [] });
    expect(parseAniSkipTimes({ found: false, results: [] }, 100)).toEqual({ found: false, intervals: [] });
    expect(() => parseAniSkipTimes({ found: "yes", results: [] }, 100)).toThrow("AniSkip liefert eine ungültige Antwort.");
    expect(parseServerSkips({ intervals: [op(1, 2)] }, 100)).toEqual({ intervals: [op(1, 2)], error: false });
    expect(parseServerSkips({ intervals: [], error: "busy" }, 100)).toEqual({ intervals: [], error: true });
    expect(parseServerSkips({ intervals: [], error: "" }, 100)).toEqual({ intervals: [], error: false });
    expect(() => parseServerSkips({ intervals: [], error: 5 }, 100)).toThrow("Der Server liefert ungültige Intro-Zeitmarken.");
  });

  it.each([
    [{ intervals: [op(1, 2)], at: NOW - 86_399_999 }, { intervals: [op(1, 2)], fresh: true }],
    [{ intervals: [op(1, 2)], at: NOW - 86_400_000 }, { intervals: [op(1, 2)], fresh: false }],
    [{ intervals: [], at: NOW - 299_999 }, { intervals: [], fresh: true }],
    [{ intervals: [], at: NOW - 300_000 }, { intervals: [], fresh: false }],
    [{ intervals: [op(1, 2)], at: NOW - 604_800_001 }, null],
    [{ intervals: [op(1, 2)], at: NOW + 1 }, null],
    [{ intervals: [op(5, 500)], at: NOW }, null],
    [{ intervals: "x", at: NOW }, null],
  ])("cached %j → %j", (value, expected) => {
    expect(readCachedSkips(value, 100, NOW)).toEqual(expected);
  });

  it.each([
    ["a declared length over the cap", () => new Response("{}", { headers: { "content-length": "512001" } })],
    ["a streamed body over the cap", () => new Response(JSON.stringify({ pad: "x".repeat(512_000) }))],
  ])("refuses %s", async (_, answer) => {
    await expect(readSkipJson(answer())).rejects.toThrow("AniSkip-Antwort ist zu groß.");
  });
});

describe("loadSkips", () => {
  const aniSkipAddress = `${ANISKIP_API_URL}/v2/skip-times/21/3?types[]=op&types[]=ed&episodeLength=1440.500`;

  it("answers an empty list for an invalid key without any request", async () => {
    for (const [mal, episode, duration] of [[0, 1, 100], [21, 100_000, 100], [21, 1, 0], [21, 1, 172_801]])
      await expect(loadSkips(mal, episode, duration)).resolves.toEqual([]);
    expect(fake.server).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("takes the server's answer and caches it under the three-decimal key", async () => {
    fake.server = vi.fn(async () => ({ intervals: [op(10, 100)] }));
    await expect(loadSkips(21, 3, 1440.5)).resolves.toEqual([op(10, 100)]);
    expect(fake.server).toHaveBeenCalledWith("/api/skips?mal_id=21&episode=3&duration=1440.5");
    expect(fake.store.get("skips:v2:21:3:1440.500")).toEqual({ intervals: [op(10, 100)], at: NOW });
    await loadSkips(21, 3, 1440.5);
    expect(fake.server).toHaveBeenCalledTimes(1);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("asks AniSkip when the server cannot answer, and caches a not-found for 5 minutes", async () => {
    vi.mocked(fetch).mockImplementation(async () => json({ found: false, results: [] }, 404));
    await expect(loadSkips(21, 3, 1440.5)).resolves.toEqual([]);
    expect(vi.mocked(fetch).mock.calls[0][0]).toBe(aniSkipAddress);
    expect(vi.mocked(fetch).mock.calls[0][1]).toMatchObject({ headers: { Accept: "application/json" } });
    vi.advanceTimersByTime(299_999);
    await loadSkips(21, 3, 1440.5);
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    await loadSkips(21, 3, 1440.5);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a 404 that claims times", () => json(aniSkip(true, ["op", 1, 2]), 404), "AniSkip liefert eine widersprüchliche 404-Antwort."],
    ["another status", () => json({}, 500), "AniSkip antwortet mit 500."],
    ["a malformed answer", () => json({ found: true }), "AniSkip liefert eine ungültige Antwort."],
    ["no answer", () => Promise.reject(new TypeError("offline")), "Intro-Zeitmarken sind gerade nicht erreichbar."],
  ])("fails on %s when nothing else is known", async (_, answer, text) => {
    vi.mocked(fetch).mockImplementation(async () => answer());
    await expect(loadSkips(21, 3, 1440.5)).rejects.toThrow(text);
  });

  it("falls back to stale cached times, then to the server's times that came with an error", async () => {
    vi.mocked(fetch).mockImplementation(async () => json({}, 503));
    fake.store.set("skips:v2:21:3:1440.500", { intervals: [op(1, 2)], at: NOW - 3 * 86_400_000 });
    fake.server = vi.fn(async () => ({ intervals: [op(5, 6)], error: "AniSkip down" }));
    await expect(loadSkips(21, 3, 1440.5)).resolves.toEqual([op(1, 2)]);
    fake.store.clear();
    await expect(loadSkips(21, 3, 1440.5)).resolves.toEqual([op(5, 6)]);
  });

  it("gives AniSkip 5 s", async () => {
    vi.mocked(fetch).mockImplementation(
      (_, init) => new Promise((_, reject) => init!.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    const load = expect(loadSkips(21, 3, 1440.5)).rejects.toThrow("Intro-Zeitmarken sind gerade nicht erreichbar.");
    await vi.advanceTimersByTimeAsync(5_000);
    await load;
  });
});
