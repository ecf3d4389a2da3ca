import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Credentials } from "../account/accountStore";
import type { AnimeRecord } from "../titles/records";

const account = vi.hoisted(() => ({ credentials: null as Credentials | null, expired: [] as unknown[] }));
vi.mock("../account/accountStore", () => ({
  getCredentials: () => account.credentials,
  expireSession: (credentials: unknown) => account.expired.push(credentials),
}));
// The artwork rule and the saved form are pure functions of their own; here
// they only mark what passed through them.
vi.mock("../titles/artwork", () => ({
  normalizeArtwork: (record: unknown) =>
    record && typeof record === "object" && !Array.isArray(record) ? { ...record, artwork: true } : record,
}));
vi.mock("../bank/canonicalBank", () => ({
  libraryEntryOf: (title: AnimeRecord) => ({ id: title.id, title: title.title, saved: true }),
}));
vi.mock("../catalog/local", async (original) => {
  const actual = await original<typeof import("../catalog/local")>();
  return {
    ...actual,
    searchLocalAnime: vi.fn(actual.searchLocalAnime),
    localHomeFeed: vi.fn(actual.localHomeFeed),
    localAnimeDetails: vi.fn(actual.localAnimeDetails),
    localMediaDetails: vi.fn(actual.localMediaDetails),
    localMediaCatalog: vi.fn(actual.localMediaCatalog),
  };
});

type Client = typeof import("./serverClient");
type Local = typeof import("../catalog/local");
let client: Client;
let local: { [K in keyof Local]: ReturnType<typeof vi.fn> };
let cache: typeof import("../cache/kvCache");
let fetchMock: ReturnType<typeof vi.fn>;

const SERVER = "http://127.0.0.1:5000/";
const signedIn: Credentials = { serverUrl: SERVER, token: "t".repeat(40) };
const frieren: AnimeRecord = { id: "aniworld:frieren", title: "Frieren", cover: "", description: "", refs: { aniworld: "frieren" } };

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

function hangingFetch() {
  return (_url: string, init: RequestInit) =>
    new Promise<Response>((_resolve, reject) =>
      init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
    );
}

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  vi.resetModules();
  account.credentials = signedIn;
  account.expired = [];
  fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
  client = await import("./serverClient");
  cache = await import("../cache/kvCache");
  local = (await import("../catalog/local")) as unknown as typeof local;
  // Back to the real local calls.
  for (const fn of Object.values(local)) if (vi.isMockFunction(fn)) fn.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("serverFetch", () => {
  it("asks the server with the bearer, the JSON type and the caller's headers", async () => {
    fetchMock.mockResolvedValue(json(200, { ok: 1 }));
    await expect(client.serverFetch("/api/skips?mal_id=1", { headers: { "X-Extra": "1" } })).resolves.toEqual({ ok: 1 });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:5000/api/skips?mal_id=1");
    const headers = init.headers as Headers;
    expect([headers.get("Authorization"), headers.get("Content-Type"), headers.get("X-Extra")]).toEqual([
      `Bearer ${signedIn.token}`,
      "application/json",
      "1",
    ]);
  });

  it.each([
    ["no credentials", null, "Für die Synchronisierung bitte anmelden."],
    ["no token", { serverUrl: SERVER, token: "" }, "Kein Server verbunden."],
    ["another scheme", { serverUrl: "file:///etc", token: "x" }, "Ungültige Serveradresse."],
    ["no address", { serverUrl: "kaputt", token: "x" }, "Ungültige Serveradresse."],
  ])("fails before any request with %s", async (_name, credentials, text) => {
    await expect(client.serverFetch("/api/search", {}, credentials)).rejects.toThrow(text);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    ["a 401", () => json(401, {}), "Bitte erneut anmelden.", 401],
    ["a 503", () => json(503, {}), "Serverantwort 503", 503],
    ["no answer", () => Promise.reject(new TypeError("fetch failed")), "Der Server ist gerade nicht erreichbar.", undefined],
    ["a body that is not JSON", () => new Response("<html>", { status: 200 }), "Die Serverantwort ist ungültig.", undefined],
  ])("fails on %s", async (_name, answer, text, status) => {
    fetchMock.mockImplementation(answer);
    const failure = await client.serverFetch("/api/search").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(status ? client.HttpError : Error);
    expect((failure as Error).message).toBe(text);
    expect((failure as { status?: number }).status).toBe(status);
    expect(account.expired).toEqual(status === 401 ? [signedIn] : []);
  });

  it.each([
    ["/api/search?q=a", 7_000],
    ["/api/playback?x=1", 60_000],
    ["/api/media/playback", 60_000],
  ])("gives %s %i ms", async (path, limit) => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(hangingFetch());
    const failure = client.serverFetch(path).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(fetchMock.mock.calls[0][1].signal.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await failure).toBe("Der Server antwortet nicht rechtzeitig.");
  });
});

describe("fallback chain", () => {
  it("takes a guest straight to the local search and caches its answer", async () => {
    account.credentials = null;
    local.searchLocalAnime.mockResolvedValue([frieren]);
    await expect(client.searchTitles("frieren")).resolves.toEqual([frieren]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(await cache.cacheGet("search:frieren")).toEqual([frieren]);
  });

  it("falls through to the local search on empty items with errors", async () => {
    fetchMock.mockResolvedValue(json(200, { items: [], errors: ["aniworld nicht erreichbar"] }));
    local.searchLocalAnime.mockResolvedValue([frieren]);
    await expect(client.searchTitles("frieren")).resolves.toEqual([frieren]);
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:5000/api/search?q=frieren");
  });

  it("passes server items through the artwork rule", async () => {
    fetchMock.mockResolvedValue(json(200, { items: [frieren] }));
    await expect(client.loadRecommendations("a&b")).resolves.toEqual([{ ...frieren, artwork: true }]);
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:5000/api/recommendations?category=a%26b");
  });

  it("answers the last cached value when server and local code fail, else the local error", async () => {
    fetchMock.mockResolvedValue(json(500, {}));
    local.searchLocalAnime.mockRejectedValue(new Error("Die Quellen sind gerade nicht erreichbar."));
    await expect(client.searchTitles("frieren")).rejects.toThrow("Die Quellen sind gerade nicht erreichbar.");
    await cache.cachePut("search:frieren", [frieren]);
    await expect(client.searchTitles("frieren")).resolves.toEqual([frieren]);
  });

  it("builds the catalog query from its members", async () => {
    fetchMock.mockResolvedValue(json(200, { items: [] }));
    await client.loadMediaCatalog("series", "dark", 2);
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:5000/api/media/catalog?media_type=series&q=dark&page=2");
    expect(await cache.cacheGet("media-catalog:v2:series:dark:2")).toEqual([]);
  });
});

describe("loadHome", () => {
  const feed = { sections: [{ id: "action", title: "Action", items: [frieren] }] };

  it("asks with audio, page and genre and fills in absent lists", async () => {
    fetchMock.mockResolvedValue(json(200, feed));
    await expect(client.loadHome("de", "action", 2)).resolves.toEqual({ ...feed, categories: [], errors: [] });
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:5000/api/home?audio=de&page=2&genre=action");
    expect(await cache.cacheGet("home:v1:de:action:2")).toEqual({ ...feed, categories: [], errors: [] });
  });

  it.each([
    ["no sections", { categories: [] }],
    ["a section without items", { sections: [{ id: "a", title: "A" }] }],
    ["a section without title", { sections: [{ id: "a", items: [] }] }],
    ["errors that are no list", { ...feed, errors: "kaputt" }],
    ["a list", []],
  ])("takes an answer with %s as a server failure", async (_name, answer) => {
    fetchMock.mockResolvedValue(json(200, answer));
    const localFeed = { sections: [], categories: [], errors: ["lokal"] };
    local.localHomeFeed.mockResolvedValue(localFeed);
    await expect(client.loadHome()).resolves.toEqual(localFeed);
    expect(local.localHomeFeed).toHaveBeenCalledWith("auto", undefined, 1);
    expect(await cache.cacheGet("home:v1:auto::1")).toEqual(localFeed);
  });
});

describe("loadDetails", () => {
  it("overlays the server's details on the title, keeping its id and merging references", async () => {
    fetchMock.mockResolvedValue(json(200, { id: "other", title: "Frieren (DE)", refs: { aniwatch: "https://w.example/x" }, seasons: [] }));
    const details = await client.loadDetails(frieren);
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:5000/api/anime?provider=aniworld&ref=frieren");
    expect(details).toMatchObject({
      id: "aniworld:frieren",
      title: "Frieren (DE)",
      refs: { aniworld: "frieren", aniwatch: "https://w.example/x" },
      seasons: [],
      artwork: true,
    });
    expect(await client.loadCachedDetails(frieren)).toMatchObject({ id: "aniworld:frieren" });
  });

  it("asks a series' details from its serienstream reference and keeps its kind", async () => {
    const series: AnimeRecord = { id: "serienstream:dark", title: "Dark", cover: "", description: "", refs: { serienstream: "dark" }, media_type: "series" };
    fetchMock.mockResolvedValue(json(200, { media_type: "film", seasons: [] }));
    const details = await client.loadDetails(series);
    expect(fetchMock.mock.calls[0][0]).toBe("http://127.0.0.1:5000/api/media/details?media_type=series&provider=serienstream&ref=dark");
    expect(details.media_type).toBe("series");
    expect(await cache.cacheGet("media-details:v2:series:serienstream:dark")).toMatchObject({ title: "Dark" });
  });

  it("goes to the local details without a series reference", async () => {
    const series: AnimeRecord = { id: "x:y", title: "Y", cover: "", description: "", refs: { aniworld: "y" }, media_type: "series" };
    local.localMediaDetails.mockResolvedValue({ ...series, seasons: [] });
    await expect(client.loadDetails(series)).resolves.toMatchObject({ id: "x:y", seasons: [] });
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe("requestPlayback", () => {
  const available = {
    status: "available",
    audio: "de",
    season: 1,
    episode: 2,
    streams: [{ provider: "vault", hoster: "H", player_url: "https://h.example/e/1", language: "de-dub", embed_verified: true }],
    errors: [],
    message: "",
    playback_verified: true,
  };

  it("sends the saved form of the title and remembers an answer for 90 s", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    fetchMock.mockImplementation(async () => json(200, available));
    await client.requestPlayback(frieren, 1, 2, "de");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:5000/api/playback");
    expect(JSON.parse(init.body)).toEqual({ anime: { id: frieren.id, title: "Frieren", saved: true }, season: 1, episode: 2, audio: "de", excluded: [] });
    vi.advanceTimersByTime(89_000);
    await client.requestPlayback(frieren, 1, 2, "de");
    expect(fetchMock).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2_000); // 91 s after the first answer, 2 s after the memo was last read
    await client.requestPlayback(frieren, 1, 2, "de");
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("clears the episode's memo on an excluded stream and never keeps relay offers", async () => {
    fetchMock.mockImplementation(async () => json(200, available));
    await client.requestPlayback(frieren, 1, 2, "de");
    await client.requestPlayback(frieren, 1, 2, "de", ["https://h.example/e/1"]);
    await client.requestPlayback(frieren, 1, 2, "de");
    expect(fetchMock).toHaveBeenCalledTimes(3);

    const relay = { ...available, streams: [{ ...available.streams[0], provider: "relay" }] };
    fetchMock.mockImplementation(async () => json(200, relay));
    await client.requestPlayback(frieren, 1, 3, "de");
    await client.requestPlayback(frieren, 1, 3, "de");
    expect(fetchMock).toHaveBeenCalledTimes(5);
  });

  it("needs a sign-in and has no fallback", async () => {
    account.credentials = null;
    await expect(client.requestPlayback(frieren, 1, 1, "de")).rejects.toThrow("Für geschützte Online-Wiedergabe bitte anmelden.");
    account.credentials = signedIn;
    fetchMock.mockResolvedValue(json(502, {}));
    await expect(client.requestPlayback(frieren, 1, 1, "de")).rejects.toThrow("Serverantwort 502");
  });
});
