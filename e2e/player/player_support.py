"""Shared steps of the player's desktop tests: the test shell behind the
recording proxy, the main view's real bridge, and the test event log."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
from driver import TestShell, Checks, wait_main_page  # noqa: E402
from fixture_proxy import FixtureProxy  # noqa: E402


def start(extra_env=None):
    proxy = FixtureProxy()
    log = tempfile.NamedTemporaryFile(prefix="tovel-events-", suffix=".log", delete=False)
    log.close()
    env = dict(os.environ, TOVEL_FIXTURE_PROXY=proxy.address, TOVEL_TEST_EVENT_LOG=log.name)
    env.update(extra_env or {})
    shell = TestShell(env=env)
    wait_main_page(shell)
    # The main view collects its player events for the checks.
    shell.value("""
      window.__events = [];
      await window.__tovelIpc.listen('tovel-player-event', (e) => window.__events.push(e));
      return true;""")
    return shell, proxy, log.name


def invoke(shell, command, args, label="main"):
    """Calls a command through the page's real bridge; answers {ok, value|error}."""
    return shell.value("""
      try { return { ok: true, value: await window.__tovelIpc.invoke(command, JSON.parse(args)) }; }
      catch (error) { return { ok: false, error: String(error) }; }""", label, command=command, args=json.dumps(args))


def post_raw(shell, text, label="main"):
    """Posts a message text as it stands (e.g. with a key named twice)."""
    return shell.value("""
      try { return { ok: true, value: await window.webkit.messageHandlers.tovelIpc.postMessage(text) }; }
      catch (error) { return { ok: false, error: String(error && error.message || error) }; }""", label, text=text)


def options(url, session="s-1", title="Folge 1", resume=0):
    return {"url": url, "sessionId": session, "resumeAt": resume, "title": title}


def events(shell):
    return shell.value("return window.__events")


def wait_event(shell, predicate_js, timeout=20):
    return shell.wait_until(f"return window.__events.find((e) => {predicate_js}) || null", timeout=timeout)


def log_lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f.read().split("\n") if line]


def wait_for(condition, timeout=20, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def make_clip(path, seconds=3, sound=True):
    args = ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={seconds}"]
    if sound:
        args += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}"]
    args += ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"]
    if sound:
        args += ["-c:a", "aac", "-shortest"]
    args.append(path)
    subprocess.run(args, check=True)
    with open(path, "rb") as f:
        return f.read()
