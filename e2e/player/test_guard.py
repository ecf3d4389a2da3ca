"""What a hoster page of the player may not do: reach a listed ad host (by
script, style sheet, frame, image, Link preload or worker fetch), navigate to
data:, file: or a listed host, navigate at all once the lock is set,
open windows or download; and that its own play() of a clip with sound is
allowed and a script-made frame's pristine dialogs never block."""
import os
import tempfile

from player_support import Checks, start, invoke, options, wait_for, make_clip

GUARD = """<!doctype html><html><head><title>Guard</title>
<link rel="stylesheet" href="http://CDN.ADNXS.COM./ad.css">
<script src="http://doubleclick.net/ad.js" onload="window.__adScript='load'" onerror="window.__adScript='error'"></script>
<script src="http://notadnxs.test/ok.js"></script>
</head><body>
<img src="http://IMG.TABOOLA.COM./pixel.gif">
<iframe src="http://adnxs.com/frame"></iframe>
<iframe src="http://hoster.test/bounce"></iframe>
<a id="dl" href="http://hoster.test/file.bin" download>laden</a>
<a id="tab" href="http://popup-link.test/" target="_blank">neu</a>
<form id="form" action="http://popup-form.test/" target="_blank" method="get"><input name="q" value="1"></form>
<script>
window.__marker = 'guard';
const worker = new Worker(URL.createObjectURL(new Blob([
  "Promise.allSettled([fetch('http://taboola.com/worker'), fetch('http://worker-ok.test/w')]).then(() => postMessage('done'))"])));
worker.onmessage = () => { window.__worker = 'done'; };
</script></body></html>"""

PLAY = """<!doctype html><html><body><video id="v" src="http://hoster.test/clip.mp4"></video><script>
window.__marker = 'play';
document.getElementById('v').play().then(() => { window.__play = 'ok'; }, (e) => { window.__play = e.name; });
</script></body></html>"""


def main():
    checks = Checks()
    shell, proxy, _ = start()
    with tempfile.TemporaryDirectory() as tmp:
        clip = make_clip(os.path.join(tmp, "clip.mp4"), sound=True)
    proxy.serve("hoster.test", "/guard", GUARD, headers={
        "Content-Type": "text/html; charset=utf-8", "Link": "<http://adnxs.com/pre.js>; rel=preload; as=script"})
    proxy.serve("notadnxs.test", "/ok.js", "window.__okScript = true;", headers={"Content-Type": "text/javascript"})
    proxy.serve("worker-ok.test", "/w", "ok", headers={"Content-Type": "text/plain", "Access-Control-Allow-Origin": "*"})
    proxy.serve("hoster.test", "/file.bin", b"\0" * 4096, headers={
        "Content-Type": "application/octet-stream", "Content-Disposition": "attachment; filename=file.bin"})
    proxy.serve("hoster.test", "/play", PLAY)
    proxy.serve("hoster.test", "/clip.mp4", clip, headers={"Content-Type": "video/mp4"})
    proxy.serve("hoster.test", "/bounce", "", status=302, headers={"Location": "http://bounce.doubleclick.net/landed"})
    proxy.serve("hoster.test", "/other", "<!doctype html><p>andere Seite</p>")
    listed = {"cdn.adnxs.com", "doubleclick.net", "bounce.doubleclick.net", "img.taboola.com", "adnxs.com", "taboola.com"}
    try:
        opened = invoke(shell, "open_player", {"options": options("http://hoster.test/guard", session="g-1")})
        checks.check("guard page opens", opened["ok"], opened)
        label = "player-1"
        shell.wait_until("return window.__worker === 'done' && window.__adScript !== undefined", label=label)
        wait_for(lambda: proxy.hits("hoster.test", "/bounce"), timeout=10)
        ad_script = shell.value("return window.__adScript", label)
        checks.check("a blocked parser-inserted script still fires load", ad_script == "load", ad_script)
        checks.check("the unlisted look-alike host is reached", proxy.hits("notadnxs.test", "/ok.js")
                     and shell.value("return window.__okScript === true", label))
        checks.check("the worker's unlisted fetch is reached", proxy.hits("worker-ok.test", "/w"))
        reached = proxy.hosts() & listed
        checks.check("no listed host reached the proxy (script, style, frame, redirect, image, preload, worker)",
                     not reached, reached)

        for target in ["data:text/html,<p>x</p>", "file:///etc/hostname", "http://doubleclick.net/land",
                       "javascript:void(0)"]:
            shell.eval("location.href = target; return true;", label, target=target)
        shell.eval("document.getElementById('tab').click(); document.getElementById('form').submit();"
                   "window.open('http://popup-open.test/'); return true;", label)
        pristine = shell.value("""
          const frame = document.createElement('iframe');
          document.body.append(frame);
          const w = frame.contentWindow;
          w.alert('Hallo');
          const answers = { confirm: w.confirm('Wirklich?'), prompt: w.prompt('Name?') };
          w.open('http://popup-frame.test/');
          return answers;""", label)
        checks.check("a script-made frame's pristine dialogs are answered unseen",
                     pristine == {"confirm": False, "prompt": None}, pristine)
        shell.eval("document.getElementById('dl').click(); return true;", label)
        wait_for(lambda: proxy.hits("hoster.test", "/file.bin"), timeout=10)
        marker = shell.value("return window.__marker", label)
        checks.check("refused navigations leave the page", marker == "guard", marker)
        checks.check("nothing opened", shell.ok("views") == ["main", label], shell.ok("views"))
        popups = {h for h in proxy.hosts() if h.startswith("popup")}
        checks.check("no new window was requested", not popups, popups)
        downloads = [os.path.join(r, f) for r, _, fs in os.walk(os.environ["HOME"]) for f in fs if "file.bin" in f]
        downloads += [os.path.join(r, f) for r, _, fs in os.walk(os.environ["XDG_DATA_HOME"]) for f in fs
                      if "file.bin" in f]
        checks.check("the download wrote no file", not downloads, downloads)
        checks.check("still no listed host", not (proxy.hosts() & listed), proxy.hosts() & listed)

        report = {"sessionId": "g-1", "type": "progress", "position": 5, "duration": 1200, "playing": True,
                  "decodedFrames": 40}
        sent = invoke(shell, "player_telemetry", {"event": report}, label)
        checks.check("a long decoding video's report is accepted", sent == {"ok": True, "value": None}, sent)
        shell.eval("location.href = 'http://hoster.test/other'; return true;", label)
        requested = wait_for(lambda: proxy.hits("hoster.test", "/other"), timeout=3)
        checks.check("after the lock a navigation is refused before its request leaves", not requested, requested)
        marker = shell.value("return window.__marker", label)
        checks.check("after the lock the page stays", marker == "guard", marker)

        opened = invoke(shell, "open_player", {"options": options("http://hoster.test/play", session="g-2")})
        checks.check("play page opens", opened["ok"], opened)
        played = shell.wait_until("return window.__play || null", label="player-2")
        # The player bridge may pause the clip to resume it (AbortError); the engine must not refuse it.
        checks.check("the page's own play() of a clip with sound is not refused", played in ("ok", "AbortError"),
                     played)
    finally:
        shell.quit()
        proxy.close()
    checks.finish()


if __name__ == "__main__":
    main()
