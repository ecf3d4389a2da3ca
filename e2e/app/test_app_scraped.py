"""The application root when the account server cannot answer the catalog: the
search and the details come from the invented provider sites (served on
loopback through the test shell's routes), the playback offer still from the
account server. Sign in, search "Glockenwald", open the card, play episode 1,
"Zurück". Run as: e2e/shell/run.sh ../app/test_app_scraped.py  (TOVEL_BUILD_DIR)"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sources"))
from app_support import (AccountServer, Checks, TestShell, click, deletes, main_title, page_loads, playback,  # noqa: E402
                         relay, relay_id, report, screenshot, sign_in, start_keyring, type_text, wait_for,
                         wait_main_page)
from sites import Sites, build_pages  # noqa: E402


def main():
    c = Checks()
    start_keyring()
    server = AccountServer()
    server.call("POST", "/__fixture/seed", {"users": [{"id": "u-18", "username": "jona", "password": "nebel"}]})
    server.script([{"method": "GET", "path": "/api/search", "times": 0, "status": 503, "json": {}},
                   {"method": "GET", "path": "/api/anime", "times": 0, "status": 503, "json": {}}])
    sites = Sites(build_pages(), tempfile.mkdtemp())
    shell = TestShell(env=dict(os.environ, TOVEL_FIXTURE_ROUTES=sites.routes(), TOVEL_FIXTURE_CA=sites.ca))
    try:
        wait_main_page(shell)
        sign_in(shell, server, "jona", "nebel")
        type_text(shell, "input[aria-label='Titel suchen – Anime, Serien und Filme']", "Glockenwald")
        card = shell.wait_until("""return [...document.querySelectorAll('#universal-anime button.anime-card')]
            .some((b) => b.querySelector('.card-title')?.textContent === 'Glockenwald');""", timeout=40)
        c.check("the provider sites answer the search", card)
        click(shell, "[...document.querySelectorAll('#universal-anime button.anime-card')]"
                     ".find((b) => b.querySelector('.card-title')?.textContent === 'Glockenwald')")
        rows = shell.wait_until("""const d = document.querySelector('section.details-dialog[aria-label=Glockenwald]');
            const rows = d ? [...d.querySelectorAll('article.episode-row button.episode-main')].map((b) => b.getAttribute('aria-label')) : [];
            return rows.length ? rows : null;""", timeout=40)
        c.check("the details come from the provider pages", rows == ["Folge 1 abspielen", "Folge 2 abspielen"], str(rows))
        screenshot(shell, "app-scraped-details")

        url = relay(server)
        server.script({"method": "POST", "path": "/api/playback", "json": playback(1, [url])})
        click(shell, "document.querySelector('button.episode-main[aria-label=\"Folge 1 abspielen\"]')")
        loaded = wait_for(lambda: [e for e in page_loads(server) if relay_id(url) in e["path"]], timeout=30)
        c.check("the server's offer plays", bool(loaded))
        c.check("the window title names the episode", wait_for(lambda: main_title(shell) == "Glockenwald · S1 E1"), main_title(shell))
        asked = [e["body"] for e in server.log() if e["method"] == "POST" and e["path"] == "/api/playback"]
        c.check("the offer was asked for the scraped title", asked and asked[0]["anime"]["id"] == "aniworld:glockenwald", str(asked))
        views = [v for v in shell.ok("views") if v.startswith("player-")]
        shell.wait_until("return !!window.__fixtureReport", label=views[-1])
        report(shell, views[-1], "control", action="close")
        c.check("Zurück returns to Tovel", wait_for(lambda: main_title(shell) == "Tovel"), main_title(shell))
        c.check("its relay is deleted once", wait_for(lambda: len([d for d in deletes(server) if relay_id(url) in d["path"]]) == 1))
    finally:
        shell.quit()
        server.close()
        sites.close()
    c.finish()


main()
