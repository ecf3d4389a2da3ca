"""open_player to the first ready event and the player's web-process memory after
10 s of playback, beside MiniBrowser loading the same nested-frame fixture page
(load_uri to the page's own "playing" beacon, and its web process's memory at
the same moment). Same run, medians. Run through bench.sh ready."""
import json
import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "player"))
from harness import first_number, minibrowser, newest_web_process, rss_kb, tovel_shell  # noqa: E402
from test_page_scripts import Fixture  # noqa: E402

PROBE = sys.argv[1]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
PAGE = "http://watch.fixture.test/embed/bench"
PLAYBACK = 10.0


def rss_mib(pid):
    return rss_kb(pid) / 1024 if pid else float("nan")


def beacons(fixture):
    with urllib.request.urlopen(f"http://127.0.0.1:{fixture.port}/__requests", timeout=10) as answer:
        return json.loads(answer.read())["beacons"]


def tovel_run(fixture, run):
    with tovel_shell({"TOVEL_FIXTURE_PROXY": f"http://127.0.0.1:{fixture.port}"}) as shell:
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


def minibrowser_run(fixture):
    already = len(beacons(fixture))
    with minibrowser(PROBE, ["--autoplay-policy=allow", f"--proxy=http://127.0.0.1:{fixture.port}", PAGE]) as (proc, _, start_file):
        elapsed = None
        end = time.time() + 30
        while time.time() < end:
            fresh = beacons(fixture)[already:]
            if fresh and os.path.exists(start_file) and os.path.getsize(start_file):
                elapsed = fresh[0]["at"] - first_number(start_file)
                break
            time.sleep(0.02)
        time.sleep(PLAYBACK)
        memory = rss_mib(newest_web_process(proc.pid))
        return elapsed, memory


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
