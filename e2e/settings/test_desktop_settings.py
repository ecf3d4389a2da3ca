"""Sign-in, the settings page and the AniList link in the real application
(tovel-test-shell, WebKitGTK) with the fixture account server, a Secret
Service of the test's own (gnome-keyring-daemon, unlocked with a test
password) and a fake default browser, as a new user would:
onboarding → "Anmelden" → typed fields ("ab" refused without a request, a 401
with the password kept, success); the keyring item of the sign-in, the token in
no file under HOME and in no output; a restarted app still signed in with the
same bearer; the account panel; the AniList pages reaching the fake browser
with exactly the allowed address, a foreign redirect opening nothing; signing
out removes the keyring item. Screenshots under build/screens/settings-app-*.
Run as: e2e/shell/run.sh ../settings/test_desktop_settings.py  (TOVEL_BUILD_DIR)"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from app_support import BUILD, AccountServer, Checks, TestShell, click, start_keyring, type_text, wait_main_page  # noqa: E402

SCREENS = os.path.join(BUILD, "screens")
SCHEMA = "dev.tovel.player.AccountToken"


def keyring_items():
    """Object paths of the keyring items of the sign-in schema."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                          "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
                          "{'xdg:schema': '%s'}" % SCHEMA], capture_output=True, text=True).stdout
    return [part for part in out.replace("(", " ").replace(")", " ").replace(",", " ").replace("[", " ").replace("]", " ").split()
            if part.startswith("'/org/freedesktop/secrets/collection/")]


def fake_browser():
    """A fake browser as the only https handler GIO can find; it records every address it gets."""
    root = os.environ["HOME"]
    record = os.path.join(root, "opened.txt")
    script = os.path.join(root, "fake-browser.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
    os.chmod(script, 0o700)
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "tovel-fake-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Fake Browser\nExec={script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=tovel-fake-browser.desktop\n")
    return record


def opened(record):
    try:
        with open(record) as f:
            return f.read().splitlines()
    except OSError:
        return []


def snapshot(shell, name):
    os.makedirs(SCREENS, exist_ok=True)
    return shell.request("snapshot", label="main", path=os.path.join(SCREENS, f"settings-app-{name}.png")).get("ok", False)


def appearance(shell, value):
    """Switches the look for a screenshot, with transitions off so the picture shows the end state."""
    shell.value("""if (!document.getElementById('no-transitions')) {
        const style = document.createElement('style');
        style.id = 'no-transitions';
        style.textContent = '*, *::before, *::after { transition: none !important; animation: none !important; }';
        document.head.append(style);
      }
      document.documentElement.setAttribute('data-appearance', value); return true;""", value=value)


def button(text, scope="document"):
    return f"[...{scope}.querySelectorAll('button')].find((b) => b.textContent.trim() === {json.dumps(text)})"


def wait_for(probe, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    return probe()


def token_in_files(root, token):
    for folder, _dirs, files in os.walk(root):
        for name in files:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    if token.encode() in f.read():
                        return os.path.join(folder, name)
            except OSError:
                pass
    return None


def open_settings(shell):
    click(shell, "[...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes('Einstellungen'))")
    shell.wait_until("return !!document.querySelector('.settings-shell')", timeout=30)


def open_section(shell, section):
    click(shell, f"document.querySelector('[data-settings-entry={section}]')")
    shell.wait_until(f"return !!document.querySelector('[data-group={section}]:not([hidden])')")


def main():
    c = Checks()
    start_keyring()
    record = fake_browser()
    server = AccountServer()
    server.call("POST", "/__fixture/seed", {"users": [{"id": "u-9", "username": "lina", "password": "glocke"}]})
    # GLib's default network monitor says offline without a default route, and
    # WebKitGTK takes navigator.onLine from it: pinned for the test only.
    env = dict(os.environ, GIO_USE_NETWORK_MONITOR="base", XDG_CURRENT_DESKTOP="")
    shell = TestShell(env=env)
    outputs = []
    try:
        wait_main_page(shell)
        shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: null, serverUrl: url })); "
                    "window.__beforeReload = true; location.reload(); return true;", url=server.url)
        shell.wait_until("return !window.__beforeReload && !!" + button("Als Gast weiter"), timeout=30)
        for look in ("dark", "light"):
            appearance(shell, look)
            snapshot(shell, f"onboarding-{look}")
        appearance(shell, "dark")
        click(shell, button("Anmelden"))
        shell.wait_until("return !!document.querySelector('form input[name=username]')")
        type_text(shell, "form input[name=username]", "ab")
        type_text(shell, "form input[name=password]", "x")
        click(shell, "document.querySelector('form button[type=submit]')")
        refused = shell.wait_until("return document.querySelector('.auth-error')?.textContent")
        c.check("'ab' is refused with its text", refused == "Benutzername: 3–32 Zeichen, nur Buchstaben, Ziffern sowie _ . -", refused)
        logins = lambda: [e for e in server.log() if e["path"] == "/api/auth/login"]  # noqa: E731
        c.check("…without a request", logins() == [])
        type_text(shell, "form input[name=username]", "lina")
        type_text(shell, "form input[name=password]", "falsch")
        click(shell, "document.querySelector('form button[type=submit]')")
        wrong = shell.wait_until("const t = document.querySelector('.auth-error')?.textContent; return t !== "
                                 + json.dumps(refused) + " && t")
        c.check("a 401 shows its text", wrong == "Benutzername oder Passwort stimmt nicht.", wrong)
        c.check("…with the password kept", shell.value("return document.querySelector('form input[name=password]').value") == "falsch")
        for look in ("dark", "light"):
            appearance(shell, look)
            snapshot(shell, f"signin-{look}")
        appearance(shell, "dark")
        type_text(shell, "form input[name=password]", "glocke")
        click(shell, "document.querySelector('form button[type=submit]')")
        shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
        c.check("success shows the main interface", True)
        items = wait_for(keyring_items)
        c.check("the keyring holds one item of the sign-in schema", len(items) == 1, str(items))

        # The settings page with the account panel.
        open_settings(shell)
        open_section(shell, "profile")
        shell.wait_until("return !!document.querySelector('.am-facts')", timeout=30)
        session_token = next((e["headers"].get("authorization", "")[7:] for e in reversed(server.log())
                              if e["path"] == "/api/auth/account"), "")
        c.check("the account panel asks with the sign-in's bearer", len(session_token) >= 32, session_token)
        for look in ("dark", "light"):
            appearance(shell, look)
            snapshot(shell, f"profile-{look}")
        appearance(shell, "dark")
        click(shell, button("Andere Geräte abmelden"))
        type_text(shell, ".am-form input[name='current-password']", "falsch")
        click(shell, "document.querySelector('.am-form button[type=submit]')")
        wrong_pw = shell.wait_until("return document.querySelector('.am-field-error')?.textContent")
        c.check("the account panel names a wrong password", wrong_pw == "Das aktuelle Passwort stimmt nicht.", wrong_pw)
        server.script({"path": "/api/auth/logout-others", "status": 429, "headers": {"Retry-After": "9"}, "json": {}})
        type_text(shell, ".am-form input[name='current-password']", "glocke")
        click(shell, "document.querySelector('.am-form button[type=submit]')")
        limit = shell.wait_until("return document.querySelector('.am-alert')?.textContent")
        c.check("the Retry-After countdown (the exposed header, the online flag of GLib's base monitor)",
                limit.startswith("Zu viele Versuche. Bitte in ") and limit.endswith(" s erneut versuchen."), limit)
        click(shell, button("Abbrechen"))

        # AniList: the developer page and OAuth reach the fake browser with exactly the allowed address.
        open_section(shell, "connections")
        shell.wait_until("return !!" + button("AniList-Entwicklerseite öffnen"), timeout=30)
        snapshot(shell, "connections-dark")
        click(shell, button("AniList-Entwicklerseite öffnen"))
        c.check("the developer page reaches the browser", wait_for(lambda: opened(record) == ["https://anilist.co/settings/developer"]),
                str(opened(record)))
        type_text(shell, "input[name=anilist-client-id]", "4242")
        type_text(shell, "input[name=anilist-client-secret]", "s3cret-s3cret-s3cret")
        click(shell, button("Client speichern"))
        shell.wait_until("return !!" + button("Mit AniList verbinden"), timeout=30)
        click(shell, button("Mit AniList verbinden"))
        pages = wait_for(lambda: len(opened(record)) == 2 and opened(record))
        c.check("OAuth opens the authorize address with the default server's callback",
                bool(pages) and pages[1].startswith("https://anilist.co/api/v2/oauth/authorize?")
                and "redirect_uri=https%3A%2F%2Faccount.tovel.dev%2Fintegrations%2Fanilist%2Fcallback" in pages[1], str(pages))
        server.call("POST", "/__fixture/seed", {"anilistOAuthUrl": "https://anilist.co/api/v2/oauth/authorize?client_id=4242"
                    "&response_type=code&redirect_uri=https%3A%2F%2Fevil.example%2Fcb&state=abcdefghijklmnopq"})
        click(shell, button("Status prüfen"))
        shell.wait_until("return !!" + button("Mit AniList verbinden") + " && !" + button("Mit AniList verbinden") + ".disabled")
        click(shell, button("Mit AniList verbinden"))
        alert = shell.wait_until("return [...document.querySelectorAll('.al-alert')].map((a) => a.textContent).join('|')")
        c.check("a foreign redirect_uri is refused", "AniList-Adresse nicht freigegeben." in alert, alert)
        time.sleep(0.5)  # a browser start would have been recorded by now
        c.check("…and opens nothing", len(opened(record)) == 2, str(opened(record)))
        open_section(shell, "updates")
        snapshot(shell, "updates-dark")

        # Restart: still signed in, the same bearer.
        shell.quit()
        outputs.extend(shell.console)
        before = len(server.log())
        shell = TestShell(env=env)
        wait_main_page(shell)
        shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
        c.check("a restarted app is still signed in", True)
        open_settings(shell)
        open_section(shell, "profile")
        shell.wait_until("return !!document.querySelector('.am-facts')", timeout=30)
        account = [e for e in server.log()[before:] if e["path"] == "/api/auth/account"]
        c.check("its next account request carries the same bearer",
                bool(account) and account[-1]["headers"].get("authorization") == f"Bearer {session_token}")

        # Signing out removes the keyring item.
        click(shell, button("Abmelden"))
        shell.wait_until("return !!" + button("Als Gast weiter"), timeout=30)
        c.check("signing out removes the keyring item", wait_for(lambda: keyring_items() == []), str(keyring_items()))
        outputs.extend(shell.console)
        found = token_in_files(os.environ["HOME"], session_token) or token_in_files(os.environ["XDG_DATA_HOME"], session_token) \
            or token_in_files(os.environ["XDG_CACHE_HOME"], session_token) or token_in_files(os.environ["XDG_CONFIG_HOME"], session_token)
        c.check("the token is in no file under HOME and the XDG folders (web storage included)", found is None, str(found))
        c.check("the token is in no output", not any(session_token in line for line in outputs))
    finally:
        shell.quit()
        server.close()
    c.finish()


if __name__ == "__main__":
    main()
