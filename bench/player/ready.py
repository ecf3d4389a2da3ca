"""open_player to the first ready event and the player's web-process memory after
10 s of playback, beside MiniBrowser loading the same nested-frame fixture page
(load_uri to the page's own "playing" beacon, and its web process's memory at
the same moment). Same run, medians. Run through bench.sh ready."""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TOVEL_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(ROOT, "e2e", "shell"))
sys.path.insert(0, os.path.join(ROOT, "e2e", "player"))
sys.path.insert(0, os.path.join(ROOT, "bench", "shell"))
from driver import TestShell, wait_main_page  # noqa: E402
from bench import rss_kb  # noqa: E402  (bench/shell's reader, which runs nothing on import)
from test_page_scripts import Fixture  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
PROBE = sys.argv[1]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
PAGE = "http://watch.fixture.test/embed/bench"
PLAYBACK = 10.0


def processes():
    table = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                stat = open(f"/proc/{pid}/stat").read()
                rest = stat[stat.rfind(")") + 2:].split()
                table[int(pid)] = (int(rest[1]), stat[stat.find("(") + 1:stat.rfind(")")], int(rest[19]))
            except OSError:
                pass
    return table


def newest_web_process(root):
    """The most recently started WebKitWebProcess below `root` (the one that renders the page)."""
    table = processes()
    below, pending = [], [root]
    while pending:
        pid = pending.pop()
        children = [p for p, (parent, _, _) in table.items() if parent == pid]
        below += children
        pending += children
    web = [p for p in below if table[p][1].startswith("WebKitWebProces")]
    return max(web, key=lambda p: table[p][2]) if web else None


def rss_mib(pid):
    return rss_kb(pid) / 1024 if pid else float("nan")


def fresh_env(extra):
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", **extra)
    return home, env


def beacons(fixture):
    with urllib.request.urlopen(f"http://127.0.0.1:{fixture.port}/__requests", timeout=10) as answer:
        return json.loads(answer.read())["beacons"]


def tovel_run(fixture, run):
    home, env = fresh_env({"TOVEL_FIXTURE_PROXY": f"http://127.0.0.1:{fixture.port}"})
    shell = TestShell(env=env)
    try:
        wait_main_page(shell)
        elapsed = shell.value("""
          const seen = [];
          await window.__tovelIpc.listen('tovel-player-event', (e) => seen.push(e));
          const start = performance.now();
          await window.__tovelIpc.invoke('open_player', { options: { url: page, sessionId: session, resumeAt: 0, title: 'Bench' } });
          while (!seen.some((e) => e.type === 'ready')) {
            if (performance.now() - start > 25000) return null;
            await new Promise((resolve) => setTimeout(resolve, 5));
          }
          return performance.now() - start;""", page=PAGE, session=f"bench-{run}")
        time.sleep(PLAYBACK)
        memory = rss_mib(newest_web_process(shell.proc.pid))
        return elapsed, memory
    finally:
        shell.quit()
        subprocess.run(["rm", "-rf", home])


def minibrowser_run(fixture):
    fd, load_file = tempfile.mkstemp()
    os.close(fd)
    os.unlink(load_file)
    start_file = load_file + ".start"
    home, env = fresh_env({"LD_PRELOAD": PROBE, "TOVEL_BENCH_LOAD_FILE": load_file, "TOVEL_BENCH_START_FILE": start_file})
    already = len(beacons(fixture))
    proc = subprocess.Popen([MINIBROWSER, "--autoplay-policy=allow", f"--proxy=http://127.0.0.1:{fixture.port}", PAGE],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        elapsed = None
        end = time.time() + 30
        while time.time() < end:
            fresh = beacons(fixture)[already:]
            if fresh and os.path.exists(start_file) and os.path.getsize(start_file):
                elapsed = fresh[0]["at"] - float(open(start_file).read().split()[0])
                break
            time.sleep(0.02)
        time.sleep(PLAYBACK)
        memory = rss_mib(newest_web_process(proc.pid))
        return elapsed, memory
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
        subprocess.run(["rm", "-rf", home])
        for path in (load_file, start_file):
            if os.path.exists(path):
                os.unlink(path)


def main():
    fixture = Fixture()
    results = {"tovel": [], "MiniBrowser": []}
    try:
        for run in range(RUNS):
            for name, measure in (("tovel", lambda: tovel_run(fixture, run)), ("MiniBrowser", lambda: minibrowser_run(fixture))):
                elapsed, memory = measure()
                results[name].append((elapsed, memory))
                print(f"run {run + 1} {name:12s} to ready (Tovel) or playing (MiniBrowser) {elapsed if elapsed is None else round(elapsed)} ms, "
                      f"web process {memory:.0f} MiB", flush=True)
    finally:
        fixture.close()
    summary = {}
    for name, rows in results.items():
        times = [t for t, _ in rows if t is not None]
        summary[name] = (statistics.median(times) if times else float("nan"), statistics.median([m for _, m in rows]))
        print(f"{name:12s} median to ready or playing {summary[name][0]:.0f} ms, web process RSS {summary[name][1]:.0f} MiB")
    print(f"ratio tovel/MiniBrowser: time {summary['tovel'][0] / summary['MiniBrowser'][0]:.2f} (goal <= 1.3), "
          f"memory {summary['tovel'][1] / summary['MiniBrowser'][1]:.2f} (goal <= 1.2)")


main()
