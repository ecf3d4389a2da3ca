"""The fixture account server as a child process of a Python desktop test, and
the system keyring (gnome-keyring) on the test's own session bus, where the
application keeps the account token."""
import json
import os
import subprocess
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def start_keyring():
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"test-password",
                   stdout=subprocess.DEVNULL, check=True)
    for _ in range(200):
        owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                               capture_output=True, text=True)
        if "boolean true" in owner.stdout:
            return
        time.sleep(0.05)
    raise RuntimeError("no secret service on the session bus")


class AccountServer:
    """Started with `node e2e/support/account-server.mjs`, driven by its control routes."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", os.path.join(ROOT, "e2e", "support", "account-server.mjs")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = json.loads(self.proc.stdout.readline())["url"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def log(self):
        return self.call("GET", "/__fixture/log")

    def script(self, rule):
        """Adds a scripted answer (one rule or a list)."""
        self.call("POST", "/__fixture/script", rule)

    def wait_for(self, predicate, what, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            found = [entry for entry in self.log() if predicate(entry)]
            if found:
                return found
            time.sleep(0.1)
        raise AssertionError(f"the fixture never saw {what}")

    def seed(self, values):
        self.call("POST", "/__fixture/seed", values)

    def counters(self):
        return self.call("GET", "/__fixture/counters")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
