"""Shared steps of the application root's desktop tests: the fixture account
server as a child process, the keyring on the test's bus, relay offers, and
driving the main view the way its controls are used."""
import hashlib
import json
import os
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "player"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from driver import BUILD, Checks, Fixture, TestShell, wait_main_page  # noqa: E402,F401
from player_support import make_clip, wait_for  # noqa: E402,F401
from fixture_account import AccountServer, start_keyring  # noqa: E402,F401

SCREENS = os.path.join(BUILD, "screens")


def relay(server):
    """A relay player address of the fixture (ids in the log tell the relays apart)."""
    return f"{server.url}/api/web-player/{os.urandom(16).hex()}/{os.urandom(12).hex()}?ticket={'T' * 40}{os.urandom(2).hex()[:3]}"


def offer(url):
    return {"provider": "relay", "hoster": "Tovel Relay", "player_url": url, "language": "de-dub", "embed_verified": True}


def playback(episode, urls):
    return {"status": "available", "audio": "de", "season": 1, "episode": episode, "streams": [offer(u) for u in urls],
            "errors": [], "message": "", "playback_verified": True}


CLIP_PAGE = """<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Hoster</title></head><body>
<video id="clip" src="/hoster/clip.mp4" muted playsinline loop></video>
<script>document.getElementById('clip').play().then(() => { window.__clip = 'playing'; }, (e) => { window.__clip = e.name; });</script>
</body></html>"""


def clip_hoster(folder):
    """A plain hoster page on loopback http that plays a video-only clip made now (not a relay)."""
    clip = make_clip(os.path.join(folder, "clip.mp4"), seconds=4, sound=False)
    return Fixture({"/hoster/clip.html": (200, {"Content-Type": "text/html; charset=utf-8"}, CLIP_PAGE),
                    "/hoster/clip.mp4": (200, {"Content-Type": "video/mp4"}, clip)})


def relay_id(url):
    return urllib.parse.urlparse(url).path.split("/")[3]


def main_title(shell):
    return next((w["title"] for w in shell.ok("windows") if w["label"] == "main"), None)


def screenshot(shell, name, label="main"):
    os.makedirs(SCREENS, exist_ok=True)
    msg = shell.request("snapshot", label=label, path=os.path.join(SCREENS, name + ".png"))
    return msg.get("ok", False)


def click(shell, selector_js):
    """Clicks the element the expression finds in the main view (the events React listens to)."""
    return shell.value(f"const el = {selector_js}; if (!el) return false; el.click(); return true;")


def type_text(shell, selector, text):
    return shell.value("""
      const input = document.querySelector(selector);
      if (!input) return false;
      input.focus();
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;""", selector=selector, text=text)


def report(shell, label, kind, **fields):
    return shell.value("return await window.__fixtureReport(kind, JSON.parse(fields))", label=label, kind=kind,
                       fields=json.dumps(fields))


def bank_file(server, user_id):
    key = "account:" + urllib.parse.quote(server.url, safe="") + ":" + urllib.parse.quote(user_id, safe="")
    name = hashlib.sha256(key.encode()).hexdigest() + ".json"
    return os.path.join(os.environ["XDG_DATA_HOME"], "dev.tovel.player", "profile-banks", name)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def deletes(server):
    return [e for e in server.log() if e["method"] == "DELETE" and e["path"].startswith("/api/web-playback/")]


def page_loads(server):
    return [e for e in server.log() if e["method"] == "GET" and e["path"].startswith("/api/web-player/")]


def sign_in(shell, server, username, password):
    """Stores the server address in the account record, reloads, signs in through the first-start screen."""
    shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: null, serverUrl: url })); "
                "window.__beforeReload = true; location.reload(); return true;", url=server.url)
    shell.wait_until("return !window.__beforeReload && document.readyState === 'complete' && "
                     "[...document.querySelectorAll('button')].some((b) => b.textContent === 'Als Gast weiter')", timeout=30)
    click(shell, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Anmelden')")
    shell.wait_until("return !!document.querySelector('form input[name=username]')")
    type_text(shell, "form input[name=username]", username)
    type_text(shell, "form input[name=password]", password)
    click(shell, "document.querySelector('form button[type=submit]')")
    shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
