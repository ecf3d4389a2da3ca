"""The player-page scripts in the real engine: the player opened through the
main view's real bridge on the loopback fixture (the same pages and clips as
the Chromium tests), election, resume and start in a cross-origin frame two
deep, scripted and srcdoc frames, the ad mask's state and computed styles,
real keys and clicks on the overlay, commands reaching the nested frame, the
intro skip, one stall error, and a fired sleep timer's page starting paused."""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
from driver import TestShell, Checks, wait_main_page  # noqa: E402
from player_support import invoke, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("TOVEL_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
SCREENS = os.path.join(BUILD, "screens")
FIXTURE_HOSTS = ("fixture.test", "banner.exoclick.com")


class Fixture:
    """e2e/player/fixture.mjs as a process: the recording proxy with the pages and clips."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", os.path.join(HERE, "fixture.mjs"), "--serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=dict(os.environ, TOVEL_BUILD_DIR=BUILD))
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError(f"fixture did not start: {line!r}")
        self.port = int(line.split()[1])

    def requests(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/__requests", timeout=10) as answer:
            return json.loads(answer.read())["requests"]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def events(shell):
    return shell.value("return window.__events")


def of_session(shell, session, kind=None):
    return [e for e in events(shell) if e.get("sessionId") == session and (kind is None or e.get("type") == kind)]


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout.strip()


def player_window(title):
    ids = wait_for(lambda: xdo("search", "--onlyvisible", "--name", title).split(), timeout=15)
    return ids[0] if ids else None


def screenshot(name):
    os.makedirs(SCREENS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(SCREENS, name)], check=False, timeout=30)


def main():
    c = Checks()
    fixture = Fixture()
    log = tempfile.NamedTemporaryFile(prefix="tovel-events-", suffix=".log", delete=False)
    log.close()
    env = dict(os.environ, TOVEL_FIXTURE_PROXY=f"http://127.0.0.1:{fixture.port}", TOVEL_TEST_EVENT_LOG=log.name)
    shell = TestShell(env=env)
    try:
        wait_main_page(shell)
        shell.value("""window.__events = [];
          await window.__tovelIpc.listen('tovel-player-event', (e) => window.__events.push(e));
          return true;""")

        # Election, resume and start two cross-origin frames deep.
        title = "Folge 7 – Die lange Reise"
        opened = invoke(shell, "open_player", {"options": {
            "url": "http://watch.fixture.test/embed/nested", "sessionId": "w-1", "resumeAt": 300, "title": title}})
        c.check("open_player answers null", opened == {"ok": True, "value": None}, opened)
        ready = wait_for(lambda: of_session(shell, "w-1", "ready"), timeout=40)
        first = ready[0] if ready else {}
        c.check("ready names the 650 s clip of the nested frame", 649 < first.get("duration", 0) < 651 and
                first.get("mediaScore", 0) >= 100000000 and first.get("selected") is True, first)
        moving = wait_for(lambda: [e for e in of_session(shell, "w-1", "progress") if e["playing"] and e["position"] >= 301])
        c.check("the nested video resumed at 300 s and plays", bool(moving), of_session(shell, "w-1")[-3:])
        early = [e for e in of_session(shell, "w-1", "progress") if e["position"] < 299]
        c.check("no progress before the resume seek", not early, early[:2])

        top = shell.wait_until("""const s = window.__tovelAds && window.__tovelAds.stats();
          return s && s.phase === 'media' && s.overlay ? s : null""", label="player-1", timeout=20)
        c.check("top document: media phase, the frame as candidate, overlay claimed, curtain gone",
                top["target"] == "IFRAME" and not top["curtain"] and top["hosts"] == 20000, top)
        styles = shell.value("""const style = (s, p) => getComputedStyle(document.querySelector(s), p || null);
          return { promo: style('#promo').visibility, promoPointer: style('#promo').pointerEvents,
            player: style('#player').visibility, marker: style('#list li', '::marker').visibility,
            placeholder: style('#field', '::placeholder').visibility, head: style('head').display,
            keptRules: (() => {
              const sheet = [...document.styleSheets].find((x) => x.ownerNode && x.ownerNode.textContent.startsWith('@layer tovel'));
              return sheet ? [...sheet.cssRules[0].cssRules].map((r) => r.selectorText) : [];
            })(),
            html: style('html').backgroundColor, teaserPaused: document.querySelector('#teaser').paused,
            overlayLast: document.documentElement.lastElementChild.id,
            failures: window.__tovelOptionalInitFailures() };""", label="player-1")
        c.check("strict rules apply in WebKit: page content hidden and deaf, the player frame visible",
                styles["promo"] == "hidden" and styles["promoPointer"] == "none" and styles["player"] == "visible" and
                styles["head"] == "none" and styles["html"] == "rgb(0, 0, 0)", styles)
        c.check("marker and placeholder are hidden in WebKit", styles["marker"] == "hidden" and
                styles["placeholder"] == "hidden", styles)
        kept = styles["keptRules"]
        c.check("WebKit keeps each strict rule whose selector one engine may not know",
                all(any(x.endswith(p) for x in kept) for p in
                    ("::marker", "::placeholder", "::file-selector-button", "::backdrop", "::-webkit-media-controls"))
                and len(kept) >= 19, kept)
        c.check("the 60 s teaser of the top document is never started", styles["teaserPaused"], styles)
        c.check("the overlay is the root's last child; no optional piece failed",
                styles["overlayLast"] == "tovel-native-overlay" and styles["failures"] == [], styles)

        # The hostile frame posts pause, seek and selections for about eight seconds.
        time.sleep(5)
        recent = of_session(shell, "w-1", "progress")[-3:]
        c.check("a cross-origin frame's commands do not stop the video", recent and all(e["playing"] for e in recent) and
                recent[-1]["position"] > 303, recent)
        forged = [e for e in events(shell) if not 0 <= e.get("position", 0) <= 86400 or e.get("mediaId") == "evil"]
        c.check("the hostile frame's forged reports reach the main view nowhere", not forged, forged[:2])

        # Real input: the window gets the input focus, then keys and clicks.
        window = player_window(title)
        c.check("the player window is found", window is not None)
        xdo("windowfocus", "--sync", window)
        xdo("mousemove", "--window", window, "640", "400")
        xdo("mousemove", "--window", window, "660", "420")
        time.sleep(0.5)
        screenshot("webkit-player-nested.png")
        count = len(of_session(shell, "w-1", "progress"))
        xdo("key", "space")
        paused = wait_for(lambda: [e for e in of_session(shell, "w-1", "progress")[count:] if not e["playing"]], timeout=15)
        c.check("Space pauses the nested video through the overlay and the native side", bool(paused))
        count = len(of_session(shell, "w-1", "progress"))
        xdo("key", "space")
        playing = wait_for(lambda: [e for e in of_session(shell, "w-1", "progress")[count:] if e["playing"]], timeout=15)
        c.check("Space again plays it", bool(playing))

        # Commands of the main view reach the nested frame.
        invoke(shell, "player_command", {"command": {"type": "pause"}})
        paused = wait_for(lambda: (lambda last: last if last and not last[-1]["playing"] else None)(of_session(shell, "w-1", "progress")), timeout=15)
        c.check("a pause command reaches the nested frame", bool(paused))
        invoke(shell, "player_command", {"command": {"type": "play"}})
        playing = wait_for(lambda: (lambda last: last if last and last[-1]["playing"] else None)(of_session(shell, "w-1", "progress")), timeout=15)
        c.check("a play command reaches the nested frame", bool(playing))

        # The intro skip, once per intro command.
        position = of_session(shell, "w-1", "progress")[-1]["position"]
        invoke(shell, "player_command", {"command": {"type": "intro", "start": max(0, position - 5), "end": position + 60,
                                                     "autoSkip": True}})
        skipped = wait_for(lambda: [e for e in of_session(shell, "w-1", "progress") if e["position"] >= position + 59], timeout=15)
        c.check("the intro is skipped to its end", bool(skipped), of_session(shell, "w-1")[-2:])
        invoke(shell, "player_command", {"command": {"type": "seek", "seconds": position}})
        time.sleep(2)
        last = of_session(shell, "w-1", "progress")[-1]
        c.check("a seek back into the intro does not skip again", last["position"] < position + 30, last)

        # "Zurück" closes the player.
        xdo("mousemove", "--window", window, "660", "400")
        time.sleep(0.3)
        xdo("mousemove", "--window", window, "46", "40")
        xdo("click", "1")
        closed = wait_for(lambda: of_session(shell, "w-1", "closed"), timeout=15)
        c.check("a click on Zurück closes the player", bool(closed))

        # Frames filled by script: about:blank by document.write, and srcdoc.
        for session, path in (("w-2", "/embed/scripted"), ("w-3", "/embed/srcdoc")):
            invoke(shell, "open_player", {"options": {"url": "http://watch.fixture.test" + path, "sessionId": session,
                                                      "resumeAt": 0, "title": "Rahmen"}})
            got = wait_for(lambda: of_session(shell, session, "ready"), timeout=30)
            injected = shell.value("""const f = document.querySelector('iframe');
              try { return f && f.contentWindow.__tovelSession; } catch (e) { return 'no access'; }""",
                                   label=shell.ok("views")[-1])
            c.check(f"{path}: the composed script runs in the frame and its video is elected",
                    bool(got) and injected == session, {"ready": got[:1], "session": injected})

        # A clip that stops arriving: exactly one error.
        invoke(shell, "open_player", {"options": {"url": "http://watch.fixture.test/embed/cut", "sessionId": "w-4",
                                                  "resumeAt": 0, "title": "Abbruch"}})
        wait_for(lambda: of_session(shell, "w-4", "ready"), timeout=30)
        errors = wait_for(lambda: of_session(shell, "w-4", "error"), timeout=60)
        time.sleep(3)
        errors = of_session(shell, "w-4", "error")
        c.check("a stalled clip yields exactly one error", len(errors) == 1 and
                errors[0].get("message") == "Video vom Hoster nicht abspielbar.", errors)

        # A fired sleep timer: the next page starts paused.
        invoke(shell, "open_player", {"options": {"url": "http://watch.fixture.test/embed/nested", "sessionId": "w-5",
                                                  "resumeAt": 640, "title": "Ende"}})
        wait_for(lambda: of_session(shell, "w-5", "ready"), timeout=40)
        invoke(shell, "player_command", {"command": {"type": "sleepTimer", "minutes": -1}})
        slept = wait_for(lambda: of_session(shell, "w-5", "sleep"), timeout=40)
        c.check("the end of the episode fires the sleep timer", bool(slept))
        invoke(shell, "open_player", {"options": {"url": "http://watch.fixture.test/embed/nested", "sessionId": "w-6",
                                                  "resumeAt": 0, "title": "Danach"}})
        ready = wait_for(lambda: of_session(shell, "w-6", "ready"), timeout=40)
        time.sleep(4)
        reports = of_session(shell, "w-6")
        c.check("the page opened after the timer fired starts paused",
                bool(ready) and all(not e.get("playing") for e in reports if e["type"] in ("ready", "progress")),
                reports[-3:])
        notice = shell.value("return document.documentElement.lastElementChild.id", label=shell.ok("views")[-1])
        c.check("the overlay is there in the paused page", notice == "tovel-native-overlay")
        time.sleep(0.5)
        xdo("mousemove", "--window", player_window("Danach") or window, "600", "300")
        time.sleep(0.4)
        screenshot("webkit-player-paused.png")

        hosts = {r["host"] for r in fixture.requests()}
        c.check("every request went to fixture hosts", all(h.endswith(FIXTURE_HOSTS) for h in hosts), hosts)
        c.check("the listed ad host was never reached", "banner.exoclick.com" not in hosts, hosts)
    finally:
        if shell.proc.poll() is None:
            shell.quit()
        fixture.close()
        os.unlink(log.name)
    c.finish()


if __name__ == "__main__":
    main()
