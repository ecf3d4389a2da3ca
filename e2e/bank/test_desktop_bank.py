"""The bank store in the real application (tovel-test-shell): the first start
writes the guest bank file, and after the web view's storage is removed the
next start adopts that file and its revision continues upward.
Run through e2e/shell/run.sh, which gives it fresh XDG folders."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from driver import BUILD, Checks, TestShell, wait_main_page  # noqa: E402

DATA = os.environ["XDG_DATA_HOME"]
APP_DATA = os.path.join(DATA, "dev.tovel.player")
BANK_FILE = os.path.join(APP_DATA, "profile-banks", hashlib.sha256(b"guest").hexdigest() + ".json")
WEBVIEW_DATA = os.path.join(APP_DATA, "webview")
SCREENS = os.path.join(BUILD, "screens")
DEFAULTS = {"audio": "auto", "autoplay": True, "skipIntro": False, "universalSearch": True, "surpriseRejected": [],
            "appearance": "dark", "accent": "mono", "diagnostics": True, "performance": "auto"}

LOCAL_BANK = "return JSON.parse(localStorage.getItem('tovel-bank-v2:guest') || 'null');"


def read_file():
    try:
        with open(BANK_FILE, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def wait_for_file(predicate, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        data = read_file()
        if data is not None and predicate(json.loads(data)):
            return json.loads(data)
        time.sleep(0.1)
    raise AssertionError(f"bank file not as expected: {read_file()!r}")


def screenshot(name):
    os.makedirs(SCREENS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(SCREENS, name)], check=False)


c = Checks()

shell = TestShell()
try:
    wait_main_page(shell)
    local = shell.wait_until(f"const b = (() => {{ {LOCAL_BANK} }})(); return b && b.local_revision >= 1 && b;")
    first = wait_for_file(lambda bank: bank.get("device_id") == local["device_id"])
    raw = read_file().decode("utf-8")
    compact = json.dumps(json.loads(raw), separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    c.check("the first start writes the guest bank, compact with sorted members", raw == compact, raw[:300])
    c.check("the file is named by the SHA-256 of the profile key and holds that profile",
            first["profile_key"] == "guest" and len(first["device_id"]) == 36, raw[:300])
    c.check("it holds the nine default settings and neither server address nor token",
            first["settings"] == DEFAULTS and "serverUrl" not in raw and "token" not in raw, str(first["settings"]))
    c.check("the first start's revision is 1", first["local_revision"] == 1, str(first.get("local_revision")))
    c.check("the document follows the bank's appearance",
            shell.value("return document.documentElement.dataset.appearance;") == "dark")
    screenshot("bank-first-start.png")
finally:
    c.check("the first run ends cleanly", shell.quit() == 0)

# The web view's storage (local storage and IndexedDB) is gone; the native file stays.
shutil.rmtree(WEBVIEW_DATA, ignore_errors=True)
stored = json.loads(read_file())

shell = TestShell()
try:
    wait_main_page(shell)
    adopted = shell.wait_until(f"const b = (() => {{ {LOCAL_BANK} }})(); return b && b.local_revision > {stored['local_revision']} && b;")
    c.check("the next start adopts the native copy", adopted["device_id"] == stored["device_id"], str(adopted)[:300])
    c.check("its revision continues upward", adopted["local_revision"] == stored["local_revision"] + 1,
            f"{adopted['local_revision']} after {stored['local_revision']}")
    after = wait_for_file(lambda bank: bank["local_revision"] == adopted["local_revision"])
    c.check("the native copy follows", after["device_id"] == stored["device_id"])
finally:
    c.check("the second run ends cleanly", shell.quit() == 0)

c.finish()
