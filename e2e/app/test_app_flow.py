"""The application root in the real application (tovel-test-shell, WebKitGTK,
the native player) with the fixture account server, as a new user: sign in
through the first-start screen, search "Glockenwald", open its details, play
episode 1 from a relay offer; the main view's overlay and sleep picker, a
progress report in the bank file, the intro command in the page, "Zurück" and
the one DELETE of the relay; then an ended episode with autoplay moving to
episode 2 and a failing offer moving to the next one, each relay deleted once.
Run as: e2e/shell/run.sh ../app/test_app_flow.py  (TOVEL_BUILD_DIR)"""
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_support import (AccountServer, Checks, TestShell, bank_file, click, clip_hoster, deletes, main_title,  # noqa: E402
                         page_loads, playback, read_json, relay, relay_id, report, screenshot, sign_in, start_keyring,
                         type_text, wait_for, wait_main_page)

TITLE = {
    "id": "aniworld:glockenwald",
    "title": "Glockenwald",
    "cover": "",
    "description": "Ein Dorf, dessen Glocken nur im Nebel läuten.",
    "refs": {"aniworld": "glockenwald"},
    "year": "2022",
    "genres": ["Mystery"],
    "audio_available": ["de"],
    "mal_id": 48213,
}
EPISODES = [{"number": n, "title": t, "languages": ["de-dub"], "url": f"https://provider.example/glockenwald/staffel-1/episode-{n}"}
            for n, t in ((1, "Der Nebel"), (2, "Die Glocke"), (3, "Das Läuten"))]
DETAILS = dict(TITLE, seasons=[{"number": 1, "episodes": EPISODES}])


def main():
    c = Checks()
    start_keyring()
    server = AccountServer()
    server.call("POST", "/__fixture/seed", {"users": [{"id": "u-17", "username": "lina", "password": "glocke"}]})
    server.script([{"method": "GET", "path": "/api/search", "times": 0, "json": {"items": [TITLE], "errors": []}},
                   {"method": "GET", "path": "/api/anime", "times": 0, "json": DETAILS}])
    shell = TestShell(env=dict(os.environ, TOVEL_TEST_EVENT_LOG=os.path.join(os.environ["HOME"], "events.log")))
    try:
        wait_main_page(shell)
        # The interface has no server field: the address goes into the stored record, then a reload.
        sign_in(shell, server, "lina", "glocke")
        c.check("the first-start screen signs in and mounts the interface", True)

        type_text(shell, "input[aria-label='Titel suchen – Anime, Serien und Filme']", "Glockenwald")
        card = shell.wait_until("""const card = [...document.querySelectorAll('#universal-anime button.anime-card')]
            .find((b) => b.querySelector('.card-title')?.textContent === 'Glockenwald'); return !!card;""", timeout=30)
        c.check("the search shows the Glockenwald card", card)
        screenshot(shell, "app-search")
        click(shell, "document.querySelector('#universal-anime button.anime-card')")
        shell.wait_until("return !!document.querySelector('section.details-dialog[aria-label=Glockenwald] button.episode-main')", timeout=30)
        c.check("the details of the fixture title open", True)
        screenshot(shell, "app-details")

        # Episode 1 from a relay offer.
        r1 = relay(server)
        server.script({"method": "POST", "path": "/api/playback", "json": playback(1, [r1])})
        click(shell, "document.querySelector('button.episode-main[aria-label=\"Folge 1 abspielen\"]')")
        loaded = wait_for(lambda: [e for e in page_loads(server) if relay_id(r1) in e["path"]], timeout=30)
        c.check("player-1 loads the relay page", loaded and "player-1" in [v for v in shell.ok("views")], str(shell.ok("views")))
        c.check("the window title names the episode", wait_for(lambda: main_title(shell) == "Glockenwald · S1 E1"), main_title(shell))
        overlay = shell.value("""const o = document.querySelector('.player-overlay');
            return o && { wait: o.querySelector('.native-player-wait b')?.textContent,
                          hint: o.querySelector('.native-player-wait > span:not(.player-orbit)')?.textContent,
                          back: o.querySelector('button[aria-label=Zurück]') !== null,
                          sleep: o.querySelector('p.sleep-status')?.textContent };""")
        c.check("the main view's overlay (by evaluation)", overlay == {
            "wait": "Video wird geladen …",
            "hint": "Die Wiedergabe startet gleich hier. Mit „Zurück“ kehrst du jederzeit zu Tovel zurück.",
            "back": True, "sleep": "Schlaf-Timer · Aus"}, str(overlay))

        # The sleep timer as the player's overlay sets it (through the command bridge).
        shell.value("await window.__tovelIpc.invoke('player_command', { command: { type: 'sleepTimer', minutes: 15 } }); return true;")
        sleep = shell.wait_until("const t = document.querySelector('.player-overlay p.sleep-status')?.textContent;"
                                 "return t && t.includes('15 Min.') ? t : null;", timeout=20)
        c.check("15 Min. comes back in the picker", sleep == "Schlaf-Timer · Pausiert in ca. 15 Min.", str(sleep))

        # The ready report asked for the intro times: the opening reaches the page as a posted command.
        intro = shell.wait_until("return (window.__fixtureMessages || []).map((m) => m && m.command)"
                                 ".find((c) => c && c.type === 'intro' && c.end > 0) || null", label="player-1", timeout=20)
        c.check("the op interval reaches the page as an intro command", intro and intro["start"] == 90 and intro["end"] == 180, str(intro))

        report(shell, "player-1", "progress", position=42, duration=1400, playing=False, mediaId="fixture-video", mediaScore=10)
        bank = bank_file(server, "u-17")
        entry = wait_for(lambda: (read_json(bank) or {}).get("progress", {}).get("aniworld:glockenwald:1:1"), timeout=20)
        c.check("a progress report lands in the bank file", entry and entry["position"] == 42 and entry["duration"] == 1400, str(entry))

        # "Zurück" of the player overlay: the control action the overlay sends.
        report(shell, "player-1", "control", action="close")
        c.check("the main view and the title come back", wait_for(lambda: main_title(shell) == "Tovel"), main_title(shell))
        gone = shell.wait_until("return !document.querySelector('.player-overlay')", timeout=10)
        c.check("the overlay is gone", gone)
        token = next(e["headers"].get("authorization") for e in server.log() if e["method"] == "POST" and e["path"] == "/api/playback")
        found = wait_for(lambda: [d for d in deletes(server) if relay_id(r1) in d["path"]], timeout=10)
        time.sleep(0.5)
        mine = [d for d in deletes(server) if relay_id(r1) in d["path"]]
        auth = mine[0]["headers"].get("authorization", "") if mine else ""
        c.check("exactly one DELETE of that relay, with the signed-in token",
                found and len(mine) == 1 and auth == token and auth.startswith("Bearer "), f"{mine} {token}")
        screenshot(shell, "app-after-close")

        # Autoplay: an ended episode opens episode 2; a failing offer moves to the next one.
        r2, r3, r4 = relay(server), relay(server), relay(server)
        server.script([{"method": "POST", "path": "/api/playback", "json": playback(1, [r2])},
                       {"method": "POST", "path": "/api/playback", "json": playback(2, [r3, r4])},
                       {"method": "POST", "path": "/api/playback", "json": playback(2, [r3, r4])}])
        click(shell, "document.querySelector('button.episode-main[aria-label=\"Folge 1 abspielen\"]')")
        second = wait_for(lambda: next((v for v in shell.ok("views") if v.startswith("player-") and v != "player-1"), None), timeout=30)
        c.check("a new player opens for the second start", second is not None, str(shell.ok("views")))
        shell.wait_until("return !!window.__fixtureReport", label=second)
        report(shell, second, "ended", position=1400, duration=1400, playing=False, mediaId="fixture-video", mediaScore=10)
        c.check("ended with autoplay opens episode 2", wait_for(lambda: main_title(shell) == "Glockenwald · S1 E2", timeout=30), main_title(shell))
        events = []
        log_path = os.path.join(os.environ["HOME"], "events.log")
        with open(log_path, encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
        closed = [e for e in events if e.get("type") == "closed"]
        c.check("the first closed event of the ended session carries episode-change",
                len(closed) >= 2 and closed[1].get("message") == "episode-change", str(closed))
        third = wait_for(lambda: next((v for v in shell.ok("views") if v.startswith("player-") and v not in ("player-1", second)), None), timeout=20)
        shell.wait_until("return !!window.__fixtureReport", label=third)
        report(shell, third, "error", position=5, duration=1400, playing=False, message="Video nicht abspielbar.")
        r4_loaded = wait_for(lambda: [e for e in page_loads(server) if relay_id(r4) in e["path"]], timeout=30)
        c.check("an error report moves to the next offer", bool(r4_loaded))
        fourth = wait_for(lambda: next((v for v in shell.ok("views") if v.startswith("player-") and v not in ("player-1", second, third)), None), timeout=20)
        shell.wait_until("return !!window.__fixtureReport", label=fourth)
        report(shell, fourth, "control", action="close")
        wait_for(lambda: main_title(shell) == "Tovel", timeout=20)
        wait_for(lambda: all(any(relay_id(r) in d["path"] for d in deletes(server)) for r in (r2, r3, r4)), timeout=10)
        time.sleep(0.5)
        counts = {name: len([d for d in deletes(server) if relay_id(r) in d["path"]]) for name, r in (("r1", r1), ("r2", r2), ("r3", r3), ("r4", r4))}
        c.check("every relay was deleted exactly once", counts == {"r1": 1, "r2": 1, "r3": 1, "r4": 1}, str(counts))

        # A plain hoster page (no relay): its video-only clip plays in the player, and nothing is deleted.
        with tempfile.TemporaryDirectory() as folder:
            hoster = clip_hoster(folder)
            try:
                before = len(deletes(server))
                server.script({"method": "POST", "path": "/api/playback", "json": playback(1, [hoster.url("/hoster/clip.html")])})
                click(shell, "document.querySelector('button.episode-main[aria-label=\"Folge 1 abspielen\"]')")
                wait_for(lambda: hoster.hits.get("/hoster/clip.html"), timeout=30)
                label = [v for v in shell.ok("views") if v.startswith("player-")][-1]
                # The page starts it, or the player's own bridge does once it has elected the video.
                played = shell.wait_until("const v = document.getElementById('clip');"
                                          "return v && !v.paused && v.currentTime > 0.2 ? v.currentTime : null;",
                                          label=label, timeout=20)
                c.check("the hoster page's video-only clip plays in the player", bool(played), str(played))
                shell.eval("return window.__tovelIpc.invoke('player_telemetry', { event: { sessionId: window.__TOVEL_CONFIG__.sessionId,"
                           " type: 'control', action: 'close' } }).then(() => true);", label)
                c.check("its close returns to Tovel", wait_for(lambda: main_title(shell) == "Tovel", timeout=20), main_title(shell))
                time.sleep(0.5)
                c.check("a plain hoster page has no relay to delete", len(deletes(server)) == before, str(deletes(server)[before:]))
            finally:
                hoster.close()

        # Benchmark (not a check): click to the relay page request against a bare open_player.
        def close_current():
            views = [v for v in shell.ok("views") if v.startswith("player-")]
            shell.wait_until("return !!window.__fixtureReport", label=views[-1])
            report(shell, views[-1], "control", action="close")
            wait_for(lambda: main_title(shell) == "Tovel", timeout=20)

        def timed_start():
            url = relay(server)
            server.script({"method": "POST", "path": "/api/playback", "json": playback(1, [url])})
            t0 = time.time()
            click(shell, "document.querySelector('button.episode-main[aria-label=\"Folge 1 abspielen\"]')")
            hit = wait_for(lambda: [e for e in page_loads(server) if relay_id(url) in e["path"]], timeout=30, step=0.01)
            took = (hit[0]["time"] / 1000.0 - t0) if hit else float("nan")
            close_current()
            return took

        def bare_open():
            url = relay(server)
            t0 = time.time()
            shell.value("await window.__tovelIpc.invoke('open_player', { options: { url, sessionId: 'bench-' + Date.now(), resumeAt: 0, title: 'Bench' } }); return true;", url=url)
            hit = wait_for(lambda: [e for e in page_loads(server) if relay_id(url) in e["path"]], timeout=30, step=0.01)
            took = (hit[0]["time"] / 1000.0 - t0) if hit else float("nan")
            close_current()
            return took

        try:
            app_times = [timed_start() for _ in range(5)]
            bare_times = [bare_open() for _ in range(5)]
            a, b = statistics.median(app_times), statistics.median(bare_times)
            print(f"BENCH click to relay page request: app {a * 1000:.0f} ms, bare open_player {b * 1000:.0f} ms, ratio {a / b:.2f}")
        except Exception as error:  # the benchmark reports, it does not decide the test
            print(f"BENCH not measured: {error}")
    finally:
        shell.quit()
        server.close()
    c.finish()


main()
