import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearHosts } from "../host/testHosts";
import type { AnimeRecord } from "../titles/records";
import { DAY, deferred, installSites, MINUTE, page, useClock } from "./testSources";

const W = "https://aniworld.to";
const A = "https://aniwatchtv.to";
const titleOf = (slug: string) => `${W}/anime/stream/${slug}`;

type Anime = typeof import("./anime");
const load = () => import("./anime") as Promise<Anime>;

const identity = vi.hoisted(() => ({ lookupAnimeIdentity: vi.fn() }));
vi.mock("../titles/identity", () => identity);
beforeEach(() => identity.lookupAnimeIdentity.mockReset().mockResolvedValue(null));

afterEach(() => {
  clearHosts(window);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const episodeRow = (slug: string, kind: string, n: number, flags: string[] = ["german.svg"], name = "") =>
  `<tr data-episode-id="${kind}-${n}"><td><a itemprop="url" href="/anime/stream/${slug}/${kind}/${kind === "filme" ? "film" : "episode"}-${n}">` +
  `<span class="seasonEpisodeTitle">${name}</span></a></td><td>${flags.map((f) => `<img class="flag" src="/public/img/${f}">`).join("")}</td></tr>`;

const catalogPage = page(`
  <ul>
    <li><a href="/anime/stream/glockenwald" data-alternative-title="Bells of the Grove, Glocken | Der Hain"><img data-src="/img/glocke.jpg">Glockenwald</a></li>
    <li><a href="/anime/stream/nebelhafen" data-alternative-title="">Nebelhafen</a></li>
    <li><a href="https://elsewhere.example/anime/stream/fremd" data-alternative-title="x">Fremd</a></li>
    <li><a href="javascript:alert(1)" data-alternative-title="x">Boese</a></li>
    <li><a href="/anime/stream/glockenwald/" data-alternative-title="Glockenhain">Glockenwald Neu</a></li>
  </ul>`);

describe("page loader", () => {
  it.each([
    ["14 minutes: from the cache", 14 * MINUTE, 1],
    ["16 minutes: fetched again", 16 * MINUTE, 2],
  ])("%s", async (_name, age, fetches) => {
    const sites = installSites({ [`${W}/animes`]: catalogPage });
    const clock = useClock();
    const { loadProviderPage } = await load();
    await loadProviderPage(`${W}/animes`);
    clock.advance(age);
    await expect(loadProviderPage(`${W}/animes`)).resolves.toBe(catalogPage);
    expect(sites.count(`${W}/animes`)).toBe(fetches);
  });

  it("shares one fetch between two concurrent loads", async () => {
    const held = deferred<string>();
    const sites = installSites({ [`${W}/animes`]: held });
    const { loadProviderPage } = await load();
    const both = Promise.all([loadProviderPage(`${W}/animes`), loadProviderPage(`${W}/animes`)]);
    await vi.waitFor(() => expect(sites.calls.length).toBe(1));
    held.resolve(catalogPage);
    expect(await both).toEqual([catalogPage, catalogPage]);
    expect(sites.count(`${W}/animes`)).toBe(1);
  });

  it.each([
    ["a challenge title in any case", page("x", "<title>Just A MOMENT...</title>")],
    ["a challenge marker", page('<div id="cf-chl-widget"></div>')],
    ["no html at all", "<div>plain</div>"],
    ["an empty text", ""],
  ])("refuses %s; a 6-day-old entry answers and stays", async (_name, refused) => {
    const address = titleOf("glockenwald");
    const sites = installSites({ [address]: page("<h1>Glockenwald</h1>") });
    const clock = useClock();
    let loader = (await load()).loadProviderPage;
    await loader(address);
    clock.advance(6 * DAY);
    sites.pages.set(address, refused);
    vi.resetModules(); // a new page life: the same stored entry
    loader = (await load()).loadProviderPage;
    await expect(loader(address)).resolves.toBe(page("<h1>Glockenwald</h1>"));
    clock.advance(2 * DAY); // 8 days: too old to stand in
    await expect(loader(address)).rejects.toThrow("Quelle liefert keine HTML-Seite.");
  });

  it("passes the command's plain-text rejection on as its message", async () => {
    installSites({ [`${W}/animes`]: { reject: "Quelle meldet HTTP 503 Service Unavailable." } });
    const { aniworldCatalog } = await load();
    await expect(aniworldCatalog()).rejects.toThrow("Quelle meldet HTTP 503 Service Unavailable.");
  });
});

describe("aniworld catalog", () => {
  it("keys rows by slug in the first one's place, on the site's origin only", async () => {
    installSites({ [`${W}/animes`]: catalogPage });
    const { aniworldCatalog, requireAniworldCatalog } = await load();
    const rows = await aniworldCatalog();
    expect(rows.map((r) => [r.anime.id, r.anime.title])).toEqual([
      ["aniworld:glockenwald", "Glockenwald Neu"],
      ["aniworld:nebelhafen", "Nebelhafen"],
    ]);
    expect(rows[0].aliases).toEqual(["Glockenwald Neu", "Glockenhain"]);
    const copies = await requireAniworldCatalog();
    copies[0].anime.title = "changed";
    expect((await aniworldCatalog())[0].anime.title).toBe("Glockenwald Neu");
  });

  it("fails with its own text when the index yields no row", async () => {
    installSites({ [`${W}/animes`]: page("<p>Wartung</p>") });
    const { requireAniworldCatalog } = await load();
    await expect(requireAniworldCatalog()).rejects.toThrow("AniWorld-Katalog gerade nicht auswertbar.");
  });
});

describe("aniworld summary", () => {
  const record = { id: "aniworld:glockenwald", title: "Glockenwald", cover: "", description: "", refs: { aniworld: "glockenwald" } };

  it("falls back to the season 1 page when the title page has no episode row", async () => {
    installSites({
      [titleOf("glockenwald")]: page(`<h1> Glockenwald </h1><span itemprop="startDate" content="2019-04-01"></span>
        <div class="seri_des">Ein Wald voller Glocken.</div><a href="/anime/stream/glockenwald/staffel-1">Staffel 1</a>`),
      [`${titleOf("glockenwald")}/staffel-1`]: page(
        `<table>${episodeRow("glockenwald", "staffel-1", 1, ["japanese-german.svg", "german.svg", "english.svg", "german.svg"])}</table>`,
      ),
    });
    const { aniworldSummary } = await load();
    await expect(aniworldSummary(record)).resolves.toEqual({
      title: "Glockenwald",
      year: "2019",
      audio_available: ["de", "en"],
      description: "Ein Wald voller Glocken.",
      cover: "",
    });
  });

  it.each([
    ["no aniworld reference", { ...record, refs: {} }, "AniWorld-Referenz fehlt."],
    ["a first row that is episode 2", record, "Erste Folge ist nicht eindeutig lesbar."],
  ])("fails on %s", async (_name, title, text) => {
    installSites({ [titleOf("glockenwald")]: page(`<h1>Glockenwald</h1><table>${episodeRow("glockenwald", "staffel-1", 2)}</table>`) });
    const { aniworldSummary } = await load();
    await expect(aniworldSummary(title)).rejects.toThrow(text);
  });
});

describe("anime details", () => {
  const record: AnimeRecord = { id: "aniworld:glockenwald", title: "Glockenwald", cover: "", description: "", refs: { aniworld: "glockenwald" } };
  const titlePage = page(`<h1>Glockenwald</h1>
    <a href="/anime/stream/glockenwald/staffel-2">2</a><a href="/anime/stream/glockenwald/staffel-1/">1</a>
    <a href="/anime/stream/glockenwald/filme">Filme</a><a href="/anime/stream/glockenwald/staffel-2">again</a>
    <a href="https://elsewhere.example/anime/stream/glockenwald/staffel-9">foreign</a>
    <table>${episodeRow("glockenwald", "staffel-1", 1, ["german.svg", "unknown.svg"], "Der erste Ton")}${episodeRow("glockenwald", "staffel-1", 2)}</table>`);

  it("reads seasons 0, 1 and 2 in order, season 1 from the title page, an empty season kept", async () => {
    const sites = installSites({
      [titleOf("glockenwald")]: titlePage,
      [`${titleOf("glockenwald")}/staffel-2`]: page(`<table>${episodeRow("glockenwald", "staffel-2", 1, ["english.svg"])}</table>`),
      [`${titleOf("glockenwald")}/filme`]: page("<p>Keine Filme</p>"),
    });
    const { localAnimeDetails } = await load();
    const details = await localAnimeDetails(record);
    expect(details.seasons!.map((s) => [s.number, s.episodes.map((e) => e.number)])).toEqual([
      [0, []],
      [1, [1, 2]],
      [2, [1]],
    ]);
    expect(details.seasons![1].episodes[0]).toEqual({
      number: 1,
      title: "Der erste Ton",
      languages: ["de-dub"],
      url: `${titleOf("glockenwald")}/staffel-1/episode-1`,
    });
    expect(details.seasons![1].episodes[1].title).toBe("Folge 2");
    expect(sites.count(`${titleOf("glockenwald")}/staffel-1`)).toBe(0);
  });

  it("runs at most four season loads at a time", async () => {
    const seasons = [1, 2, 3, 4, 5, 6];
    const held = seasons.map(() => deferred<string>());
    const pages: Record<string, ReturnType<typeof deferred<string>> | string> = {
      [titleOf("glockenwald")]: page(`<h1>Glockenwald</h1>${seasons.map((n) => `<a href="/anime/stream/glockenwald/staffel-${n}">${n}</a>`).join("")}`),
    };
    seasons.forEach((n, i) => (pages[`${titleOf("glockenwald")}/staffel-${n}`] = held[i]));
    const sites = installSites(pages);
    const { localAnimeDetails } = await load();
    const details = localAnimeDetails(record);
    await vi.waitFor(() => expect(sites.calls.length).toBe(5));
    held.forEach((h, i) => h.resolve(page(`<table>${episodeRow("glockenwald", `staffel-${i + 1}`, 1)}</table>`)));
    expect((await details).seasons!.length).toBe(6);
    expect(sites.maxRunning()).toBe(4);
  });

  it("answers month-old cached details when the site fails, and fails without them", async () => {
    const sites = installSites({
      [titleOf("glockenwald")]: titlePage,
      [`${titleOf("glockenwald")}/staffel-2`]: page("<p>leer</p>"),
      [`${titleOf("glockenwald")}/filme`]: page("<p>leer</p>"),
    });
    const clock = useClock();
    const first = await (await load()).localAnimeDetails(record);
    clock.advance(30 * DAY);
    sites.pages.set(titleOf("glockenwald"), { reject: "Quellenabruf fehlgeschlagen: Timeout was reached" });
    vi.resetModules();
    await expect((await load()).localAnimeDetails(record)).resolves.toEqual(first);
    await expect((await load()).localAnimeDetails({ ...record, id: "aniworld:other" })).rejects.toThrow(
      "Quellenabruf fehlgeschlagen: Timeout was reached",
    );
  });

  it("looks the identity up with the catalog row's aliases only for a title with a year and no MAL id", async () => {
    const withYear = titlePage.replace("<h1>", '<span itemprop="startDate" content="2020"></span><h1>');
    const season2 = deferred<string>();
    const sites = installSites({
      [`${W}/animes`]: catalogPage,
      [titleOf("glockenwald")]: withYear,
      [`${titleOf("glockenwald")}/staffel-2`]: page("<p>leer</p>"),
      [`${titleOf("glockenwald")}/filme`]: page("<p>leer</p>"),
    });
    identity.lookupAnimeIdentity.mockResolvedValue({ mal_id: 77, anilist_id: 5 });
    const details = await (await load()).localAnimeDetails(record);
    expect(details).toMatchObject({ year: "2020", mal_id: 77, anilist_id: 5 });
    expect(identity.lookupAnimeIdentity).toHaveBeenCalledWith(expect.objectContaining({ year: "2020" }), ["Glockenwald Neu", "Glockenhain"]);

    // The next read fails on a season page after the identity was found: the cache answers, the identity on top.
    identity.lookupAnimeIdentity.mockResolvedValue({ mal_id: 78 });
    sites.pages.set(titleOf("glockenwald"), withYear.replace("Glockenwald</h1>", "Glockenwald</h1><i>neu</i>"));
    sites.pages.set(`${titleOf("glockenwald")}/staffel-2`, season2);
    const useClockNow = useClock();
    useClockNow.advance(20 * MINUTE);
    vi.resetModules();
    const again = (await load()).localAnimeDetails(record);
    await vi.waitFor(() => expect(identity.lookupAnimeIdentity).toHaveBeenCalledTimes(2));
    season2.reject("Quelle meldet HTTP 500 Internal Server Error.");
    await expect(again).resolves.toEqual({ ...details, mal_id: 78 });
  });

  it.each([
    ["a title page without season links", { aniworld: "glockenwald" }, "Staffeln nicht erkannt."],
    ["an aniwatch page without episodes", { aniwatch: `${A}/glockenwald-episode-1-english-dub` }, "Folgen nicht erkannt."],
    ["no reference", {}, "Keine Quelle zugeordnet."],
  ])("fails on %s", async (_name, refs, text) => {
    installSites({ [titleOf("glockenwald")]: page("<h1>Glockenwald</h1>"), [`${A}/glockenwald-episode-1-english-dub`]: page("<h2>x</h2>") });
    const { localAnimeDetails } = await load();
    await expect(localAnimeDetails({ ...record, refs })).rejects.toThrow(text);
  });

  it("reads an aniwatch title's episodes as season 1", async () => {
    const address = `${A}/glockenwald-episode-1-english-dub`;
    installSites({
      [address]: page(`<div class="anisc-poster"><img src="/p/glocke.png"></div>
        <a class="ep-item" data-number="1" title="Bell One" href="/glockenwald-episode-1-english-dub">1</a>
        <a class="ep-item" data-number="0" href="/glockenwald-episode-0-english-dub">0</a>
        <a class="ep-item" data-number="2" href="https://elsewhere.example/glockenwald-episode-2-english-dub">2</a>`),
    });
    const { localAnimeDetails } = await load();
    const details = await localAnimeDetails({ ...record, id: "aniwatch:glockenwald", refs: { aniwatch: address } });
    expect(details.cover).toBe(`${A}/p/glocke.png`);
    expect(details.seasons).toEqual([{ number: 1, episodes: [{ number: 1, title: "Bell One", languages: [], url: address }] }]);
  });
});

describe("anime search", () => {
  const searchPage = page(`
    <div class="flw-item"><a title="Glockenwald" href="/glockenwald-episode-3-english-dub">x</a></div>
    <div class="flw-item"><a title="GLOCKENWALD!" href="/glockenwald-tv-episode-1-english-sub">x</a></div>
    <div class="flw-item"><a title="Sternbruecke" href="/sternbruecke-episode-1-english-dub">x</a></div>
    <div class="flw-item"><a title="Fremd" href="https://elsewhere.example/fremd-episode-1-english-dub">x</a></div>`);

  it("answers an empty list for a punctuation-only query without any load", async () => {
    const sites = installSites();
    const { searchLocalAnime } = await load();
    await expect(searchLocalAnime(" ?!… ")).resolves.toEqual([]);
    expect(sites.calls).toEqual([]);
  });

  const searchIndex = page(`
    <a href="/anime/stream/glockenwald" data-alternative-title="Bells of the Grove">Glockenwald</a>
    <a href="/anime/stream/nebelhafen" data-alternative-title="Glockenwald Zwei">Nebelhafen</a>`);

  it.each(["aniworld first", "aniwatch first"])("merges two aniwatch hits into the aniworld hit (%s)", async (order) => {
    const index = deferred<string>();
    const results = deferred<string>();
    const sites = installSites({ [`${W}/animes`]: index, [`${A}/?s=Glockenwald`]: results });
    const { searchLocalAnime } = await load();
    const search = searchLocalAnime("Glockenwald");
    await vi.waitFor(() => expect(sites.calls.length).toBe(2));
    const settle = [() => index.resolve(searchIndex), () => results.resolve(searchPage)];
    if (order === "aniwatch first") settle.reverse();
    settle[0]();
    await new Promise((r) => setTimeout(r, 10));
    settle[1]();
    expect((await search).map((r) => [r.id, r.refs])).toEqual([
      ["aniworld:glockenwald", { aniworld: "glockenwald", aniwatch: `${A}/glockenwald-tv-episode-1-english-sub` }],
      ["aniworld:nebelhafen", { aniworld: "nebelhafen" }],
      ["aniwatch:sternbruecke", { aniwatch: `${A}/sternbruecke-episode-1-english-dub` }],
    ]);
  });

  it("fails only when neither site answered", async () => {
    installSites({ [`${W}/animes`]: { reject: "Quellenabruf fehlgeschlagen: x" } });
    const { searchLocalAnime } = await load();
    await expect(searchLocalAnime("Glockenwald")).rejects.toThrow(
      "Die Quellen sind gerade nicht erreichbar. Gespeicherte Anime bleiben verfügbar.",
    );
  });
});
