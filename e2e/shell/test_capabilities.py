"""Capabilities of the window shell on small fixture pages: init scripts,
child views, sizes, the request filter, downloads, evaluation and storage."""
import os
import signal
import time

from driver import Checks, Fixture, TestShell, wait_main_page

c = Checks()


def web_processes(root):
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = open(f"/proc/{pid}/stat").read()
        except OSError:
            continue
        name, rest = stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(rest[1]), []).append((int(pid), name))
    found, pending = [], [root]
    while pending:
        for pid, name in children.get(pending.pop(), []):
            pending.append(pid)
            if name.startswith("WebKitWebProces"):
                found.append(pid)
    return found

HOST = """<!doctype html><html><body><script>window.__pageSaw = window.__init || null;
window.__frames = []; addEventListener('message', e => window.__frames.push(e.data));</script>
<iframe id="f" src="http://localhost:{port}/inner.html"></iframe></body></html>"""
INNER = """<!doctype html><script>parent.postMessage({init: window.__init || null}, '*');</script>"""
ADS = """<!doctype html><html><body><script>
window.result = {};
window.done = (async () => {
  window.result.script = await new Promise(r => { const s = document.createElement('script');
    s.src = 'http://localhost:{port}/ad.js'; s.onload = () => r('load'); s.onerror = () => r('error');
    document.head.appendChild(s); });
  window.result.adRan = !!window.__adRan;
  try { const res = await fetch('http://localhost:{port}/ad.json'); window.result.fetch = [res.status, await res.text()]; }
  catch (e) { window.result.fetch = String(e); }
  try { const res = await fetch('/own.json'); window.result.own = await res.text(); }
  catch (e) { window.result.own = String(e); }
  return true; })();
</script></body></html>"""
fixture = Fixture({
    "/host.html": (200, {"Content-Type": "text/html"}, HOST),
    "/inner.html": (200, {"Content-Type": "text/html"}, INNER),
    "/ads.html": (200, {"Content-Type": "text/html"}, ADS),
    "/ad.js": (200, {"Content-Type": "text/javascript", "Access-Control-Allow-Origin": "*"}, "window.__adRan = true;"),
    "/ad.json": (200, {"Content-Type": "application/json", "Access-Control-Allow-Origin": "*"}, '{"ad": 1}'),
    "/own.json": (200, {"Content-Type": "application/json"}, '{"own": 1}'),
    "/file.bin": (200, {"Content-Type": "application/octet-stream",
                        "Content-Disposition": 'attachment; filename="file.bin"'}, "x" * 1000),
    "/plain.html": (200, {"Content-Type": "text/html"}, "<!doctype html><title>plain</title>plain"),
})
for path in ("/host.html", "/ads.html"):
    status, headers, body = fixture.pages[path]
    fixture.pages[path] = (status, headers, body.replace("{port}", str(fixture.port)))

shell = TestShell()
try:
    wait_main_page(shell)

    # Init scripts: every frame, before the page's own scripts.
    init = "window.__init = { state: document.readyState, top: window === window.top };"
    shell.ok("open_view", label="player-1", url="about:blank", init_scripts=[init])
    shell.ok("navigate", label="player-1", url=fixture.url("/host.html"))
    shell.wait_until("return location.pathname === '/host.html' && document.readyState === 'complete'", label="player-1")
    seen = shell.value("return window.__pageSaw;", label="player-1")
    c.check("an init script runs at document start before the page's scripts",
            seen == {"state": "loading", "top": True}, str(seen))
    frames = shell.wait_until("return window.__frames.length ? window.__frames[0] : null;", label="player-1")
    c.check("an init script runs in a cross-origin frame too", frames == {"init": {"state": "loading", "top": False}},
            str(frames))

    # Sizes: the child view covers the main view and follows the window.
    sizes = "return [innerWidth, innerHeight];"
    main_size = shell.value(sizes)
    c.check("the main web view fills 1440 x 950", main_size == [1440, 950], str(main_size))
    c.check("the child view covers the same area", shell.value(sizes, label="player-1") == main_size)
    shell.ok("set_size", label="main", width=1100, height=720)
    shell.wait_until("return innerWidth === 1100 && innerHeight === 720", label="player-1")
    shell.wait_until("return innerWidth === 1100 && innerHeight === 720")
    windows = shell.ok("windows")
    c.check("both views follow a resize of the window",
            windows[0]["width"] == 1100 and windows[0]["height"] == 720, str(windows))
    shell.ok("set_size", label="main", width=500, height=400)
    time.sleep(0.8)
    windows = shell.ok("windows")
    c.check("the window keeps its minimum size", (windows[0]["width"], windows[0]["height"]) == (800, 600), str(windows))
    shell.ok("set_size", label="main", width=1440, height=950)
    shell.wait_until("return innerWidth === 1440", label="player-1")
    shell.ok("bounds", label="player-1", x=100, y=50, width=400, height=300)
    shell.wait_until("return innerWidth === 400 && innerHeight === 300", label="player-1")
    c.check("a child view can be placed with its own bounds", True)
    shell.ok("bounds", label="player-1", x=0, y=0, width=1440, height=950)
    shell.wait_until("return innerWidth === 1440 && innerHeight === 950", label="player-1")
    shell.ok("hide", label="player-1")
    c.check("a hidden view's page is hidden",
            shell.wait_until("return document.visibilityState === 'hidden'", label="player-1"))
    shell.ok("show", label="player-1")
    c.check("a shown view's page is visible again",
            shell.wait_until("return document.visibilityState === 'visible'", label="player-1"))
    title = shell.ok("title", label="main", title="Folge 1")
    c.check("the window title can be changed", shell.ok("windows")[0]["title"] == "Folge 1")
    shell.ok("title", label="main", title="Tovel")
    shell.ok("close_view", label="player-1")

    # Request filter: blocked hosts get an empty resource, in a view that started on about:blank.
    shell.ok("open_view", label="player-2", url="about:blank")
    shell.ok("filter", label="player-2", blocked=["LOCALHOST."])
    shell.ok("navigate", label="player-2", url=fixture.url("/ads.html"))
    shell.wait_until("return location.pathname === '/ads.html' && document.readyState === 'complete'", label="player-2")
    result = shell.value("await window.done; return window.result;", label="player-2")
    c.check("a blocked script loads empty", result.get("script") == "load" and result.get("adRan") is False, str(result))
    c.check("a blocked fetch answers empty", result.get("fetch") == [200, ""], str(result))
    c.check("requests to other hosts proceed", result.get("own") == '{"own": 1}', str(result))
    c.check("the blocked host was never asked",
            fixture.hits.get("/ad.js", 0) == 0 and fixture.hits.get("/ad.json", 0) == 0, str(fixture.hits))
    # Another site in the same view (a new web process) keeps the view's filter.
    other_site = Fixture({"/ads.html": fixture.pages["/ads.html"],
                          "/own.json": fixture.pages["/own.json"]}, address="127.0.0.2")
    shell.ok("navigate", label="player-2", url=other_site.url("/ads.html", host="127.0.0.2"))
    # An evaluation that meets the swap of web processes answers an error after
    # its limit; the wait then asks again.
    shell.wait_until("return location.host.startsWith('127.0.0.2') && document.readyState === 'complete'",
                     label="player-2", timeout=45)
    result = shell.value("await window.done; return window.result;", label="player-2")
    c.check("the filter holds after a cross-site navigation",
            result.get("script") == "load" and result.get("adRan") is False and result.get("fetch") == [200, ""],
            str(result))
    c.check("the blocked host was still never asked", fixture.hits.get("/ad.js", 0) == 0, str(fixture.hits))
    other_site.close()
    renamed = shell.value("""window.__tovelViewLabel = 'player-3';
        try { Object.defineProperty(window, '__tovelViewLabel', { value: 'player-3' }); } catch (e) {}
        return window.__tovelViewLabel;""", label="player-2")
    c.check("a page cannot rename its view for the filter", renamed == "player-2", str(renamed))
    shell.ok("open_view", label="player-3", url=fixture.url("/ads.html"))
    shell.wait_until("return location.pathname === '/ads.html' && document.readyState === 'complete'", label="player-3")
    result = shell.value("await window.done; return window.result;", label="player-3")
    c.check("a view without a filter loads everything", result.get("adRan") is True and result.get("fetch") == [200, '{"ad": 1}'],
            str(result))

    # Downloads: a refused download writes nothing.
    shell.ok("navigate", label="player-3", url=fixture.url("/file.bin"))
    for _ in range(150):
        log = shell.ok("hook_log", label="player-3")
        if log["downloads"]:
            break
        time.sleep(0.1)
    c.check("the download hook sees the download", log["downloads"] == [fixture.url("/file.bin")], str(log))
    home = os.environ["HOME"]
    c.check("nothing of a refused download is written",
            not any("file.bin" in f for _, _, files in os.walk(home) for f in files))

    # Evaluation: values as JSON, errors as text.
    c.check("evaluation answers JSON", shell.value("return {a: [1, 'x', null], b: undefined};") == {"a": [1, "x", None]})
    c.check("undefined answers null", shell.value("return undefined;") is None)
    plain = [shell.request("evaluate", script=s).get("value", {}).get("text") for s in ("1 + 1", "({a: 'ü'})", "void 0")]
    c.check("a plain script answers its completion value as JSON text", plain == ["2", '{"a":"ü"}', "null"], str(plain))
    err = shell.eval("throw new Error('kaputt');")
    c.check("a thrown error answers its text", not err["ok"] and "kaputt" in err["error"], str(err))
    c.check("an unknown view answers an error", not shell.eval("return 1;", label="nobody")["ok"])
    # The page keeps the promise: an unreachable one may be collected, and WebKit then
    # drops the call before the limit ("Completion handler … no longer reachable").
    never = shell.eval("window.__neverSettles = new Promise(() => {}); await window.__neverSettles; return 1;")
    c.check("an evaluation that never settles answers an error after its limit",
            not never["ok"] and never["error"] == "Skript hat nicht rechtzeitig geantwortet.", str(never))

    # Storage of the main page lasts across restarts.
    shell.ok("eval", script="localStorage.setItem('tovel-test-v1', 'bleibt'); return true;")
    shell.ok("eval", script="""await new Promise((res, rej) => { const o = indexedDB.open('tovel-cache-test', 1);
        o.onupgradeneeded = () => o.result.createObjectStore('kv');
        o.onsuccess = () => { const t = o.result.transaction('kv', 'readwrite'); t.objectStore('kv').put('ja', 'k');
                              t.oncomplete = () => { o.result.close(); res(); }; }; o.onerror = rej; }); return true;""")
finally:
    code = shell.quit(0)
c.check("the first run ends with code 0", code == 0, str(code))

shell = TestShell()
try:
    wait_main_page(shell)
    c.check("local storage lasts across a restart", shell.value("return localStorage.getItem('tovel-test-v1');") == "bleibt")
    stored = shell.value("""return await new Promise((res) => { const o = indexedDB.open('tovel-cache-test', 1);
        o.onsuccess = () => { const r = o.result.transaction('kv').objectStore('kv').get('k');
                              r.onsuccess = () => res(r.result); r.onerror = () => res(null); };
        o.onerror = () => res(null); });""")
    c.check("IndexedDB lasts across a restart", stored == "ja", str(stored))
    data = os.path.join(os.environ["XDG_DATA_HOME"], "dev.tovel.player", "webview")
    c.check("web storage lives under the XDG data folder", os.path.isdir(data))

    # A crashed page process: the page comes back by itself.
    shell.ok("eval", script="window.__before = 1; return true;")
    for pid in web_processes(shell.proc.pid):
        os.kill(pid, signal.SIGKILL)
    time.sleep(1)
    wait_main_page(shell)
    c.check("a crashed page reloads", shell.value("return window.__before === undefined;") is True)
finally:
    code = shell.quit(3)
c.check("exit with a code ends the process with it", code == 3, str(code))
fixture.close()
c.finish()
