"""The update through the interface in the real application (tovel-test-shell,
WebKitGTK): a manifest signed at test time with minisign whose setup file is a
fake installer that records its run, served by a loopback HTTPS fixture in
place of the update host (TOVEL_FIXTURE_ROUTES, TOVEL_FIXTURE_CA,
TOVEL_FIXTURE_UPDATE_PUBKEY). The banner offers "Update verfügbar" /
"Version 0.5.0"; "Details" opens the card; a flipped byte in the served file
gives "Update fehlgeschlagen." and nothing starts; then the file is held half
way so the card's progress bar is seen rising, a player (a loopback hoster
page with a clip, its playing reported as the player page's bridge reports it)
starts before the download ends, so the card ends
"ready" asking to pause first and nothing is installed; once the player is
closed "Jetzt installieren" starts the installer (without a second download)
with --mode=basicUi --wait-pid=<pid> while the application ends.
Run as: e2e/shell/run.sh ../settings/test_desktop_update.py  (TOVEL_BUILD_DIR)"""
import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "sources"))
from sites import make_certificates, serve_tls  # noqa: E402
from app_support import BUILD, Checks, TestShell, clip_hoster, main_title, wait_for, wait_main_page  # noqa: E402

HOST = "updates.tovel.dev"
SETUP_PATH = "/updates/downloads/Tovel-0.5.0-Setup.run"
SCREENS = os.path.join(BUILD, "screens")


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def signed_release(folder, record, size):
    """A fake installer of `size` bytes that records its arguments, signed with a fresh
    minisign key; answers the file, the manifest and the public key as the build setting holds it."""
    script = f"#!/bin/sh\necho \"args $*\" > '{record}.tmp' && mv '{record}.tmp' '{record}'\nexit 0\n".encode()
    setup = script + b"#" * (size - len(script) - 1) + b"\n"
    with open(os.path.join(folder, "Tovel-0.5.0-Setup.run"), "wb") as f:
        f.write(setup)
    run("minisign", "-G", "-W", "-p", "release.pub", "-s", "release.key", cwd=folder)
    run("minisign", "-S", "-s", "release.key", "-m", "Tovel-0.5.0-Setup.run", "-x", "setup.minisig",
        "-t", "timestamp:1\tfile:Tovel-0.5.0-Setup.run\tversion:0.5.0", cwd=folder)
    read = lambda name: open(os.path.join(folder, name), "rb").read()  # noqa: E731
    manifest = {"version": "0.5.0", "notes": "Schnellere Suche.", "pub_date": "2026-12-18T09:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"https://{HOST}{SETUP_PATH}",
                                               "signature": base64.b64encode(read("setup.minisig")).decode(), "size": size}}}
    return setup, manifest, base64.b64encode(read("release.pub")).decode()


class UpdateHost:
    """The update host over HTTPS: the manifest and the setup file, which can be held half way or served with a flipped byte."""

    def __init__(self, folder, manifest, setup, cert, key):
        self.manifest = json.dumps(manifest).encode()
        self.setup = setup
        self.flip = False
        self.gate = threading.Event()
        self.gate.set()
        self.requests = []
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host.requests.append(self.path)
                if self.path == "/updates/latest.json":
                    return self.answer(host.manifest)
                if self.path != SETUP_PATH:
                    return self.answer(b"", 404)
                body = bytearray(host.setup)
                if host.flip:
                    body[len(body) // 2] ^= 0x01
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                half = len(body) // 2
                for at in range(0, len(body), 8192):
                    if at >= half:
                        host.gate.wait(60)
                    self.wfile.write(body[at:at + 8192])
                    self.wfile.flush()

            def answer(self, data, status=200):
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = serve_tls(Handler, cert, key)
        self.port = self.server.server_address[1]

    def close(self):
        self.gate.set()
        self.server.shutdown()


def click(shell, text, scope="document"):
    return shell.value(f"""const b = [...{scope}.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
        if (!b || b.disabled) return false; b.click(); return true;""", text=text)


def snapshot(shell, name):
    os.makedirs(SCREENS, exist_ok=True)
    shell.request("snapshot", label="main", path=os.path.join(SCREENS, f"settings-app-{name}.png"))


def main():
    c = Checks()
    folder = tempfile.mkdtemp(prefix="tovel-update-")
    record = os.path.join(folder, "installer-ran.txt")
    setup, manifest, pubkey = signed_release(folder, record, 200_000)
    ca, cert, key = make_certificates(folder, [HOST])
    host = UpdateHost(folder, manifest, setup, cert, key)
    env = dict(os.environ, TOVEL_FIXTURE_ROUTES=f"{HOST}:443={host.port}", TOVEL_FIXTURE_CA=ca,
               TOVEL_FIXTURE_UPDATE_PUBKEY=pubkey, GIO_USE_NETWORK_MONITOR="base")
    shell = TestShell(env=env)
    try:
        wait_main_page(shell)
        shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: 'guest', user: null, serverUrl: 'http://127.0.0.1:9', expires_at: 0 }));"
                    "window.__beforeReload = true; location.reload(); return true;")
        banner = shell.wait_until("return !window.__beforeReload && document.querySelector('.update-banner')?.textContent", timeout=40)
        c.check("the banner offers the release", "Update verfügbar" in banner and "Version 0.5.0" in banner, banner)
        snapshot(shell, "banner-dark")
        click(shell, "Details", "document.querySelector('.update-banner')")
        shell.wait_until("return !!document.querySelector('[data-settings-entry=updates]')", timeout=30)
        shell.value("document.querySelector('[data-settings-entry=updates]').click(); return true;")
        shell.wait_until("return !!document.querySelector('.update-card')", timeout=30)
        c.check("'Details' opens the settings page with the card", shell.value("return document.querySelector('.update-card h2').textContent") == "Update verfügbar")

        host.flip = True
        click(shell, "Jetzt updaten", "document.querySelector('.update-card')")
        failed = shell.wait_until("return document.querySelector('.update-card .auth-error')?.textContent", timeout=60)
        c.check("a flipped byte gives 'Update fehlgeschlagen.'", failed == "Update fehlgeschlagen.", failed)
        c.check("…and nothing starts", not os.path.exists(record))
        snapshot(shell, "update-failed-dark")

        shell.value("window.__pe = []; await window.__tovelIpc.listen('tovel-player-event', (e) => window.__pe.push(e)); return true;")
        host.flip = False
        host.gate.clear()
        click(shell, "Nach Updates suchen", "document.querySelector('.update-card')")
        shell.wait_until("return [...document.querySelectorAll('.update-card button')].some((b) => b.textContent.trim() === 'Jetzt updaten')", timeout=30)
        click(shell, "Jetzt updaten", "document.querySelector('.update-card')")
        rising = shell.wait_until("const bar = document.querySelector('.update-progress'); const n = Number(bar?.getAttribute('aria-valuenow'));"
                                  "return n > 0 && n < 100 && n", timeout=60)
        c.check("the progress bar is seen rising", 0 < rising < 100, str(rising))
        snapshot(shell, "update-downloading-dark")

        # A player starts before the download ends: the update waits, ready, and nothing is installed.
        hoster = clip_hoster(folder)
        try:
            shell.value("await window.__tovelIpc.invoke('open_player', { options: { url, sessionId: 'update-1', resumeAt: 0, title: 'Folge 1' } });"
                        "return true;", url=hoster.url("/hoster/clip.html"))
            label = wait_for(lambda: next((v for v in shell.ok("views") if v.startswith("player-")), None), timeout=30)
            # The page is loaded; whether its clip starts is the player's business, its report stands here.
            shell.wait_until("return !!document.getElementById('clip') && !!window.__tovelIpc", label=label, timeout=30)
            # What the player page's bridge reports of a playing video.
            shell.eval("return window.__tovelIpc.invoke('player_telemetry', { event: { sessionId: window.__TOVEL_CONFIG__.sessionId,"
                       " type: 'progress', position: 1, duration: 4, playing: true } }).then(() => true);", label)
            c.check("a player plays while the file comes",
                    bool(shell.wait_until("return window.__pe.some((e) => e.playing === true)", timeout=20)))
            host.gate.set()
            ready = shell.wait_until("const card = document.querySelector('.update-card');"
                                     "return card && [...card.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Jetzt installieren')"
                                     " && card.querySelector('.auth-error')?.textContent", timeout=60)
            c.check("at its end the card is ready and asks to pause first",
                    ready == "Wiedergabe zuerst pausieren. Das Update bleibt verfügbar.", str(ready))
            c.check("…and no installer has run", not os.path.exists(record))
            shell.eval("return window.__tovelIpc.invoke('player_telemetry', { event: { sessionId: window.__TOVEL_CONFIG__.sessionId,"
                       " type: 'control', action: 'close' } }).then(() => true);", label)
            c.check("the player closes", wait_for(lambda: main_title(shell) == "Tovel", timeout=20), main_title(shell))
        finally:
            hoster.close()
        snapshot(shell, "update-ready-dark")
        pid = shell.proc.pid
        click(shell, "Jetzt installieren", "document.querySelector('.update-card')")
        deadline = time.time() + 60
        while time.time() < deadline and not os.path.exists(record):
            time.sleep(0.05)
        ran = open(record).read() if os.path.exists(record) else ""
        c.check("the installer starts with basicUi and the waited pid", ran.strip() == f"args --mode=basicUi --wait-pid={pid}", ran)
        try:
            code = shell.proc.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        c.check("the application ends", code is not None, str(code))
        c.check("installed without downloading again: the file was requested twice in all (the flipped and the good one)",
                host.requests.count(SETUP_PATH) == 2, str(host.requests))
    finally:
        if shell.proc.poll() is None:
            shell.quit()
        host.close()
    c.finish()


if __name__ == "__main__":
    main()
