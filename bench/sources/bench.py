"""Benchmark (not a test) of the local anime source in the real application
(tovel-test-shell, WebKitGTK) through the test bundle, against loopback
fixture sites routed through the test side of the network seam.
  (1) aniworldCatalog on a generated "/animes" page of 3,000 titles (about
      1 MB), each round in a freshly reloaded main view (the page from the
      cache, the memo empty), beside the floor: DOMParser plus the same
      querySelectorAll and attribute reads.
  (2) localAnimeDetails of a six-season title, cold, beside the same seven
      fetch_source calls issued directly in the same order: the title page,
      then the six season pages four at a time (the season addresses are
      known only from the title page).
Medians of BENCH_RUNS rounds (default 10). Run through bench.sh."""
import os
import statistics
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "e2e", "shell"))
sys.path.insert(0, os.path.join(ROOT, "e2e", "sources"))
from sites import ANIWORLD, build_pages, episode_row, page  # noqa: E402
from test_sources import load_bundle, start  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "10"))
TITLES = 3000


def catalog_page():
    items = "".join(
        f'<li class="series-item"><div class="wrap"><a href="/anime/stream/titel-{n}" '
        f'data-alternative-title="Alternativer Titel {n}, Zweiter Name {n} | Dritter Name {n}">'
        f'<img data-src="/public/img/cover/titel-{n}.jpg" alt="Titel {n}">Titel Nummer {n}</a></div>'
        f'<span class="genres">Action · Abenteuer · Fantasy · Komödie · Drama</span><p class="hint">Staffel 1 bis 3, '
        f'deutsch und japanisch mit Untertiteln verfügbar</p></li>'
        for n in range(TITLES))
    return page(f"<ul>{items}</ul>")


def six_season_pages(slug):
    pages = {f"/anime/stream/{slug}": page(
        f'<h1>{slug}</h1><a href="https://myanimelist.net/anime/4711">MAL</a>'
        + "".join(f'<a href="/anime/stream/{slug}/staffel-{n}">{n}</a>' for n in range(1, 7)))}
    for n in range(1, 7):
        pages[f"/anime/stream/{slug}/staffel-{n}"] = page(
            "<table>" + "".join(episode_row(slug, n, e, f"Folge {e}") for e in range(1, 25)) + "</table>")
    return pages


CATALOG = """const { cache, catalog } = window.__tovelTest;
const address = 'https://aniworld.to/animes';
const html = (await cache.cacheGet('page:' + address)).html;
const floor = () => {
  const t0 = performance.now();
  const doc = new DOMParser().parseFromString(html, 'text/html');
  let n = 0;
  for (const a of doc.querySelectorAll('a[data-alternative-title][href]')) {
    const img = a.querySelector('img');
    if (a.getAttribute('href') && a.getAttribute('data-alternative-title') !== null && a.textContent &&
        (img ? img.getAttribute('data-src') || img.getAttribute('src') : '') !== null) n += 1;
  }
  return [performance.now() - t0, n];
};
const measured = async () => {
  const t0 = performance.now();
  const rows = await catalog.aniworldCatalog();
  return [performance.now() - t0, rows.length];
};
let f, m;
if (odd) { m = await measured(); f = floor(); } else { f = floor(); m = await measured(); }
const r0 = performance.now();
await cache.cacheGet('page:' + address);
return { floor: f[0], catalog: m[0], read: performance.now() - r0, rows: m[1], links: f[1] };"""

DETAILS = """const { catalog, native } = window.__tovelTest;
const base = 'https://aniworld.to/anime/stream/';
const seasons = [1, 2, 3, 4, 5, 6].map((n) => base + direct + '/staffel-' + n);
const t0 = performance.now();
await native.fetchSource(base + direct);
let next = 0;
await Promise.all([0, 1, 2, 3].map(async () => { while (next < seasons.length) await native.fetchSource(seasons[next++]); }));
const t1 = performance.now();
const details = await catalog.localAnimeDetails({ id: 'aniworld:' + slug, title: slug, cover: '', description: '', refs: { aniworld: slug } });
const t2 = performance.now();
return { direct: t1 - t0, details: t2 - t1, seasons: details.seasons.length, episodes: details.seasons.reduce((s, x) => s + x.episodes.length, 0) };"""


def main():
    pages = build_pages()
    pages[ANIWORLD]["/animes"] = catalog_page()
    for r in range(RUNS):
        pages[ANIWORLD].update(six_season_pages(f"kalt-{r}"))
        pages[ANIWORLD].update(six_season_pages(f"direkt-{r}"))
    shell, sites = start(pages)
    try:
        shell.value("await window.__tovelTest.catalog.aniworldCatalog(); return true;")  # the page into the cache
        size = shell.value("return (await window.__tovelTest.cache.cacheGet('page:https://aniworld.to/animes')).html.length")
        floors, catalogs, reads, directs, details = [], [], [], [], []
        for r in range(RUNS):
            shell.ok("eval", script="window.__oldPage = true; return true;")
            shell.ok("navigate", label="main", url="tovel://localhost/index.html")
            shell.wait_until("return !window.__oldPage && document.readyState === 'complete' && !!window.__tovelIpc")
            load_bundle(shell)
            got = shell.value(CATALOG, odd=r % 2)
            assert got["rows"] == TITLES and got["links"] == TITLES, got
            floors.append(got["floor"])
            catalogs.append(got["catalog"])
            reads.append(got["read"])
            cold = shell.value(DETAILS, slug=f"kalt-{r}", direct=f"direkt-{r}")
            assert cold["seasons"] == 6 and cold["episodes"] == 144, cold
            directs.append(cold["direct"])
            details.append(cold["details"])
    finally:
        shell.quit()
        sites.close()
    med = statistics.median
    print(f"catalog page: {size} characters, {TITLES} titles, {RUNS} rounds")
    print(f"(1) aniworldCatalog median {med(catalogs):.1f} ms; floor (DOMParser + reads) {med(floors):.1f} ms; "
          f"ratio {med(catalogs) / med(floors):.2f} (goal <= 1.5); of it the page's read from IndexedDB "
          f"{med(reads):.1f} ms")
    print(f"(2) localAnimeDetails cold median {med(details):.1f} ms; title page, then six season pages four at a time "
          f"{med(directs):.1f} ms; ratio {med(details) / med(directs):.2f} (goal <= 1.2)")


main()
