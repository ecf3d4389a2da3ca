"""Without the web-process extension beside the executable, the request filter
falls back to WebKit's content blocker: blocked requests fail and never leave."""
import os
import shutil
import tempfile

from driver import BUILD, Checks, Fixture, TestShell, wait_main_page

c = Checks()
PAGE = """<!doctype html><script>
window.done = (async () => {
  const script = await new Promise(r => { const s = document.createElement('script');
    s.src = 'http://localhost:{port}/ad.js'; s.onload = () => r('load'); s.onerror = () => r('error');
    document.head.appendChild(s); });
  let fetched;
  try { fetched = (await fetch('http://localhost:{port}/ad.json')).status; } catch (e) { fetched = 'failed'; }
  let own;
  try { own = await (await fetch('/own.json')).text(); } catch (e) { own = 'failed'; }
  return { script, fetched, own };
})();
</script>"""
fixture = Fixture({
    "/page.html": (200, {"Content-Type": "text/html"}, ""),
    "/ad.js": (200, {"Content-Type": "text/javascript", "Access-Control-Allow-Origin": "*"}, "1"),
    "/ad.json": (200, {"Content-Type": "application/json", "Access-Control-Allow-Origin": "*"}, "{}"),
    "/own.json": (200, {"Content-Type": "application/json"}, '{"own":1}'),
})
fixture.pages["/page.html"] = (200, {"Content-Type": "text/html"}, PAGE.replace("{port}", str(fixture.port)))
folder = tempfile.mkdtemp()
binary = os.path.join(folder, "tovel-test-shell")
shutil.copy(os.path.join(BUILD, "tovel-test-shell"), binary)
shell = TestShell(binary=binary)
try:
    wait_main_page(shell)
    shell.ok("open_view", label="player-1", url="about:blank")
    answer = shell.request("filter", label="player-1", blocked=["localhost"])
    c.check("the filter is installed through the content blocker", answer["ok"], str(answer))
    shell.ok("navigate", label="player-1", url=fixture.url("/page.html"))
    shell.wait_until("return location.pathname === '/page.html' && document.readyState === 'complete'",
                     label="player-1")
    result = shell.value("return await window.done;", label="player-1")
    c.check("blocked requests fail", result.get("script") == "error" and result.get("fetched") == "failed", str(result))
    c.check("other hosts proceed", result.get("own") == '{"own":1}', str(result))
    c.check("the blocked host was never asked",
            fixture.hits.get("/ad.js", 0) == 0 and fixture.hits.get("/ad.json", 0) == 0, str(fixture.hits))
finally:
    shell.quit(0)
    fixture.close()
    shutil.rmtree(folder)
c.finish()
