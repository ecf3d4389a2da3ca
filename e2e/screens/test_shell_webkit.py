"""The navigation shell in the real application (WebKitGTK): texts, tokens, the
two reachable layouts, every page by real mouse clicks and real key presses
(xdotool), reduced motion from GTK's setting, and snapshots of the shell and
the gallery in both appearances. Runs inside a network namespace (run_desktop.sh)."""
import functools
import http.server
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
from driver import BUILD, DEFAULT_SERVER_HOST, GUEST_FEED_HOST, Checks, TestShell, wait_main_page  # noqa: E402

SCREENS = os.path.join(BUILD, "screens")
PAGES = [("Startseite", "home"), ("Entdecken", "discover"), ("Neue Folgen", "calendar"),
         ("Meine Liste", "library"), ("Einstellungen", "settings")]
GUEST = '{"mode":"guest","user":null,"serverUrl":"","expires_at":0}'
# A guest's pages ask AniList for the home feed and send diagnostics to the default server (both refused).
GUEST_HOSTS = {GUEST_FEED_HOST, DEFAULT_SERVER_HOST}
c = Checks()
os.makedirs(SCREENS, exist_ok=True)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20, check=True).stdout.strip()


def main_window():
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tovel"], capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError("no visible Tovel window")


def frame(shell):
    return shell.value("const s = document.querySelector('.app-shell'); return s && [s.dataset.page, s.className, "
                       "document.querySelector('.topbar-title').textContent];")


def start_as_guest(shell):
    wait_main_page(shell)
    # The mark tells the reloaded document from the one before it.
    shell.eval(f"localStorage.setItem('tovel-account-v1', {GUEST!r}); window.__beforeReload = true; location.reload(); return true;")
    shell.wait_until("return !window.__beforeReload && document.readyState === 'complete' && !!document.querySelector('.online-pill')", timeout=30)


def set_layout(shell, width, height):
    shell.ok("set_size", width=width, height=height)
    shell.wait_until(f"return innerWidth === {width} && innerHeight === {height}", timeout=15)


class Gallery:
    """Serves build/gallery on loopback for a second view."""

    def __init__(self):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=os.path.join(BUILD, "gallery"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"


shell = TestShell(outside=GUEST_HOSTS)
try:
    start_as_guest(shell)
    c.check("WebKitGTK reports online with the base network monitor", shell.value("return navigator.onLine") is True)
    texts = shell.value("""return {
      nav: [...document.querySelectorAll('.side-nav .nav-item')].map(b => b.getAttribute('aria-label') + '/' + b.querySelector('.nav-short').textContent),
      pill: document.querySelector('.online-pill').getAttribute('aria-label') + '/' + document.querySelector('.online-pill').textContent,
      card: document.querySelector('.connection-card').title,
      search: document.querySelector('.global-search input').getAttribute('aria-label'),
      sections: [...document.querySelectorAll('.ms-option')].map(b => b.textContent + ':' + b.tabIndex),
      font: getComputedStyle(document.body).fontFamily.split(',')[0],
    }""")
    c.check("sidebar texts", texts["nav"] == ["Startseite/Start", "Entdecken/Entdecken", "Neue Folgen/Neu", "Meine Liste/Liste", "Einstellungen/Mehr"], str(texts))
    c.check("guest texts", texts["pill"] == "Gastmodus/Gast" and texts["card"] == "Gastmodus – alles bleibt auf diesem Gerät", str(texts))
    c.check("search and switcher", texts["search"] == "Titel suchen – Anime, Serien und Filme" and texts["sections"] == ["Anime:0", "Serien:-1", "Filme:-1"], str(texts))
    c.check("Inter heads the font stack", texts["font"] == "Inter", texts["font"])

    probe = """const root = document.documentElement;
      root.setAttribute('data-appearance', appearance); root.setAttribute('data-accent', accent);
      const host = document.createElement('div');
      host.innerHTML = '<i data-probe></i><div class="player-overlay"><i data-probe></i></div>';
      document.body.append(host);
      const out = [...host.querySelectorAll('[data-probe]')].map(p => { p.style.color = 'var(--accent)'; return getComputedStyle(p).color; });
      const p0 = host.querySelector('[data-probe]'); p0.style.color = 'var(--bg)'; out.push(getComputedStyle(p0).color);
      host.remove(); root.setAttribute('data-appearance', 'dark'); root.setAttribute('data-accent', 'mono'); return out;"""
    c.check("tokens: light amber in page and overlay", shell.value(probe, appearance="light", accent="amber") ==
            ["rgb(143, 83, 0)", "rgb(240, 180, 74)", "rgb(243, 243, 244)"])
    c.check("tokens: dark mono", shell.value(probe, appearance="dark", accent="mono") ==
            ["rgb(242, 242, 243)", "rgb(242, 242, 243)", "rgb(14, 15, 16)"])

    for width, height, sidebar, topbar in [(1440, 950, "232px", "68px"), (1100, 800, "84px", "68px")]:
        set_layout(shell, width, height)
        got = shell.value("return [getComputedStyle(document.querySelector('.sidebar')).width, "
                          "getComputedStyle(document.documentElement).getPropertyValue('--topbar').trim(), "
                          "getComputedStyle(document.querySelector('.mobile-nav')).display]")
        c.check(f"layout {width}x{height}", got == [sidebar, topbar, "none"], str(got))

    # Real input: the window needs the input focus first under a bare X server.
    set_layout(shell, 1440, 950)
    window = main_window()
    xdotool("windowfocus", "--sync", window)
    shell.eval("window.__moves = []; addEventListener('mousemove', e => __moves.push([e.clientX, e.clientY])); return true;")
    xdotool("mousemove", "--window", window, "200", "200")
    moved = shell.wait_until("return __moves.length && __moves[__moves.length - 1]")
    offset = (200 - moved[0], 200 - moved[1])

    def click(selector):
        box = shell.value("const r = document.querySelector(s).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]", s=selector)
        xdotool("mousemove", "--window", window, str(int(box[0] + offset[0])), str(int(box[1] + offset[1])), "click", "1")

    for label, page in PAGES:
        click(f'.side-nav [aria-label="{label}"]')
        c.check(f"mouse: {label}", shell.wait_until(f"return document.querySelector('.app-shell').dataset.page === '{page}'"))
    for section, suffix in [("Serien", "series"), ("Filme", "movies"), ("Anime", "anime")]:
        click(f'.ms-option--{suffix}')
        c.check(f"mouse: section {section}", shell.wait_until(f"return document.querySelector('.app-shell').classList.contains('ms-shell--{suffix}')"))

    # A key reaches the page later than the driver's next question may: a check of
    # the focus right after a press can see the focus from before it, and one Tab
    # too many then carries the focus past its target (at the end of the page out
    # of the web view). So each press waits until the page has had its keyup,
    # which comes after the keydown and what it did (moving the focus, a click).
    shell.eval("window.__keyups = 0; addEventListener('keyup', () => { window.__keyups += 1; }, true); return true;")

    def press(key):
        before = shell.value("return __keyups")
        xdotool("key", key)
        end = time.time() + 10
        while time.time() < end:
            if shell.value("return __keyups") > before:
                return True
            time.sleep(0.02)
        print(f"the page did not get the key {key}")
        return False

    def tab_to(selector, limit=40):
        for _ in range(limit):
            if shell.value("return !!document.activeElement && document.activeElement.matches(s)", s=selector):
                return True
            if not press("Tab"):
                return False
        return False

    click('.side-nav [aria-label="Startseite"]')
    shell.eval("document.activeElement.blur(); return true;")
    for (label, page), key in zip(PAGES, ["Return", "space", "Return", "space", "Return"]):
        reached = tab_to(f'.side-nav [aria-label="{label}"]') and press(key)
        c.check(f"keyboard: {label}", reached and shell.wait_until(f"return document.querySelector('.app-shell').dataset.page === '{page}'"))
    ring = shell.value("const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth, s.outlineOffset]")
    c.check("keyboard focus shows the ring", ring == ["solid", "3px", "2px"], str(ring))
    # The settings page arrives as a chunk of its own; under load it can land after
    # the keys below, replacing what had the focus.
    shell.wait_until("return !!document.querySelector('.settings-shell')")
    c.check("keyboard: reach the switcher", tab_to(".ms-option.is-active"))
    seen = []
    wanted = ["Serien/series", "Filme/movies", "Serien/series", "Filme/movies", "Anime/anime"]
    for key, expected in zip(["Right", "Right", "Left", "End", "Home"], wanted):
        press(key)
        # The section's class follows the focus in the same drawing; a bounded wait keeps a slow one from counting.
        end = time.time() + 5
        while True:
            now = shell.value("return document.activeElement.textContent + '/' + document.querySelector('.app-shell').className.split('--')[1]")
            if now == expected or time.time() > end:
                break
            time.sleep(0.05)
        seen.append(now)
    c.check("keyboard: switcher arrows", seen == wanted, str(seen))

    def show_and_snap(script, page, layout, appearance):
        """Runs `script` to reach `page`, waits for its fade, and snapshots the view."""
        shell.eval(script + " return true;")
        shell.wait_until(f"return document.querySelector('.app-shell').dataset.page === '{page}'")
        shell.value("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise(r => setTimeout(r, 300)); return true")
        path = os.path.join(SCREENS, f"webkit-shell-{page}-{layout}-{appearance}.png")
        shell.ok("snapshot", path=path)
        c.check(f"snapshot {page} {layout} {appearance}", os.path.getsize(path) > 1000)

    tab = "[...document.querySelectorAll('.library-tab')].find(t => t.textContent === '{}').click();"
    for appearance in ["dark", "light"]:
        shell.eval(f"document.documentElement.setAttribute('data-appearance', '{appearance}'); return true;")
        for layout, width, height in [("wide", 1440, 950), ("rail", 1100, 800)]:
            set_layout(shell, width, height)
            for label, page in PAGES:
                show_and_snap(f"document.querySelector('.side-nav [aria-label=\"{label}\"]').click();", page, layout, appearance)
            show_and_snap("document.querySelector('.side-nav [aria-label=\"Neue Folgen\"]').click();"
                          " for (let i = 0; i < 250 && !document.querySelector('.library-tab'); i++) await new Promise(r => setTimeout(r, 20));"
                          + tab.format("Benachrichtigungen"),
                          "notifications", layout, appearance)
            # Back to the calendar, so "Neue Folgen" opens it again.
            shell.eval(tab.format("Kalender") + " return true;")
            shell.wait_until("return document.querySelector('.app-shell').dataset.page === 'calendar'")

    gallery = Gallery()
    set_layout(shell, 1440, 950)
    shell.ok("open_view", label="gallery", url=gallery.url)
    shell.wait_until("return !!document.querySelector('.gallery-section')", label="gallery", timeout=30)
    for appearance in ["dark", "light"]:
        shell.eval(f"document.documentElement.setAttribute('data-appearance', '{appearance}'); return true;", label="gallery")
        shell.value("await new Promise(r => setTimeout(r, 300)); return true", label="gallery")
        path = os.path.join(SCREENS, f"webkit-gallery-{appearance}.png")
        shell.ok("snapshot", label="gallery", path=path)
        c.check(f"gallery snapshot {appearance}", os.path.getsize(path) > 1000)
    c.check("gallery poster states", shell.value("return [...document.querySelectorAll('.gallery-posters .poster')].map(p => p.dataset.cover)", label="gallery")
            == ["ready", "loading", "error", "error"])
    shell.ok("close_view", label="gallery")
finally:
    shell.quit()

# Reduced motion follows GTK's animation setting.
config = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-4.0")
os.makedirs(config, exist_ok=True)
with open(os.path.join(config, "settings.ini"), "w") as settings:
    settings.write("[Settings]\ngtk-enable-animations=false\n")
shell = TestShell(outside=GUEST_HOSTS)
try:
    start_as_guest(shell)
    motion = shell.value("const i = document.createElement('i'); i.className = 'spin'; document.body.append(i); "
                         "return [matchMedia('(prefers-reduced-motion: reduce)').matches, getComputedStyle(i).animationDuration]")
    # WebKit rounds the cut duration (0.01 ms) when it serialises it.
    c.check("reduced motion from GTK's setting", motion[0] is True and float(motion[1].rstrip("s")) < 0.001, str(motion))
finally:
    shell.quit()
c.finish()
