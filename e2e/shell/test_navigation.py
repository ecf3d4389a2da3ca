"""Where the main web view may go, and that no page opens a window."""
import time

from driver import Checks, Fixture, TestShell, wait_main_page

def hook_log_when(shell, label, seen, limit=15):
    """The view's hook log once `seen` holds for it, or the last one after `limit` seconds."""
    end = time.time() + limit
    while True:
        log = shell.ok("hook_log", label=label)
        if seen(log) or time.time() > end:
            return log
        time.sleep(0.1)


c = Checks()
fixture = Fixture({
    "/outside.html": (200, {"Content-Type": "text/html"}, "outside"),
    "/start.html": (200, {"Content-Type": "text/html"}, "<!doctype html>start"),
    "/redirect": (302, {"Location": "http://localhost:{port}/outside.html"}, ""),
})
# Two made-up outside hosts the guard of the test shell must refuse and record.
PROBES = {"https://probe.tovel-fixture.example/a": "probe.tovel-fixture.example",
          "http://plain.tovel-fixture.example/b": "plain.tovel-fixture.example"}
shell = TestShell(outside=set(PROBES.values()))
try:
    wait_main_page(shell)
    outside = fixture.url("/outside.html")
    triggers = {
        "location change": "location.href = url;",
        "link click": "const a = document.createElement('a'); a.href = url; document.body.appendChild(a); a.click();",
        "form submit": "const f = document.createElement('form'); f.action = url; document.body.appendChild(f); f.submit();",
        "iframe": "const f = document.createElement('iframe'); f.src = url; document.body.appendChild(f);",
        "other scheme": "location.href = 'data:text/html,x';",
    }
    for name, script in triggers.items():
        shell.eval(script + " return true;", url=outside)
        time.sleep(0.6)
        c.check(f"main view stays on the asset origin after a {name}",
                shell.ok("url") == "tovel://localhost/index.html" and shell.value("return location.href") ==
                "tovel://localhost/index.html")
    c.check("the outside server was never asked", fixture.hits.get("/outside.html", 0) == 0, str(fixture.hits))
    shell.eval("location.href = 'tovel://localhost/index.html?again'; return true;")
    shell.wait_until("return location.search === '?again' && document.readyState === 'complete'")
    c.check("navigation within the asset origin goes through", True)

    windows_before = shell.ok("windows")
    opened = shell.value("return [window.open(url) === null, window.open(url, 'named') === null, window.open() === null];",
                         url=outside)
    c.check("window.open answers null", opened == [True, True, True], str(opened))
    shell.eval("""for (const t of ['a', 'form']) { const e = document.createElement(t);
                  if (t === 'a') { e.href = url; e.target = '_blank'; document.body.appendChild(e); e.click(); }
                  else { e.action = url; e.target = '_blank'; document.body.appendChild(e); e.submit(); } }
                  return true;""", url=outside)
    time.sleep(0.8)
    c.check("no window or web view was opened", shell.ok("windows") == windows_before and shell.ok("views") == ["main"])
    c.check("the new-window requests reached no server", fixture.hits.get("/outside.html", 0) == 0)

    # A view's navigation hook also sees redirects.
    shell.ok("open_view", label="player-1", url=fixture.url("/redirect"),
             deny_prefixes=[fixture.url("/outside", host="localhost")])
    log = hook_log_when(shell, "player-1", lambda log: any(not n["allowed"] for n in log["navigations"]))
    refused = [n["url"] for n in log["navigations"] if not n["allowed"]]
    c.check("a redirect is seen and refused by the navigation hook",
            refused == [fixture.url("/outside.html", host="localhost")], str(log))
    c.check("the refused redirect target was never asked", fixture.hits.get("/outside.html", 0) == 0)
    shell.ok("navigate", label="player-1", url=fixture.url("/start.html"))
    shell.wait_until("return document.readyState === 'complete' && location.pathname === '/start.html'", label="player-1")
    opened = shell.value("return window.open('/start.html') === null;", label="player-1")
    log = hook_log_when(shell, "player-1", lambda log: log["new_windows"])
    c.check("window.open in a view reaches its new-window hook and opens nothing",
            opened is True and log["new_windows"] == [fixture.url("/start.html")] and
            shell.ok("views") == ["main", "player-1"], str(log))

    # A hook that closes its own view: the view goes, the application stays.
    shell.ok("open_view", label="player-2", url=fixture.url("/start.html"), close_on_new_window=True)
    shell.wait_until("return document.readyState === 'complete' && location.pathname === '/start.html'", label="player-2")
    shell.eval("window.open('/start.html'); return true;", label="player-2")
    time.sleep(0.8)
    log = shell.ok("hook_log", label="player-2")
    c.check("a view closed by its own new-window hook leaves the registry",
            log["new_windows"] == [fixture.url("/start.html")] and shell.ok("views") == ["main", "player-1"], str(log))
    c.check("the application goes on after it", shell.value("return 1 + 1") == 2)

    # Nothing leaves the machine: a request to another host fails and is recorded.
    answers = shell.value("""const out = [];
      for (const url of [first, second]) {
        try { await fetch(url, { mode: 'no-cors' }); out.push('answered'); } catch { out.push('failed'); }
      }
      return out;""", first=list(PROBES)[0], second=list(PROBES)[1])
    recorded = {host for _, host, _ in shell.outside_requests()}
    c.check("a request to another host fails and is recorded", answers == ["failed", "failed"] and recorded == set(PROBES.values()),
            f"{answers} {recorded}")
finally:
    shell.quit(0)
    fixture.close()
c.finish()
