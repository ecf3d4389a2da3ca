"""The local catalog sources in the real application (tovel-test-shell,
WebKitGTK): the test bundle runs in the main view, its provider pages come
through the native fetch_source (page policy, caps, user agent) from invented
fixture sites on loopback, routed by the test side of the network seam.
Run as: e2e/shell/run.sh ../sources/test_sources.py  (TOVEL_BUILD_DIR, TOVEL_TEST_BUNDLE)"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
from driver import BUILD, Checks, TestShell, load_test_bundle, wait_main_page  # noqa: E402
from sites import ANIWATCH, ANIWORLD, FILMO, SERIENSTREAM, Sites, build_pages  # noqa: E402

BUNDLE = os.environ.get("TOVEL_TEST_BUNDLE", os.path.join(BUILD, "test-bundle", "tovel-test-bundle.js"))
FIXTURE_HOSTS = {ANIWORLD, ANIWATCH, FILMO, SERIENSTREAM}

# Everything the page's own fetch would reach (AniList, Jikan, ...) is refused
# and written down: nothing may leave the machine.
GUARD = """window.__outside = [];
window.fetch = (input) => { window.__outside.push(String(input && input.url || input)); return Promise.reject(new TypeError('blocked in the test')); };
return true;"""


def load_bundle(shell):
    load_test_bundle(shell, BUNDLE)
    shell.ok("eval", script=GUARD)


def call(shell, expression, **args):
    """Runs an expression over window.__tovelTest; answers {value} or {error}."""
    script = ("const t = window.__tovelTest; try { return { value: await (" + expression + ") }; }"
              " catch (e) { return { error: String(e && e.message || e) }; }")
    return shell.value(script, **args)


def start(pages):
    """The fixture sites and the test shell routed to them, the test bundle loaded."""
    sites = Sites(pages, tempfile.mkdtemp())
    shell = TestShell(env=dict(os.environ, TOVEL_FIXTURE_ROUTES=sites.routes(), TOVEL_FIXTURE_CA=sites.ca))
    try:
        wait_main_page(shell)
        load_bundle(shell)
    except Exception:
        shell.quit()
        sites.close()
        raise
    return shell, sites


def main():
    c = Checks()
    shell, sites = start(build_pages())
    try:

        found = call(shell, "t.catalog.searchLocalAnime(q)", q="Glockenwald")
        records = found.get("value") or []
        c.check("anime search merges the aniworld and aniwatch hits into one record",
                [(r["id"], r["refs"]) for r in records[:1]] == [("aniworld:glockenwald", {
                    "aniworld": "glockenwald", "aniwatch": f"https://{ANIWATCH}/glockenwald-episode-1-english-dub"})],
                str(found))

        details = call(shell, "t.catalog.localAnimeDetails(title)", title=records[0] if records else {})
        value = details.get("value") or {}
        seasons = [(s["number"], [e["title"] for e in s["episodes"]]) for s in value.get("seasons", [])]
        c.check("anime details read both seasons, season 1 from the title page",
                seasons == [(1, ["Der erste Ton", "Folge 2"]), (2, ["Folge 2.1", "Folge 2.2", "Folge 2.3"])], str(details))
        c.check("anime details carry the title page's facts",
                value.get("mal_id") == 4711 and value.get("year") == "2019"
                and value.get("description") == "Ein Wald voller Glocken.", str(value))
        first = (value.get("seasons") or [{"episodes": [{}]}])[0]["episodes"][0]
        c.check("episode addresses are absolute on the aniworld site",
                first.get("url") == f"https://{ANIWORLD}/anime/stream/glockenwald/staffel-1/episode-1"
                and first.get("languages") == ["de-dub"], str(first))

        pages = [call(shell, "t.catalog.localMediaCatalog('film', '', n)", n=n) for n in (1, 2, 3)]
        sizes = [len(p.get("value") or []) for p in pages]
        c.check("film catalog pages 1-3 hold 20, 5 and 0 titles", sizes == [20, 5, 0], str(sizes))
        c.check("film records are built from the fixture",
                (pages[0].get("value") or [{}])[0] == {"id": "filmo:lichtung-1", "title": "Lichtung 1",
                                                      "cover": f"http://{FILMO}/covers/1.jpg", "description": "",
                                                      "refs": {"filmo": "lichtung-1"}, "media_type": "film"},
                str(pages[0])[:300])
        c.check("all catalog pages were cut from one fetched page",
                sum(1 for r in sites.requests() if r["host"] == FILMO and r["path"] == "/") == 1, str(sites.requests()))

        series = call(shell, "t.catalog.localMediaDetails(title)", title={
            "id": "serienstream:turmwache", "title": "Turmwache", "cover": "", "description": "",
            "refs": {"serienstream": "turmwache"}, "media_type": "series"})
        got = [(s["number"], [e["url"] for e in s["episodes"]]) for s in (series.get("value") or {}).get("seasons", [])]
        base = f"http://{SERIENSTREAM}/serie/turmwache"
        c.check("series details read seasons 1 and 2",
                got == [(1, [f"{base}/staffel-1/episode-1", f"{base}/staffel-1/episode-2"]), (2, [f"{base}/staffel-2/episode-1"])],
                str(series))

        refused = call(shell, "t.catalog.localMediaDetails(title)", title={
            "id": "filmo:eisfeld", "title": "Eisfeld", "cover": "", "description": "", "refs": {"filmo": "eisfeld"},
            "media_type": "film"})
        c.check("a challenge page is refused with the provider text",
                refused == {"error": "Provider-Seite ist keine lesbare HTML-Antwort."}, str(refused))

        outside = call(shell, "t.catalog.localMediaDetails(title)", title={
            "id": "filmo:x", "title": "X", "cover": "", "description": "", "refs": {"filmo": "Nicht_Erlaubt"},
            "media_type": "film"})
        c.check("an address the page policy refuses fails with the native text",
                outside == {"error": "Quellenadresse ist nicht freigegeben."} or outside == {"error": "Quellenpfad ist nicht freigegeben."},
                str(outside))

        log = sites.requests()
        c.check("every provider request went through fetch_source (user agent Tovel/0.2)",
                log and all(r["agent"] == "Tovel/0.2" for r in log), str(log))
        c.check("only the four provider hosts were asked", {r["host"] for r in log} <= FIXTURE_HOSTS, str(log))
        c.check("the page itself reached no outside address", shell.value("return window.__outside") == [],
                str(shell.value("return window.__outside")))
    finally:
        shell.quit()
        sites.close()
    c.finish()


if __name__ == "__main__":
    main()
