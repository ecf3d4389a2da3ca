"""Shared steps of the self-test harness's desktop runs: the shipped binary
with the TOVEL_TEST_* variables, and the checks on the test event log."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "player"))
from driver import BUILD, Checks  # noqa: E402,F401
from player_support import wait_for  # noqa: E402,F401


def new_log():
    log = tempfile.NamedTemporaryFile(prefix="tovel-qa-events-", suffix=".log", delete=False)
    log.close()
    os.remove(log.name)  # the application creates it
    return log.name


def harness_env(fixture_url, log, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOVEL_TEST_")}
    env.update({"TOVEL_TEST_FIXTURE_URL": fixture_url, "TOVEL_TEST_EVENT_LOG": log})
    env.update(extra or {})
    return env


def run_tovel(env, timeout=240):
    """Runs build/tovel to its end; answers (exit code, seconds, CPU seconds of the process tree)."""
    started = time.monotonic()
    before = os.times()
    proc = subprocess.Popen([os.path.join(BUILD, "tovel")], env=env, stdout=subprocess.DEVNULL)
    try:
        code = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError(f"tovel did not end within {timeout} s")
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return code, time.monotonic() - started, cpu


def read_log(path):
    """The records, after checking that every line is compact JSON with sorted keys and a line feed."""
    if not os.path.exists(path):
        return [], []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    if text and not text.endswith("\n"):
        problems.append("the log does not end with a line feed")
    records = []
    for line in text.split("\n")[:-1] if text else []:
        record = json.loads(line)
        canonical = json.dumps(record, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
        if canonical != line:
            problems.append(f"not compact with ascending keys: {line}")
        records.append(record)
    return records, problems


def of_type(records, kind):
    return [r for r in records if r.get("type") == kind]
