"""The pages in the real application (tovel-test-shell, WebKitGTK) against the
fixture account server: signed in through the first-start screen, the home
feed, a genre and back, an anime's details with a watched mark and "Merken",
the continue hero, "Meine Liste", "Überrasch mich" (with and without
animations), a search across sections with a failing film section, the series
catalog's second page and a film's details; then a guest with a planted bank:
"Weiterschauen" with the minutes left and the feed banner after three failed
attempts. Screenshots under build/screens/.
Run as: e2e/shell/run.sh ../pages/test_pages_webkit.py  (TOVEL_BUILD_DIR)"""
import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from driver import GUEST_FEED_HOST, Checks, TestShell, wait_main_page  # noqa: E402
from app_support import AccountServer, click, screenshot, sign_in, start_keyring, type_text  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
TOKEN = "w" * 48
with open(os.path.join(HERE, "texts.json"), encoding="utf-8") as f:
    TEXTS = json.load(f)


def catalog_rules():
    code = "import(process.argv[1]).then((m) => console.log(JSON.stringify(m.catalogRules())))"
    out = subprocess.run(["node", "-e", code, os.path.join(HERE, "fixtureTitles.mjs")], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def button(text, scope="document"):
    return f"[...{scope}.querySelectorAll('button')].find((b) => b.textContent.trim() === {json.dumps(text)})"


def settle(shell):
    shell.value("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 400)))); return true;")


def signed_in_walk(c, shell, server):
    sign_in(shell, server, "ilse", "geheim")

    # 1. The home feed.
    shell.wait_until("return !!document.querySelector('#feed-hero-title')", timeout=30)
    settle(shell)
    home = shell.value("""return {
      hero: document.querySelector('#feed-hero-title')?.textContent,
      heroText: document.querySelector('.feed-hero .hero-copy > p')?.textContent,
      chips: [...document.querySelectorAll('.feed-hero .hero-tag')].map((li) => li.textContent),
      eyebrows: [...document.querySelectorAll('.home-rows .section-heading .eyebrow')].map((e) => e.textContent),
      genres: [...document.querySelectorAll('.feed-chip')].map((b) => b.textContent),
      nudge: document.querySelector('.library-nudge b')?.textContent,
      attribution: document.querySelector('.feed-attribution')?.textContent,
      link: document.querySelector('.feed-attribution a')?.getAttribute('rel'),
      pwned: window.__pwned ?? null };""")
    c.check("home feed", home == TEXTS["home"], json.dumps(home, ensure_ascii=False))
    screenshot(shell, "pages-webkit-dark-home")

    # 2. A genre view and back.
    click(shell, "document.querySelector('details.home-categories > summary')")
    click(shell, "[...document.querySelectorAll('button.feed-chip')].find((b) => b.textContent === 'Action')")
    shell.wait_until("return !!document.querySelector('#feed-genre-title') && document.querySelectorAll('.feed-genre .anime-card').length === 5", timeout=20)
    c.check("the genre view focuses its back button", shell.value("return document.activeElement?.getAttribute('aria-label')") == "Zurück zur Startseite")
    screenshot(shell, "pages-webkit-dark-genre")
    click(shell, "document.querySelector('.feed-back')")
    shell.wait_until("return !!document.querySelector('#feed-hero-title')")
    c.check("focus returns to the genre filter", shell.value("return document.activeElement?.textContent.trim()") == "Nach Genre filtern")

    # 3. Details of an anime.
    click(shell, button("Folgen ansehen"))
    shell.wait_until("return !!document.querySelector('section.details-dialog[aria-label=Sternenfluss] button.episode-main')", timeout=30)
    details = shell.value("""const d = document.querySelector('section.details-dialog');
      return { play: d.querySelector('.details-actions .primary-button')?.textContent,
        meta: d.querySelector('.details-meta')?.textContent,
        badges: [...d.querySelectorAll('.episode-row')[0].querySelectorAll('.episode-badges span')].map((s) => s.getAttribute('title')),
        note: d.querySelector('.episode-row .episode-audio-hint')?.textContent,
        mal: !!d.querySelector('input[aria-label="MAL-ID"]'),
        download: d.querySelector('button.download-all') !== null };""")
    c.check("details of an anime", details == TEXTS["details"], json.dumps(details, ensure_ascii=False))
    settle(shell)
    screenshot(shell, "pages-webkit-dark-details")
    click(shell, "document.querySelector('button[aria-label=\"Folge 1 als gesehen markieren\"]')")
    shell.wait_until(f"return !!({button('Folge 2 starten')})", timeout=10)
    click(shell, button("Merken"))
    shell.wait_until(f"return !!({button('Gespeichert')})")
    c.check("watched mark and save", True)
    shell.value("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;")
    shell.wait_until("return !document.querySelector('section.details-dialog')")

    # 4. The continue hero.
    shell.wait_until("return !!document.querySelector('.stage-continue')", timeout=20)
    hero = shell.value("""return { title: document.querySelector('.stage-continue h1')?.textContent,
      line: document.querySelector('.stage-continue .stage-meta')?.textContent,
      button: document.querySelector('.stage-continue .primary-button')?.textContent };""")
    c.check("continue hero", hero == TEXTS["continueHero"], json.dumps(hero, ensure_ascii=False))
    settle(shell)
    screenshot(shell, "pages-webkit-dark-home-continue")

    # 5. Meine Liste.
    click(shell, "[...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes('Meine Liste'))")
    shell.wait_until("return !!document.querySelector('.library-content .page-heading p')")
    c.check("library counts", shell.value("return document.querySelector('.library-content .page-heading p').textContent") == "1 gespeicherter Titel")
    type_text(shell, ".library-controls input[type=search]", "STERN")
    c.check("library search", shell.value("return document.querySelector('.library-results')?.textContent") == "1 von 1 Titeln")
    settle(shell)
    screenshot(shell, "pages-webkit-dark-library")

    # 6. Discover → Überrasch mich.
    click(shell, "[...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes('Entdecken'))")
    shell.wait_until("return !!document.querySelector('.discover-surprise')", timeout=20)
    screenshot(shell, "pages-webkit-dark-discover")
    click(shell, "document.querySelector('.discover-surprise')")
    shell.wait_until(f"return !!({button('Drehen')})", timeout=30)
    started = time.time()
    click(shell, button("Drehen"))
    shell.wait_until("return !!document.querySelector('.surprise-actions')", timeout=20)
    c.check("the reel lands after its spin", time.time() - started >= 2.5, str(time.time() - started))
    settle(shell)
    screenshot(shell, "pages-webkit-dark-surprise")

    # 7. Search across sections with a failing film section.
    type_text(shell, "input[aria-label='Titel suchen – Anime, Serien und Filme']", "stern")
    shell.wait_until("return document.querySelector('.universal-search')?.getAttribute('aria-busy') === 'false' && !!document.querySelector('.universal-partial')", timeout=30)
    found = shell.value("""return { alert: document.querySelector('.universal-partial b')?.textContent,
      groups: [...document.querySelectorAll('section.universal-group')].map((section) => section.id),
      kind: document.querySelector('#universal-series .anime-card')?.getAttribute('data-media-kind') };""")
    c.check("search across sections", found == TEXTS["universal"], json.dumps(found, ensure_ascii=False))
    screenshot(shell, "pages-webkit-dark-search")
    click(shell, "[...document.querySelectorAll('.result-meta button')].find((b) => b.textContent.startsWith('Suche löschen'))")

    # 8. The series catalog to its second page.
    click(shell, "[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Serien'))")
    click(shell, "[...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes('Entdecken'))")
    shell.wait_until("return document.querySelectorAll('.mc-grid .anime-card').length === 20", timeout=30)
    click(shell, button("Mehr laden"))
    shell.wait_until("return document.querySelectorAll('.mc-grid .anime-card').length === 40", timeout=30)
    c.check("the series catalog pages on", True)
    settle(shell)
    screenshot(shell, "pages-webkit-dark-series")

    # 9. A film's details.
    click(shell, "[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Filme'))")
    shell.wait_until("return [...document.querySelectorAll('.mc-page .anime-card')].some((b) => b.textContent.includes('Das letzte Kino'))", timeout=30)
    click(shell, "[...document.querySelectorAll('.mc-page .anime-card')].find((b) => b.textContent.includes('Das letzte Kino'))")
    shell.wait_until("return !!document.querySelector('section.details-dialog[aria-label=\"Das letzte Kino\"] button.episode-main')", timeout=30)
    film = shell.value("""const d = document.querySelector('section.details-dialog');
      return { play: d.querySelector('.details-actions .primary-button')?.textContent,
        eyebrow: d.querySelector('.details-copy .eyebrow')?.textContent,
        select: !!d.querySelector('.season-select'),
        row: d.querySelector('.episode-main')?.getAttribute('aria-label') };""")
    c.check("a film's details", film == TEXTS["film"], json.dumps(film, ensure_ascii=False))
    settle(shell)
    screenshot(shell, "pages-webkit-dark-film")


def light_tour(c, shell, server):
    """A second account whose light appearance is stored on the server: every page once."""
    request = urllib.request.Request(server.url + "/api/sync", method="POST", headers={"Content-Type": "application/json", "Authorization": "Bearer " + TOKEN},
                                     data=json.dumps({"device_id": "other-device", "events": [{"id": "pref-light", "kind": "settings", "key": "settings", "data": {"appearance": "light"}}]}).encode())
    urllib.request.urlopen(request, timeout=10).read()
    sign_in(shell, server, "greta", "hell")
    shell.wait_until("return document.documentElement.dataset.appearance === 'light' && !!document.querySelector('.app-shell')", timeout=40)
    # The section chosen last (Filme) is remembered on this device.
    click(shell, "[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Anime'))")
    shell.wait_until("return !!document.querySelector('#feed-hero-title')", timeout=30)
    c.check("the server's light appearance applies", True)
    settle(shell)
    screenshot(shell, "pages-webkit-light-home")
    click(shell, button("Folgen ansehen"))
    shell.wait_until("return !!document.querySelector('section.details-dialog button.episode-main')", timeout=30)
    settle(shell)
    screenshot(shell, "pages-webkit-light-details")
    shell.value("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;")
    for page, selector in (("Meine Liste", ".library-content"), ("Entdecken", ".discover-surprise")):
        click(shell, f"[...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes({json.dumps(page)}))")
        shell.wait_until(f"return !!document.querySelector({json.dumps(selector)})", timeout=30)
        settle(shell)
        screenshot(shell, "pages-webkit-light-" + ("library" if page == "Meine Liste" else "discover"))
    click(shell, "document.querySelector('.discover-surprise')")
    shell.wait_until(f"return !!({button('Drehen')})", timeout=30)
    click(shell, button("Drehen"))
    shell.wait_until("return !!document.querySelector('.surprise-actions')", timeout=20)
    settle(shell)
    screenshot(shell, "pages-webkit-light-surprise")
    type_text(shell, "input[aria-label='Titel suchen – Anime, Serien und Filme']", "stern")
    shell.wait_until("return document.querySelector('.universal-search')?.getAttribute('aria-busy') === 'false'", timeout=30)
    settle(shell)
    screenshot(shell, "pages-webkit-light-search")
    click(shell, "[...document.querySelectorAll('.result-meta button')].find((b) => b.textContent.startsWith('Suche löschen'))")
    click(shell, "[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Serien'))")
    shell.wait_until("return !!document.querySelector('.mc-page .mc-grid .anime-card')", timeout=30)
    settle(shell)
    screenshot(shell, "pages-webkit-light-series")
    click(shell, "[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Anime'))")


def guest_walk(c, shell, server):
    bank = {"profile_key": "guest", "device_id": "dev-planted", "events": [], "saved_at": 1, "local_revision": 9, "settings": {},
            "library": [{"id": "aniworld:nebelwald", "title": "Nebelwald", "cover": "", "description": "", "refs": {"aniworld": "nebelwald"},
                         "anilist_id": 1001, "audio_available": ["de"]}],
            "progress": {"aniworld:nebelwald:1:3": {"anime_id": "aniworld:nebelwald", "season": 1, "episode": 3, "position": 600,
                                                     "duration": 1440, "audio": "de", "completed": False, "updated_at": 5}}}
    shell.value("localStorage.clear(); localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: 'guest', user: null, serverUrl: url, expires_at: 0 })); "
                "localStorage.setItem('tovel-bank-v2:guest', bank); window.__beforeReload = true; location.reload(); return true;", bank=json.dumps(bank), url=server.url)
    shell.wait_until("return !window.__beforeReload && !!document.querySelector('.stage-continue')", timeout=30)
    line = shell.value("return document.querySelector('.stage-continue .stage-meta')?.textContent")
    c.check("guest continue line with the minutes left", line == "Staffel 1 · Folge 3 · noch 14 Min.", line)
    shell.wait_until("return document.querySelector('.feed-quiet small')?.textContent === 'Deine Liste und dein Fortschritt bleiben verfügbar.'", timeout=60)
    c.check("the feed banner after three failed attempts", True)
    settle(shell)
    screenshot(shell, "pages-webkit-dark-guest-feed-failed")


def reduced_motion_spin(c):
    """GTK's animations switched off: the reel lands at once (the guest's saved title is the pool)."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-4.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w", encoding="utf-8") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")
    shell = TestShell(outside={GUEST_FEED_HOST})
    try:
        wait_main_page(shell)
        shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
        c.check("the page reports reduced motion", shell.value("return matchMedia('(prefers-reduced-motion: reduce)').matches") is True)
        click(shell, "[...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes('Entdecken'))")
        shell.wait_until("return !!document.querySelector('.discover-surprise')", timeout=30)
        click(shell, "document.querySelector('.discover-surprise')")
        shell.wait_until(f"return !!({button('Drehen')})", timeout=40)
        landed = shell.value(f"""({button('Drehen')}).click();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return {{ result: !!document.querySelector('.surprise-result'), transition: document.querySelector('.reel-strip')?.style.transition }};""")
        c.check("reduced motion lands at once", landed == {"result": True, "transition": "none"}, json.dumps(landed))
        settle(shell)
        screenshot(shell, "pages-webkit-dark-surprise-reduced-motion")
    finally:
        shell.quit()


def main():
    c = Checks()
    start_keyring()
    server = AccountServer()
    server.call("POST", "/__fixture/seed", {"users": [{"id": "u-18", "username": "ilse", "password": "geheim"},
                                                      {"id": "u-19", "username": "greta", "password": "hell", "token": TOKEN}]})
    server.script(catalog_rules())
    # The guest walk's home page asks AniList for its feed (refused).
    shell = TestShell(outside={GUEST_FEED_HOST})
    try:
        wait_main_page(shell)
        for name, walk in (("signed-in walk", lambda: signed_in_walk(c, shell, server)), ("light tour", lambda: light_tour(c, shell, server)),
                           ("guest walk", lambda: guest_walk(c, shell, server))):
            try:
                walk()
            except Exception as error:  # noqa: BLE001 - one failed step fails the walk, the next still runs
                c.check(name, False, repr(error))
                screenshot(shell, f"pages-webkit-failure-{name.split()[0]}")
        outside = [e for e in server.log() if not e["path"].startswith(("/api/", "/__fixture/", "/covers/"))]
        c.check("only account-server paths were asked", outside == [], json.dumps(outside[:3]))
    finally:
        shell.quit()
    try:
        reduced_motion_spin(c)
    except Exception as error:  # noqa: BLE001
        c.check("reduced-motion spin", False, repr(error))
    finally:
        server.close()
    c.finish()


if __name__ == "__main__":
    main()
