"""Release calendar, inbox and the party relay in the real application
(tovel-test-shell, WebKitGTK) against the fixture account server: WebKitGTK's
ICU knows Europe/Berlin, the calendar of a fixture week (its label, "Uhrzeit
offen", the dub filter), 250 inbox items marked read in 100, 100 and 50, the
party WebSocket from the tovel:// page (create, a hostile frame ending in
"Invalid party response"), and a 401 ending the sign-in ("Nur mit
Tovel-Konto"). Screenshots of calendar and inbox in both appearances.
Run as: e2e/shell/run.sh ../news/test_desktop_news.py  (TOVEL_BUILD_DIR)"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from driver import BUILD, Checks, TestShell, load_test_bundle, wait_main_page  # noqa: E402
from fixture_account import AccountServer, start_keyring  # noqa: E402

SCREENS = os.path.join(BUILD, "screens")


def entry(title, **over):
    item = {"anime": {"id": "aniworld:" + title.lower(), "title": title, "cover": "", "refs": {"aniworld": title.lower()}},
            "id": title, "season": 1, "episode": 1, "date": "2026-12-16", "time": "18:30", "time_approximate": False,
            "kind": "dub", "audio": "de", "language": "de-dub"}
    item.update(over)
    return item


WEEK = {"week": "2026-W51", "available_weeks": ["2026-W51"], "fetched_at": 1765875600,
        "items": [entry("Glockenwald", date="2026-12-14", time="17:00"), entry("Sternenpfad", time=None),
                  entry("Mondbrücke", audio="en", language="en-dub", date="2026-12-19")]}


def click_text(shell, selector, text):
    return shell.value("const el = [...document.querySelectorAll(sel)].find((b) => b.textContent.trim() === text);"
                       " if (!el) return false; el.click(); return true;", sel=selector, text=text)


def type_text(shell, selector, text):
    return shell.value("""
      const input = document.querySelector(selector);
      if (!input) return false;
      input.focus();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;""", selector=selector, text=text)


def both(shell, name):
    os.makedirs(SCREENS, exist_ok=True)
    for appearance in ("dark", "light"):
        shell.value("document.documentElement.setAttribute('data-appearance', a); return true;", a=appearance)
        shell.wait_until("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
        shell.request("snapshot", label="main", path=os.path.join(SCREENS, f"{name}-desktop-{appearance}.png"))
    shell.value("document.documentElement.setAttribute('data-appearance', 'dark'); return true;")


def main():
    c = Checks()
    start_keyring()
    server = AccountServer()
    server.call("POST", "/__fixture/seed", {"users": [{"id": "u-host", "username": "lina", "password": "glocke"}],
                                            "calendar": {"current": "2026-W51", "weeks": {"2026-W51": WEEK}},
                                            "notifications": {"count": 250}})
    shell = TestShell(env=dict(os.environ, GIO_USE_NETWORK_MONITOR="base"))
    try:
        wait_main_page(shell)
        berlin = shell.value(
            "const parts = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Berlin', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', hourCycle: 'h23' })"
            ".formatToParts(new Date(Date.UTC(2026, 11, 20, 23, 30)));"
            "const by = Object.fromEntries(parts.map((p) => [p.type, p.value]));"
            "return [by.year, by.month, by.day, by.hour].join(' ')")
        c.check("WebKitGTK's ICU knows Europe/Berlin (Sunday 23:30 UTC is Monday 00:30 there)", berlin == "2026 12 21 00", str(berlin))
        shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: null, serverUrl: url })); "
                    "window.__beforeReload = true; location.reload(); return true;", url=server.url)
        shell.wait_until("return !window.__beforeReload && document.readyState === 'complete' && "
                         "[...document.querySelectorAll('button')].some((b) => b.textContent === 'Als Gast weiter')", timeout=30)
        click_text(shell, "button", "Anmelden")
        shell.wait_until("return !!document.querySelector('form input[name=username]')")
        type_text(shell, "form input[name=username]", "lina")
        type_text(shell, "form input[name=password]", "glocke")
        shell.value("document.querySelector('form button[type=submit]').click(); return true;")
        shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
        # The bundle's own account store reads the stored sign-in and the keyring.
        load_test_bundle(shell)
        shell.wait_until("return window.__tovelTest.account.getCredentials() !== null", timeout=20)
        c.check("signed in", True)

        shell.value("document.querySelector('[aria-label=\"Neue Folgen\"]').click(); return true;")
        shell.wait_until("return document.querySelectorAll('.rc-card').length > 0", timeout=30)
        shown = shell.value("return { label: document.querySelector('.rc-weeklabel').textContent,"
                            " titles: [...document.querySelectorAll('.rc-card-title')].map((t) => t.textContent),"
                            " times: [...document.querySelectorAll('.rc-time')].map((t) => t.textContent) }")
        c.check("the fixture week's label", shown["label"] == "KW 51 · 14.12.–20.12.2026", str(shown))
        c.check("German dubs only", shown["titles"] == ["Glockenwald", "Sternenpfad"], str(shown))
        c.check("an open time", "Uhrzeit offen" in shown["times"], str(shown))
        both(shell, "calendar-week")
        click_text(shell, ".rc-seg-btn", "Englisch (Dub)")
        c.check("the dub filter switches to English", shell.wait_until(
            "return [...document.querySelectorAll('.rc-card-title')].map((t) => t.textContent).join() === 'Mondbrücke'", timeout=20))

        click_text(shell, ".subnav button, .subnav a", "Benachrichtigungen")
        shell.wait_until("return [...document.querySelectorAll('.dni-btn')].some((b) => b.textContent === 'Alle gelesen (250)')", timeout=30)
        both(shell, "inbox")
        click_text(shell, ".dni-btn", "Alle gelesen (250)")
        shell.wait_until("return ![...document.querySelectorAll('.dni-btn')].some((b) => b.textContent.startsWith('Alle gelesen'))", timeout=30)
        reads = [e["body"]["ids"] for e in server.call("GET", "/__fixture/log") if e["path"] == "/api/notifications/read" and e["method"] == "POST"]
        c.check("the inbox marks 100, 100 and 50", [len(ids) for ids in reads] == [100, 100, 50], str([len(i) for i in reads]))

        # The party relay from the tovel:// page: plain ws on loopback.
        code = shell.value("return window.__tovelTest.party.createParty().then((room) => room.code)")
        c.check("a party over ws:// from the application's page", isinstance(code, str) and len(code) == 4, str(code))
        device = shell.value("return window.__tovelTest.party.partyDeviceId")
        server.call("POST", "/api/parties/__raw", {"device": device, "kind": "binary"})
        c.check("a binary frame ends the connection", shell.wait_until(
            "return window.__tovelTest.party.getParty().error === 'Invalid party response'", timeout=10))

        # A 401 ends the sign-in.
        click_text(shell, ".subnav button, .subnav a", "Kalender")
        shell.wait_until("return document.querySelectorAll('.rc-card').length > 0", timeout=30)
        server.call("POST", "/__fixture/script", {"path": "/api/calendar", "status": 401, "json": {"error": "unauthorized"}})
        # The remounted calendar starts on German again; English asks the server.
        click_text(shell, ".rc-seg-btn", "Englisch (Dub)")
        c.check("a 401 shows 'Nur mit Tovel-Konto'", shell.wait_until(
            "return [...document.querySelectorAll('.rc-empty b')].some((b) => b.textContent === 'Nur mit Tovel-Konto')", timeout=20))
    finally:
        shell.quit()
        server.close()
    c.finish()


main()
