import { afterEach, describe, expect, it, vi } from "vitest";
import { clearHosts } from "../host/testHosts";
import type { AnimeRecord } from "../titles/records";
import { installSites, MINUTE, page, useClock } from "./testSources";

const F = "http://91.202.233.231";
const S = "http://186.2.163.237";

type Media = typeof import("./media");
const load = () => import("./media") as Promise<Media>;

afterEach(() => {
  clearHosts(window);
  vi.useRealTimers();
});

const films = (count: number) =>
  page(
    Array.from({ length: count }, (_, i) => `<div class="card"><a href="/movies/lichtung-${i + 1}"><img src="/p/${i + 1}.jpg" alt="Lichtung ${i + 1}"><span class="swiper-card-title">Lichtung ${i + 1}</span></a></div>`).join(""),
  );

describe("media catalog", () => {
  it("cuts pages 1 to 3 of 25 films from one fetched page", async () => {
    const sites = installSites({ [`${F}/search?q=Lichtung`]: films(25) });
    const { localMediaCatalog } = await load();
    const sizes = [];
    for (const n of [1, 2, 3]) sizes.push((await localMediaCatalog("film", " Lichtung ", n)).length);
    expect(sizes).toEqual([20, 5, 0]);
    expect(sites.calls).toEqual([`${F}/search?q=Lichtung`]);
    const second = await localMediaCatalog("film", "Lichtung", 2);
    expect(second[0]).toEqual({
      id: "filmo:lichtung-21",
      title: "Lichtung 21",
      cover: `${F}/p/21.jpg`,
      description: "",
      refs: { filmo: "lichtung-21" },
      media_type: "film",
    });
  });

  it("skips call-to-action links and slugs the page policy would refuse", async () => {
    installSites({
      [`${F}/`]: page(`
        <a class="fbl-btn" href="/movies/eisfeld">Eisfeld</a>
        <a href="/movies/eisfeld">Jetzt Ansehen</a><a href="/movies/eisfeld">JETZT ANSEHEN!</a><a href="/movies/eisfeld">Jetzt änsehen</a>
        <a href="/movies/eisfeld" title="Eisfeld">x</a>
        <a href="/movies/Eisfeld_2">Eisfeld 2</a><a href="/movies/eis--feld">Eis Feld</a>
        <a href="https://elsewhere.example/movies/fremd">Fremd</a><a href="javascript:void(0)">Nichts</a>`),
    });
    const { localMediaCatalog } = await load();
    expect((await localMediaCatalog("film")).map((r) => [r.id, r.title])).toEqual([["filmo:eisfeld", "Eisfeld"]]);
  });

  it("reads broken markup, huge attributes and hostile links without failing", async () => {
    installSites({
      [`${F}/`]: page(`<div><a href="/movies/moor"><img data-src="${"/x".repeat(250_000)}.jpg" src="/ok.jpg" alt="Moor">Moor
        <a href="//elsewhere.example/movies/fremd">Fremd</a><a href="javascript:alert(1)//movies/x">x</a>
        <a href="/movies/../movies/boese">Boese</a><a href="/movies/%2e%2e">Punkte</a><a href=" /movies/leer ">Leer
        <table><tr><td><a href="/movies/nebel" title="Nebel"><source srcset="javascript:alert(1) 100w"></a>`),
    });
    const { localMediaCatalog } = await load();
    const found = await localMediaCatalog("film");
    expect(found.map((r) => r.id)).toEqual(["filmo:moor", "filmo:boese", "filmo:leer", "filmo:nebel"]);
    expect(found[0].cover).toBe(`${F}/x${"/x".repeat(249_999)}.jpg`);
    expect(found.every((r) => r.cover === "" || r.cover.startsWith(`${F}/`))).toBe(true);
  });

  it("takes series search results from the smallest Serien group", async () => {
    installSites({
      [`${S}/suche?term=Turm`]: page(`
        <section class="results-group"><h2>Serien</h2><a href="/serie/turmwache"><h3 title="Turmwache">T</h3></a>
          <a href="/serie/turmbau"><h2>Turmbau</h2></a><a href="/serie/alle-turme">Alle</a></section>
        <section class="results-group"><h2>SERIEN</h2><a href="/serie/turmwache" title="Turmwache">x</a><a href="/serie/turmuhr"><img alt="Turmuhr" src="/c/u.jpg"></a><img alt="Werbung" src="/ad.jpg"></section>
        <section class="results-group"><h2>Filme</h2><a href="/serie/turm">Turm</a></section>`),
    });
    const { localMediaCatalog } = await load();
    expect((await localMediaCatalog("series", "Turm")).map((r) => [r.id, r.title, r.cover])).toEqual([
      ["serienstream:turmwache", "Turmwache", ""],
      ["serienstream:turmuhr", "Turmuhr", `${S}/c/u.jpg`],
    ]);
  });

  it.each([
    ["an unknown type", ["anime", "", 1], "Unbekannter Medientyp."],
    ["page 0", ["film", "", 0], "Seite muss zwischen 1 und 100 liegen."],
    ["page 1.5", ["film", "", 1.5], "Seite muss zwischen 1 und 100 liegen."],
    ["a query of 201 characters", ["film", "x".repeat(201), 1], "Suchtext muss höchstens 200 Zeichen lang sein."],
  ] as const)("refuses %s", async (_name, args, text) => {
    installSites();
    const { localMediaCatalog } = await load();
    await expect(localMediaCatalog(...(args as unknown as [never, string, number]))).rejects.toThrow(text);
  });

  it("accepts 200 characters with blanks around them", async () => {
    const query = "y".repeat(200);
    installSites({ [`${F}/search?q=${query}`]: page("<p>keine Treffer</p>") });
    const { localMediaCatalog } = await load();
    await expect(localMediaCatalog("film", `  ${query}  `)).resolves.toEqual([]);
  });

  it("answers a 7-day search entry after a failure", async () => {
    const sites = installSites({ [`${F}/search?q=Lichtung`]: films(3) });
    const clock = useClock();
    const { localMediaCatalog } = await load();
    const first = await localMediaCatalog("film", "Lichtung");
    clock.advance(20 * MINUTE);
    sites.pages.set(`${F}/search?q=Lichtung`, page('<div class="cf-chl-box"></div>'));
    vi.resetModules();
    await expect((await load()).localMediaCatalog("film", "Lichtung")).resolves.toEqual(first);
  });
});

describe("pictures", () => {
  it.each([
    ["lazy attributes in order", '<img data-lazy-src="/b.jpg" src="/c.jpg" alt="Moor">', `${F}/b.jpg`],
    ["only a foreign host", '<img src="https://cdn.elsewhere.example/a.jpg" alt="Moor">', ""],
    ["foreign first, then on the origin", '<img data-src="https://cdn.elsewhere.example/a.jpg" src="/c.jpg" alt="Moor">', `${F}/c.jpg`],
    ["srcset widest first, widthless last", '<img srcset="/s.jpg 200w, /x.jpg, /l.jpg 800w" alt="Moor">', `${F}/l.jpg`],
    ["source elements without an img", '<picture><source data-srcset="https://cdn.elsewhere.example/a.jpg 1x"><source srcset="/p.webp 300w, /q.webp 600w"></picture>', `${F}/p.webp`],
    ["the picture named by the title", '<img src="/other.jpg" alt="Ganz anders"><img src="/moor.jpg" alt="Das Moor">', `${F}/moor.jpg`],
    ["two pictures naming nothing", '<img src="/1.jpg" alt="Eins"><img src="/2.jpg" alt="Zwei">', ""],
    ["one picture naming nothing", '<img src="/1.jpg" alt="">', `${F}/1.jpg`],
  ])("%s", async (_name, markup, cover) => {
    installSites({ [`${F}/`]: page(`<div><div><a href="/movies/moor" title="Moor"></a>${markup}</div></div>`) });
    const { localMediaCatalog } = await load();
    expect((await localMediaCatalog("film"))[0].cover).toBe(cover);
  });
});

describe("media details", () => {
  const film: AnimeRecord = { id: "filmo:eisfeld", title: "Eisfeld!", cover: "", description: "", refs: { filmo: "eisfeld" }, media_type: "film" };
  const series: AnimeRecord = { id: "serienstream:turmwache", title: "Turmwache", cover: "", description: "", refs: { serienstream: "turmwache" }, media_type: "series" };
  const rows = (n: number[], name = "") =>
    `<table>${n.map((i) => `<tr class="episode-row"><th>${i}</th><td class="episode-title-cell"><strong>${name}</strong>Titel ${i}</td></tr>`).join("")}</table>`;

  it("accepts a heading equal up to case and punctuation and reads year and genres", async () => {
    installSites({
      [`${F}/movies/eisfeld`]: page(
        `<h1> EISFELD </h1><div class="film-poster"><img src="/p/eis.jpg"></div>
         <dl><dt>Erscheinungsdatum:</dt><dd>12.03.2018</dd><dt>Genres</dt><dd>Drama, Krimi • Drama | </dd></dl>`,
        '<meta property="og:description" content="Kalt.">',
      ),
    });
    const { localMediaDetails } = await load();
    await expect(localMediaDetails(film)).resolves.toEqual({
      ...film,
      title: "EISFELD",
      cover: `${F}/p/eis.jpg`,
      description: "Kalt.",
      year: "2018",
      genres: ["Drama", "Krimi"],
      seasons: [{ number: 0, episodes: [{ number: 1, title: "EISFELD", languages: [], url: `${F}/movies/eisfeld` }] }],
    });
  });

  it("refuses a page of another title", async () => {
    installSites({ [`${F}/movies/eisfeld`]: page("<h1>Eisfeld 2</h1>") });
    const { localMediaDetails } = await load();
    await expect(localMediaDetails(film)).rejects.toThrow("Quellseite bestätigt den exakten Titel nicht.");
  });

  it("reads season 1 from the title page when it links no seasons", async () => {
    const sites = installSites({ [`${S}/serie/turmwache`]: page(`<h1>Turmwache</h1>${rows([1, 2, 0, 100000])}`) });
    const { localMediaDetails } = await load();
    const details = await localMediaDetails(series);
    expect(details.seasons).toEqual([
      {
        number: 1,
        episodes: [1, 2].map((n) => ({ number: n, title: `Titel ${n}`, languages: [], url: `${S}/serie/turmwache/staffel-1/episode-${n}` })),
      },
    ]);
    expect(sites.calls).toEqual([`${S}/serie/turmwache`]);
  });

  it("reads linked seasons in order and drops one without valid rows", async () => {
    installSites({
      [`${S}/serie/turmwache`]: page(
        `<h1>Turmwache</h1><a href="/serie/turmwache/staffel-3">3</a><a href="/serie/turmwache/staffel-2/">2</a><a href="/serie/turmwache/staffel-1">1</a>
         <a href="/serie/turmwache/staffel-1001">x</a>${rows([1], "Anfang")}`,
      ),
      [`${S}/serie/turmwache/staffel-2`]: page(`<table><tr class="episode-row"><th>eins</th></tr></table>`),
      [`${S}/serie/turmwache/staffel-3`]: page(rows([1, 2])),
    });
    const { localMediaDetails } = await load();
    const details = await localMediaDetails(series);
    expect(details.seasons!.map((s) => [s.number, s.episodes.map((e) => e.title)])).toEqual([
      [1, ["Anfang"]],
      [3, ["Titel 1", "Titel 2"]],
    ]);
  });

  it("fails without a reference of the title's kind", async () => {
    installSites();
    const { localMediaDetails } = await load();
    await expect(localMediaDetails({ ...series, refs: { aniworld: "x" } })).rejects.toThrow("Keine passende Quelle vorhanden.");
  });
});
