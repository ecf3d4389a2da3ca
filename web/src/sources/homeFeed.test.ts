import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../host/testHosts";
import type { AnimeRecord } from "../titles/records";

const server = vi.hoisted(() => ({
  searchTitles: vi.fn(),
  loadMediaCatalog: vi.fn(),
  loadHome: vi.fn(),
}));
vi.mock("../server/serverClient", () => server);
const local = vi.hoisted(() => ({ localHomeFeed: vi.fn() }));
vi.mock("./localHomeFeed", () => local);

import { loadHomeFeed, queryMediaCatalog, searchAllSections, type UniversalSearchResult } from "./homeFeed";

const record = (id: string, media_type?: "series" | "film"): AnimeRecord => ({
  id,
  title: id,
  cover: "",
  description: "",
  refs: {},
  ...(media_type ? { media_type } : {}),
});

beforeEach(() => {
  for (const fn of [...Object.values(server), ...Object.values(local)]) fn.mockReset();
});
afterEach(() => vi.useRealTimers());

describe("search across sections", () => {
  it("reports partial snapshots in settle order and records a failed section", async () => {
    const anime = deferred<unknown>();
    const series = deferred<AnimeRecord[]>();
    server.searchTitles.mockReturnValue(anime.promise);
    server.loadMediaCatalog.mockImplementation(async (type: string) =>
      type === "series" ? series.promise : [record("filmo:eisfeld", "film"), record("filmo:eisfeld", "film")],
    );
    const partials: UniversalSearchResult[] = [];
    const search = searchAllSections("  Eis  ", { onPartial: (s) => partials.push(s) });
    await vi.waitFor(() => expect(partials.length).toBe(1));
    series.reject(new Error("Quelle\nmeldet HTTP 500."));
    await vi.waitFor(() => expect(partials.length).toBe(2));
    anime.resolve([record("aniworld:eis"), record("x", "film"), { id: "" }, "kaputt"]);
    const result = await search;
    expect(server.searchTitles).toHaveBeenCalledWith("Eis");
    expect(server.loadMediaCatalog).toHaveBeenCalledWith("series", "Eis", 1);
    expect(partials.map((p) => [p.items.map((i) => i.id), p.complete])).toEqual([
      [["filmo:eisfeld"], false],
      [["filmo:eisfeld"], false],
      [["aniworld:eis", "filmo:eisfeld"], true],
    ]);
    expect(result).toEqual({ items: [record("aniworld:eis"), record("filmo:eisfeld", "film")], errors: ["Serien: Quelle meldet HTTP 500."], complete: true });
  });

  it("keeps one id in two sections of different kinds, and cuts long messages to 300 characters", async () => {
    server.searchTitles.mockResolvedValue([record("same")]);
    server.loadMediaCatalog.mockImplementation(async (type: string) => {
      if (type === "film") throw new Error("x".repeat(400));
      return [record("same", "series")];
    });
    const result = await searchAllSections("same");
    expect(result.items.map((i) => [i.id, i.media_type ?? "anime"])).toEqual([
      ["same", "anime"],
      ["same", "series"],
    ]);
    expect(result.errors).toEqual([`Filme: ${"x".repeat(300)}`]);
  });

  it("answers the anime results, incomplete, when aborted after that section; nothing is reported later", async () => {
    const series = deferred<AnimeRecord[]>();
    server.searchTitles.mockResolvedValue([record("aniworld:eis")]);
    server.loadMediaCatalog.mockReturnValue(series.promise);
    const controller = new AbortController();
    const removed = vi.spyOn(controller.signal, "removeEventListener");
    const onPartial = vi.fn();
    const search = searchAllSections("Eis", { signal: controller.signal, onPartial });
    await vi.waitFor(() => expect(onPartial).toHaveBeenCalledTimes(1));
    controller.abort();
    expect(await search).toEqual({ items: [record("aniworld:eis")], errors: [], complete: false });
    series.resolve([record("serienstream:eis", "series")]);
    await new Promise((r) => setTimeout(r, 0));
    expect(onPartial).toHaveBeenCalledTimes(1);
    expect(removed).toHaveBeenCalledWith("abort", expect.any(Function));
  });

  it.each([
    ["a query over 200 characters", "x".repeat(201), undefined, "reject"],
    ["an aborted signal", "Eis", AbortSignal.abort(), { items: [], errors: [], complete: false }],
    ["a blank query", "   ", undefined, { items: [], errors: [], complete: true }],
  ])("handles %s before any section starts", async (_name, query, signal, outcome) => {
    const run = searchAllSections(query, { signal });
    if (outcome === "reject") await expect(run).rejects.toThrow("Suchtext darf höchstens 200 Zeichen enthalten.");
    else await expect(run).resolves.toEqual(outcome);
    expect(server.searchTitles).not.toHaveBeenCalled();
  });
});

describe("media catalog query", () => {
  it("trims the query and keeps only records of the asked kind", async () => {
    server.loadMediaCatalog.mockResolvedValue([record("a", "film"), record("b", "series"), record("c")]);
    await expect(queryMediaCatalog("film", " Eis ", 2)).resolves.toEqual([record("a", "film")]);
    expect(server.loadMediaCatalog).toHaveBeenCalledWith("film", "Eis", 2);
  });

  it.each([
    ["anime", "", 1, "Unbekannter Medientyp."],
    ["film", 5, 1, "Suchtext ist ungültig."],
    ["film", "x".repeat(201), 1, "Suchtext ist ungültig."],
    ["series", "", 0, "Seite ist ungültig."],
  ])("refuses type %s, query %s, page %s", async (type, query, page, text) => {
    await expect(queryMediaCatalog(type, query, page)).rejects.toThrow(text);
  });
});

describe("home feed", () => {
  it("answers the local feed when the account-server client fails", async () => {
    const feed = { sections: [], categories: [], errors: ["AniList ist gerade nicht erreichbar."] };
    server.loadHome.mockRejectedValue(new Error("Die Serverantwort ist ungültig."));
    local.localHomeFeed.mockResolvedValue(feed);
    await expect(loadHomeFeed("de", "drama", 2)).resolves.toBe(feed);
    expect(local.localHomeFeed).toHaveBeenCalledWith("de", "drama", 2);
  });
});
