"""Drives build/tovel-test-shell (the desktop application plus a test driver)
and serves fixture pages on loopback. Used by the desktop tests of this folder."""
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time

BUILD = os.environ.get("TOVEL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


# The engine reaches loopback directly; every other host goes to the guard.
LOOPBACK = "localhost,127.0.0.0/8,::1"
# Hosts a guest's pages ask for, refused in the tests: the home page's feed
# (AniList) and the technical diagnostics for the default account server.
GUEST_FEED_HOST = "graphql.anilist.co"
DEFAULT_SERVER_HOST = "account.tovel.dev"


class TestShell:
    """`outside`: the other hosts the test expects the engine to ask for (each
    refused). Unless the test brings its own proxy, every request of the engine
    to a host off loopback goes to a recording proxy that refuses it, and quit()
    fails on a host the test did not expect."""

    def __init__(self, env=None, binary=None, outside=()):
        env = dict(os.environ if env is None else env)
        self.guard = None
        self.outside = set(outside)
        if "TOVEL_FIXTURE_PROXY" not in env:
            self.guard = FixtureProxy(unreachable=True)
            env["TOVEL_FIXTURE_PROXY"] = self.guard.address
            env.setdefault("TOVEL_FIXTURE_PROXY_BYPASS", LOOPBACK)
        self.proc = subprocess.Popen([binary or os.path.join(BUILD, "tovel-test-shell")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1, env=env)
        self.answers = {}
        self.cond = threading.Condition()
        self.console = []
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_answer("ready", 60)

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            with self.cond:
                if line.startswith("TOVEL-TEST "):
                    msg = json.loads(line[len("TOVEL-TEST "):])
                    self.answers[msg["id"]] = msg
                else:
                    self.console.append(line)
                self.cond.notify_all()

    def wait_answer(self, key, timeout):
        end = time.time() + timeout
        with self.cond:
            while key not in self.answers:
                left = end - time.time()
                if left <= 0 or self.proc.poll() is not None and key not in self.answers:
                    raise TimeoutError(f"no answer for {key}")
                self.cond.wait(min(left, 0.2))
            return self.answers.pop(key)

    def request(self, op, timeout=30, **fields):
        rid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps(dict(fields, id=rid, op=op)) + "\n")
        self.proc.stdin.flush()
        return self.wait_answer(rid, timeout)

    def ok(self, op, **fields):
        msg = self.request(op, **fields)
        if not msg["ok"]:
            raise AssertionError(f"{op} failed: {msg['error']}")
        return msg.get("value")

    def eval(self, script, label="main", **args):
        return self.request("eval", label=label, script=script, args=args)

    def value(self, script, label="main", **args):
        msg = self.eval(script, label, **args)
        if not msg["ok"]:
            raise AssertionError(f"eval failed: {msg['error']}")
        return msg["value"]

    def wait_until(self, script, label="main", timeout=20):
        end = time.time() + timeout
        last = None
        while time.time() < end:
            last = self.eval(script, label)
            if last["ok"] and last["value"]:
                return last["value"]
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {script!r}: {last}")

    def outside_requests(self):
        """The requests to other hosts so far, as (method, host, path)."""
        if not self.guard:
            return []
        with self.guard.lock:
            return list(self.guard.requests)

    def quit(self, code=0):
        try:
            self.request("quit", timeout=5, code=code)
        except Exception:
            pass
        try:
            status = self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        if self.guard:
            self.guard.close()
            unexpected = sorted({host for _, host, _ in self.outside_requests()} - self.outside)
            if unexpected:
                raise AssertionError(f"requests to other hosts: {unexpected} ({self.outside_requests()[:10]})")
        return status


class Fixture:
    """Loopback HTTP pages from a dict path -> (status, headers, body)."""

    def __init__(self, pages, address="127.0.0.1"):
        self.pages = pages
        self.hits = {}
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                fixture.hits[path] = fixture.hits.get(path, 0) + 1
                status, headers, body = fixture.pages.get(path, (404, {}, "not found"))
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value.replace("{port}", str(fixture.port)))
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.port}{path}"

    def close(self):
        self.server.shutdown()


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"PASS {name}")
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}")
        sys.stdout.flush()

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        sys.exit(1 if self.failed else 0)


def wait_main_page(shell):
    shell.wait_until("return document.readyState === 'complete' && !!window.__tovelIpc", timeout=30)


TEST_BUNDLE = os.environ.get("TOVEL_TEST_BUNDLE", os.path.join(BUILD, "test-bundle", "tovel-test-bundle.js"))


def load_test_bundle(shell, path=TEST_BUNDLE, extra=""):
    """Evaluates the test bundle (web/src/testing/testBundle.ts, built by the
    tovel_test_bundle target) in the main view, followed by `extra` script
    text: its modules are then on window.__tovelTest, with the page's real
    bridge, storage and keyring."""
    with open(path, encoding="utf-8") as handle:
        source = handle.read()
    answer = shell.request("evaluate", script=source + "\n;" + extra + "\n;typeof window.__tovelTest", timeout=30)
    if not answer["ok"]:
        raise AssertionError(f"test bundle failed: {answer}")


def screenshot(name):
    """The whole X screen as build/screens/NAME (ImageMagick's import)."""
    folder = os.path.join(BUILD, "screens")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, name)], check=False)


# The keyring and the fixture account server live with the fixture server.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture_account import AccountServer, start_keyring  # noqa: E402,F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "player"))
from fixture_proxy import FixtureProxy  # noqa: E402
