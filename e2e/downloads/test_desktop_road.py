"""Real downloads in the test shell: signed in through the sign-in form, four
stored orders planted for the account, a reload shows them pending, and
"Ausstehende fortsetzen" runs them against the fixture account server (relay,
lease, media on loopback admitted by TOVEL_FIXTURE_ROUTES in this binary only):
1 MP4 (relay held, then throttled, progress bar) ends ready; 2 waits and is
cancelled; 3 HLS ends ready; 4 gets a media 404 and ends with the long text,
leaving no folder; 5, requested through the details dialog for a title whose
description holds a line break, ends ready. Each ready metadata.json says "ready" and 100, the MP4's
totalBytes is the size of media.mp4. Then the fixture stops and one plays offline.
Run as: e2e/shell/run.sh ../downloads/test_desktop_road.py  (TOVEL_BUILD_DIR)"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
from driver import BUILD, AccountServer, Checks, TestShell, start_keyring, wait_main_page  # noqa: E402

SCREENS = os.path.join(BUILD, "screens")
USER = "u-21"
LONG_TEXT = "Download konnte nicht abgeschlossen werden. Quelle, Sprache und freien Speicher prüfen; erneut versuchen."
ANIME = {"id": "aniworld:glockenwald", "title": "Glockenwald", "cover": "", "description": "",
         "refs": {"aniworld": "glockenwald"}}
BROKEN_LINES = {"id": "aniworld:zeilenbruch", "title": "Zeilenbruch", "cover": "",
                "description": "Erste Zeile.\nZweite Zeile.", "refs": {"aniworld": "zeilenbruch"}}
BROKEN_DETAILS = dict(BROKEN_LINES, seasons=[{"number": 1, "episodes": [
    {"number": 5, "title": "Umbruch", "languages": ["de-dub"], "url": ""},
    {"number": 6, "title": "Nur englisch", "languages": ["en-dub"], "url": ""}]}])


def make_media(work):
    source = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "12",
              "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"]
    mp4 = os.path.join(work, "media.mp4")
    hls = os.path.join(work, "hls")
    os.makedirs(hls)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", *source, "-movflags", "+faststart", mp4], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", *source, "-f", "hls", "-hls_time", "4", "-hls_playlist_type", "vod",
                    "-hls_segment_filename", os.path.join(hls, "seg-%d.ts"), os.path.join(hls, "index.m3u8")], check=True)
    return mp4, hls


def click(shell, expression):
    return shell.value(f"const el = {expression}; if (!el) return false; el.click(); return true;")


def type_text(shell, selector, text):
    shell.value("""const input = document.querySelector(sel);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true })); return true;""", sel=selector, text=text)


def rows(shell):
    return shell.value("""return [...document.querySelectorAll('.download-row')].map((row) =>
        [row.querySelector('.download-info b')?.textContent, row.dataset.downloadStatus,
         row.querySelector('.download-info small')?.textContent])""")


def row_status(shell, episode):
    return shell.value("""return [...document.querySelectorAll('.download-row')].find((row) =>
        row.querySelector('.download-info b')?.textContent === 'Staffel 1 · Folge ' + n)?.dataset.downloadStatus ?? null""", n=episode)


def wait_status(shell, episode, wanted, timeout=60):
    end = time.time() + timeout
    seen = None
    while time.time() < end:
        seen = row_status(shell, episode)
        if seen in wanted:
            return seen
        time.sleep(0.1)
    return seen


def snapshot(shell, name):
    os.makedirs(SCREENS, exist_ok=True)
    return shell.request("snapshot", label="main", path=os.path.join(SCREENS, name + ".png")).get("ok", False)


def main():
    c = Checks()
    start_keyring()
    work = tempfile.mkdtemp()
    mp4, hls = make_media(work)
    server = AccountServer()
    port = server.url.rsplit(":", 1)[1]
    server.seed({"users": [{"id": USER, "username": "lina", "password": "glocke"}],
                 "relayKinds": {"1:1": "mp4", "1:2": "mp4", "1:3": "hls", "1:4": "missing", "1:5": "mp4"},
                 "downloadMedia": {"mp4": mp4, "hls": hls, "bytesPerSecond": 150_000},
                 "relayHold": True})
    server.call("POST", "/__fixture/script", [
        {"method": "GET", "path": "/api/search", "times": 0, "json": {"items": [BROKEN_LINES], "errors": []}},
        {"method": "GET", "path": "/api/anime", "times": 0, "json": BROKEN_DETAILS}])
    profile = f"{server.url}|{USER}"
    profile_dir = os.path.join(os.environ["XDG_DATA_HOME"], "dev.tovel.player", "downloads", hashlib.sha256(profile.encode()).hexdigest())
    shell = TestShell(env=dict(os.environ, TOVEL_FIXTURE_ROUTES=f"127.0.0.1:{port}={port}"))
    try:
        wait_main_page(shell)
        shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: null, serverUrl: url })); "
                    "window.__beforeReload = true; location.reload(); return true;", url=server.url)
        shell.wait_until("return !window.__beforeReload && [...document.querySelectorAll('button')].some((b) => b.textContent === 'Anmelden')", timeout=30)
        click(shell, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Anmelden')")
        shell.wait_until("return !!document.querySelector('form input[name=username]')")
        type_text(shell, "form input[name=username]", "lina")
        type_text(shell, "form input[name=password]", "glocke")
        click(shell, "document.querySelector('form button[type=submit]')")
        shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)

        orders = [dict(anime=ANIME, season=1, episode=n, audio="de") for n in (1, 2, 3, 4)]
        shell.value("localStorage.setItem(key, text); window.__beforeReload = true; location.reload(); return true;",
                    key="tovel-download-orders-v1:" + profile, text=json.dumps(orders))
        shell.wait_until("return !window.__beforeReload && !!document.querySelector('.app-shell')", timeout=30)
        click(shell, "document.querySelector('[aria-label=\"Meine Liste\"]')")
        shell.wait_until("return !!document.querySelector('.library-tabs')", timeout=15)
        click(shell, "[...document.querySelectorAll('.library-tab')].find((b) => b.textContent.startsWith('Downloads'))")
        note = shell.wait_until("return document.querySelector('.downloads-note.is-pending p')?.textContent", timeout=20)
        c.check("four pending orders after the reload", note.startswith("4 ausstehende Aufträge."), note)
        c.check("snapshot of the pending note", snapshot(shell, "downloads-desktop-pending"))

        click(shell, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Ausstehende fortsetzen')")
        c.check("order 1 resolves while the relay is held", wait_status(shell, 1, {"resolving"}, 20) == "resolving")
        c.check("order 2 waits", row_status(shell, 2) == "queued" and "Wartet in der Warteschlange" in json.dumps(rows(shell), ensure_ascii=False))
        c.check("snapshot while resolving", snapshot(shell, "downloads-desktop-resolving"))
        server.seed({"relayHold": False})
        c.check("order 1 downloads", wait_status(shell, 1, {"downloading"}, 30) == "downloading", str(rows(shell)))
        bar = shell.wait_until("return document.querySelector('.download-row.is-downloading [role=progressbar]')?.getAttribute('aria-label')", timeout=20)
        c.check("with a progress bar", bar == "Glockenwald, Staffel 1 · Folge 1 wird heruntergeladen", bar)
        c.check("snapshot while downloading", snapshot(shell, "downloads-desktop-downloading"))
        click(shell, "document.querySelector('[aria-label=\"Download abbrechen: Glockenwald, Staffel 1 · Folge 2\"]')")
        click(shell, "[...document.querySelectorAll('.download-confirm button')].find((b) => b.textContent === 'Download abbrechen')")
        c.check("order 2 is cancelled", wait_status(shell, 2, {"cancelled"}, 10) == "cancelled")
        c.check("order 1 ends ready", wait_status(shell, 1, {"ready", "error"}, 120) == "ready", str(rows(shell)))
        c.check("order 3 (HLS) ends ready", wait_status(shell, 3, {"ready", "error"}, 120) == "ready", str(rows(shell)))
        c.check("order 4 fails", wait_status(shell, 4, {"error", "ready"}, 120) == "error", str(rows(shell)))
        line = next((r[2] for r in rows(shell) if r[0] == "Staffel 1 · Folge 4"), "")
        c.check("with the long text only", line == "Deutsch · " + LONG_TEXT, line)
        c.check("snapshot of the finished run", snapshot(shell, "downloads-desktop-finished"))

        # Order 5 through the details dialog: the description's line break reaches download_start cleaned.
        click(shell, "document.querySelector('[aria-label=\"Startseite\"]')")
        shell.wait_until("return !!document.querySelector(\"input[aria-label='Titel suchen – Anime, Serien und Filme']\")", timeout=15)
        type_text(shell, "input[aria-label='Titel suchen – Anime, Serien und Filme']", "Zeilenbruch")
        card = "[...document.querySelectorAll('.anime-card')].find((b) => b.querySelector('.card-title')?.textContent === 'Zeilenbruch')"
        shell.wait_until(f"return !!{card}", timeout=30)
        click(shell, card)
        shell.wait_until("return !!document.querySelector('button.episode-download[aria-label=\"Folge 5 herunterladen\"]')", timeout=30)
        click(shell, "document.querySelector('button.episode-download[aria-label=\"Folge 5 herunterladen\"]')")
        state = shell.wait_until("const b = document.querySelector('button.episode-download'); "
                                 "return b && b.dataset.downloadState === 'ready' && 'ready'", timeout=120)
        c.check("order 5 (a description with a line break) ends ready", state == "ready")
        c.check("snapshot of the details with the downloaded episode", snapshot(shell, "downloads-desktop-details"))
        # The whole season: episode 6 is named only in English, so the consent dialog asks first.
        click(shell, "document.querySelector('button.download-all')")
        heading = shell.wait_until("return document.querySelector('.download-consent h2')?.textContent", timeout=10)
        c.check("the consent dialog asks for the other language", heading == "Auf Englisch herunterladen?", heading)
        c.check("with the focus on Abbrechen", shell.value("return document.activeElement?.textContent") == "Abbrechen")
        # The dialog rises in over 0.25 s; the snapshot shows it settled.
        shell.value("await new Promise((resolve) => setTimeout(resolve, 400)); return true;")
        for appearance in ("dark", "light"):
            shell.value("document.documentElement.setAttribute('data-appearance', a); return true;", a=appearance)
            c.check(f"snapshot of the consent dialog ({appearance})", snapshot(shell, f"downloads-desktop-consent-{appearance}"))
        shell.value("document.documentElement.setAttribute('data-appearance', 'dark'); return true;")
        shell.value("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })); return true;")
        c.check("Escape closes only the consent dialog", shell.wait_until(
            "return !document.querySelector('.download-consent') && !!document.querySelector('.details-dialog')", timeout=5))
        click(shell, "document.querySelector('.details-dialog .dialog-close, .details-dialog button[aria-label=Schließen]')")
        shell.wait_until("return !document.querySelector('.details-dialog')", timeout=10)
        click(shell, "document.querySelector('[aria-label=\"Meine Liste\"]')")
        click(shell, "[...document.querySelectorAll('.library-tab')].find((b) => b.textContent.startsWith('Downloads'))")
        shell.wait_until("return !!document.querySelector('button.download-main')", timeout=15)

        folders = sorted(os.listdir(profile_dir)) if os.path.isdir(profile_dir) else []
        metas = []
        for name in folders:
            with open(os.path.join(profile_dir, name, "metadata.json"), encoding="utf-8") as handle:
                metas.append((name, json.load(handle)))
        c.check("three folders are left, all ready at 100", len(metas) == 3 and all(m["status"] == "ready" and m["progress"] == 100 for _, m in metas),
                json.dumps([m for _, m in metas])[:400])
        mp4_meta = next(((n, m) for n, m in metas if m["episode"] == 1), None)
        c.check("the MP4's totalBytes is the size of media.mp4", mp4_meta is not None and
                mp4_meta[1]["totalBytes"] == os.path.getsize(os.path.join(profile_dir, mp4_meta[0], "media.mp4")), str(mp4_meta))
        closes = server.counters()["downloads"]["closes"]
        c.check("every relay closed once", closes and all(count == 1 for count in closes.values()), str(closes))

        server.close()
        server = None
        before = set(shell.ok("views"))
        click(shell, "document.querySelector('button.download-main')")
        player = None
        end = time.time() + 30
        while player is None and time.time() < end:
            player = next((v for v in shell.ok("views") if v.startswith("player-") and v not in before), None)
            time.sleep(0.1)
        c.check("offline: a player opens with the fixture gone", player is not None)
        if player:
            first = shell.wait_until("const v = document.querySelector('video'); return v && v.currentTime > 0.2 && v.currentTime", label=player, timeout=40)
            later = shell.wait_until(f"const v = document.querySelector('video'); return v && v.currentTime > {first} + 0.5 && v.currentTime", label=player, timeout=40)
            c.check("offline: currentTime advances", bool(later))
    finally:
        shell.quit()
        if server:
            server.close()
    c.finish()


if __name__ == "__main__":
    main()
