"""The account token and the key-value cache in the real application
(tovel-test-shell, WebKitGTK) with the system keyring (gnome-keyring on this
test's own session bus) and the fixture account server, across restarts.
Run as: e2e/shell/run.sh ../web-data/desktop_test.py  (TOVEL_BUILD_DIR, TOVEL_TEST_BUNDLE)"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from driver import BUILD, Checks, TestShell, load_test_bundle, screenshot, wait_main_page  # noqa: E402
from fixture_account import AccountServer, start_keyring  # noqa: E402

TOKEN = "k" * 48


def diagnostics_with(token):
    return lambda entry: (entry["method"] == "POST" and entry["path"] == "/api/diagnostics"
                          and entry["headers"].get("authorization") == f"Bearer {token}")


def token_read(server, user):
    args = json.dumps({"server": server, "user": user})
    return subprocess.run([os.path.join(BUILD, "tovel-invoke"), "main", "token_read", args],
                          capture_output=True, text=True).stdout.strip()


def found_in_clear(secret):
    """Files under the XDG folders and HOME (web view storage included) that hold the secret."""
    hits = []
    for folder in {os.environ[name] for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME")}:
        for base, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(base, name)
                try:
                    with open(path, "rb") as handle:
                        if secret.encode() in handle.read():
                            hits.append(path)
                except OSError:
                    pass
    return hits


def load_bundle(shell):
    load_test_bundle(shell)
    shell.wait_until("return window.__tovelTest.account.getAccountSnapshot().ready")


c = Checks()
start_keyring()
server = AccountServer()
server.call("POST", "/__fixture/seed", {"users": [{"id": "u-7", "username": "mika", "password": "geheim", "token": TOKEN},
                                                  {"id": "u-9", "username": "nora", "password": "pw"}]})
old_record = {"mode": "account", "user": {"id": "u-7", "username": "mika"}, "serverUrl": server.url,
              "expires_at": int(time.time() * 1000) + 86_400_000, "token": TOKEN}
try:
    # Run 1: an earlier version left a record carrying the token.
    shell = TestShell()
    wait_main_page(shell)
    shell.ok("eval", script="localStorage.setItem('tovel-account-v1', record); return true;",
             args={"record": json.dumps(old_record)})
    shell.quit()

    # Run 2: the boot moves the token into the keyring and rewrites the record without it.
    shell = TestShell()
    wait_main_page(shell)
    record = shell.wait_until("const r = localStorage.getItem('tovel-account-v1'); return r && !r.includes('\"token\"') && r;")
    c.check("the record is rewritten without the token", TOKEN not in record and json.loads(record)["mode"] == "account",
            record)
    c.check("the keyring holds the token for (server, user id)", token_read(server.url, "u-7") == json.dumps(TOKEN),
            token_read(server.url, "u-7"))
    shell.quit()
    hits = found_in_clear(TOKEN)
    c.check("the token is nowhere in the clear under the XDG folders or the web view's storage", not hits, str(hits))

    # Run 3: the token read from the keyring is the bearer of the diagnostics start event.
    server.call("POST", "/__fixture/reset")
    server.call("POST", "/__fixture/seed", {"users": [{"id": "u-7", "username": "mika", "password": "geheim",
                                                       "token": TOKEN}, {"id": "u-9", "username": "nora", "password": "pw"}]})
    shell = TestShell()
    wait_main_page(shell)
    started = server.wait_for(diagnostics_with(TOKEN), "a start event with the keyring's token")
    c.check("the start event comes from the application's origin",
            started[0]["headers"].get("origin") == "tovel://localhost", str(started[0]["headers"]))
    preflights = [entry for entry in server.log() if entry["method"] == "OPTIONS" and entry["path"] == "/api/diagnostics"]
    c.check("WebKitGTK preflights the authorisation header",
            preflights and "authorization" in preflights[0]["headers"].get("access-control-request-headers", ""),
            str(preflights))
    screenshot("web_data_webkit.png")

    # Through the test bundle: a sign-in and a cached value, then a restart.
    load_bundle(shell)
    signed_in = shell.value("""const { account, cache } = window.__tovelTest;
        await account.signIn('Nora', 'pw');
        await cache.cachePut('details:desktop-test', { title: 'Sternenfänger', seasons: [1, 2] });
        await cache.cachePut('page:desktop-test', 'nur in der Datenbank');
        return { snapshot: account.getAccountSnapshot(), credentials: account.getCredentials() };""")
    nora_token = signed_in["credentials"]["token"]
    c.check("the bundle signs in against the fixture",
            signed_in["snapshot"]["user"] == {"id": "u-9", "username": "nora"} and signed_in["snapshot"]["error"] == "",
            str(signed_in))
    shell.quit()
    c.check("the new token is in the keyring", token_read(server.url, "u-9") == json.dumps(nora_token))

    # Run 4: the sign-in and the cached values are still there.
    shell = TestShell()
    wait_main_page(shell)
    load_bundle(shell)
    after = shell.value("""const { account, cache } = window.__tovelTest;
        return { credentials: account.getCredentials(), user: account.getAccountSnapshot().user,
                 details: await cache.cacheGet('details:desktop-test'), page: await cache.cacheGet('page:desktop-test') };""")
    c.check("the sign-in survives the restart through the keyring",
            after["credentials"] == {"serverUrl": server.url, "token": nora_token} and after["user"]["id"] == "u-9", str(after))
    c.check("IndexedDB at tovel://localhost keeps cached values across the restart",
            after["details"] == {"title": "Sternenfänger", "seasons": [1, 2]} and after["page"] == "nur in der Datenbank",
            str(after))
    server.wait_for(diagnostics_with(nora_token), "a start event with the new token")
    c.check("the new session's start event carries its token", True)
    shell.quit()
    hits = found_in_clear(nora_token)
    c.check("the new token is nowhere in the clear either", not hits, str(hits))
finally:
    server.close()
c.finish()
