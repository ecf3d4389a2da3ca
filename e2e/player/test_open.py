"""Opening the player through the main view's real bridge: topology, title,
the injected globals before the page's first script in the top document and
in a cross-origin frame two deep, a raw message naming an option twice,
closing, and the two close requests of the main window."""
import os
import subprocess

from player_support import Checks, start, invoke, post_raw, options, events, wait_event, log_lines, wait_for

PROBE = """<script>
window.__probe = {
  config: window.__TOVEL_CONFIG__ && window.__TOVEL_CONFIG__.sessionId,
  hosts: Array.isArray(window.__TOVEL_AD_HOSTS__) ? window.__TOVEL_AD_HOSTS__.length : -1,
  where: location.host,
};
if (window.top !== window) window.top.postMessage({ probe: window.__probe }, '*');
</script>"""

TOP = """<!doctype html><html><head><title>Hoster</title>""" + PROBE + """
<script>window.__frames = []; addEventListener('message', (e) => { if (e.data && e.data.probe) window.__frames.push(e.data.probe); });</script>
</head><body style="background:#246"><h1>Hoster-Seite</h1><iframe src="http://frame-one.test/one"></iframe></body></html>"""
ONE = "<!doctype html><html><head>" + PROBE + "</head><body><iframe src='http://frame-two.test/two'></iframe></body></html>"
TWO = "<!doctype html><html><head>" + PROBE + "</head><body>zwei</body></html>"


def main():
    checks = Checks()
    shell, proxy, log = start()
    proxy.serve("hoster.test", "/watch", TOP)
    proxy.serve("frame-one.test", "/one", ONE)
    proxy.serve("frame-two.test", "/two", TWO)
    try:
        opened = invoke(shell, "open_player", {"options": options("http://HOSTER.test/watch", title="Folge 1 · Der Anfang")})
        checks.check("open_player answers null", opened == {"ok": True, "value": None}, opened)
        checks.check("player view added", shell.ok("views") == ["main", "player-1"], shell.ok("views"))
        topology = wait_for(lambda: [r for r in log_lines(log) if r.get("type") == "test-window-topology"])
        checks.check("one topology record", len(topology) == 1 and topology[0] == {
            "type": "test-window-topology", "nativeWindows": 1, "webviews": 2, "childLabel": "player-1",
            "parentWindow": "main"}, topology)
        title = shell.ok("windows")[0]["title"]
        checks.check("window shows the episode title", title == "Folge 1 · Der Anfang", title)

        probe = shell.wait_until("return window.__probe || null", label="player-1")
        checks.check("globals before the page's first script (top)",
                     probe == {"config": "s-1", "hosts": 20000, "where": "hoster.test"}, probe)
        frames = shell.wait_until("return window.__frames.length >= 2 ? window.__frames : null", label="player-1")
        by_host = {f["where"]: f for f in frames}
        checks.check("globals before the first script of both cross-origin frames",
                     all(by_host.get(h, {}).get("config") == "s-1" and by_host[h]["hosts"] == 20000
                         for h in ("frame-one.test", "frame-two.test")), frames)
        checks.check("the page was requested by its normalised address", proxy.hits("hoster.test", "/watch"))

        os.makedirs(os.path.join(os.environ.get("TOVEL_BUILD_DIR", "build"), "screens"), exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(os.environ.get("TOVEL_BUILD_DIR", "build"),
                                                                     "screens", "player-open.png")], check=False)

        raw = '{"command":"open_player","args":{"options":{"url":"http://hoster.test/watch","url":"http://x.test/",' \
              '"sessionId":"s-2","resumeAt":0,"title":""}}}'
        refused = post_raw(shell, raw)
        checks.check("an option named twice gets the argument error",
                     not refused["ok"] and refused["error"] ==
                     "Befehl „open_player“: Argument „options“ ist ungültig: doppelter Schlüssel „url“.", refused)
        checks.check("the refused call left the player alone", shell.ok("views") == ["main", "player-1"])

        closed = invoke(shell, "player_command", {"command": {"type": "close", "message": "user"}})
        checks.check("close answers null", closed == {"ok": True, "value": None}, closed)
        event = wait_event(shell, "e.type === 'closed'")
        checks.check("closed event", event.get("sessionId") == "s-1" and event.get("message") == "user"
                     and event.get("playing") is False and event.get("minutes") == 0, event)
        checks.check("player view gone", shell.ok("views") == ["main"], shell.ok("views"))
        checks.check("title restored", shell.ok("windows")[0]["title"] == "Tovel", shell.ok("windows"))
        visible = shell.value("return document.visibilityState")
        checks.check("main view shown again", visible == "visible", visible)
        again = invoke(shell, "player_command", {"command": {"type": "close"}})
        checks.check("second close answers null without a second event", again["ok"] and
                     len([e for e in events(shell) if e["type"] == "closed"]) == 1, events(shell))

        opened = invoke(shell, "open_player", {"options": options("http://hoster.test/watch", session="s-3")})
        checks.check("second opening is player-2", opened["ok"] and shell.ok("views") == ["main", "player-2"])
        shell.ok("close_window", label="main")
        event = wait_event(shell, "e.type === 'closed' && e.sessionId === 's-3'")
        checks.check("first close request closes the player", event.get("message") == "window-close", event)
        checks.check("the window stays", shell.ok("views") == ["main"] and shell.proc.poll() is None)
        lines = [r for r in log_lines(log) if r.get("type") == "closed"]
        checks.check("log lines sorted compact JSON", len(lines) == 2 and
                     open(log, encoding="utf-8").read().count("\n") == len(log_lines(log)))
        shell.proc.stdin.write('{"id": 999, "op": "close_window", "label": "main"}\n')
        shell.proc.stdin.flush()
        code = shell.proc.wait(30)
        checks.check("second close request ends the application", code == 0, code)
        checks.check("nothing but fixture hosts was asked for",
                     proxy.hosts() <= {"hoster.test", "frame-one.test", "frame-two.test"}, proxy.hosts())
    finally:
        if shell.proc.poll() is None:
            shell.quit()
        proxy.close()
    checks.finish()


if __name__ == "__main__":
    main()
