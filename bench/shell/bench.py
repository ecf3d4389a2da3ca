"""Start-to-load time and resident memory of tovel beside a bare GTK 4 + WebKitGTK
program serving the same built web/dist from memory through a custom scheme
(bare_view.c), and beside WebKitGTK's MiniBrowser showing it over loopback HTTP.
With TOVEL_BASE_BUILD set to another build folder (say, one of main), its tovel
runs in the same rounds as "base". Run through bench.sh."""
import functools
import http.server
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TOVEL_BUILD_DIR", os.path.join(ROOT, "build"))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
PROBE = sys.argv[1] if len(sys.argv) > 1 else None
BARE = sys.argv[2] if len(sys.argv) > 2 else None
BASE_BUILD = os.environ.get("TOVEL_BASE_BUILD")
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SETTLE = 2.0  # seconds after the load before memory is read


def serve_dist():
    class Quiet(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript"}

        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=os.path.join(ROOT, "web", "dist"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def tree(root):
    parents = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                stat = open(f"/proc/{pid}/stat").read()
                parents[int(pid)] = (int(stat[stat.rfind(")") + 2:].split()[1]), stat[stat.find("(") + 1:stat.rfind(")")])
            except OSError:
                pass
    out, pending = [], [root]
    while pending:
        pid = pending.pop()
        if pid in parents:
            out.append((pid, parents[pid][1]))
            pending += [p for p, (pp, _) in parents.items() if pp == pid]
    return out


def rss_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def stamp(path):
    """The milliseconds the probe wrote to `path`, or None."""
    if os.path.exists(path) and os.path.getsize(path):
        return float(open(path).read().split()[0])
    return None


def measure(argv, env):
    """(start->load ms, start->load asked for ms, memory by process kind)."""
    folder = tempfile.mkdtemp()
    load_file, start_file = os.path.join(folder, "load"), os.path.join(folder, "start")
    env = dict(env, LD_PRELOAD=PROBE, TOVEL_BENCH_LOAD_FILE=load_file, TOVEL_BENCH_START_FILE=start_file)
    start = time.time() * 1000
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    loaded = None
    for _ in range(600):
        loaded = stamp(load_file)
        if loaded:
            break
        time.sleep(0.01)
    asked = stamp(start_file)
    time.sleep(SETTLE)
    memory = {"ui": rss_kb(proc.pid), "web": 0, "network": 0, "other": 0}
    for pid, comm in tree(proc.pid)[1:]:
        kind = "web" if comm.startswith("WebKitWebProces") else "network" if comm.startswith("WebKitNetwork") else "other"
        memory[kind] += rss_kb(pid)
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(10)
    subprocess.run(["rm", "-rf", folder])
    return (loaded - start if loaded else None), (asked - start if asked else None), memory


def main():
    server = serve_dist()
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    base = dict(os.environ)
    programs = [("tovel", [os.path.join(BUILD, "tovel")])]
    if BASE_BUILD:
        programs.append(("base", [os.path.join(BASE_BUILD, "tovel")]))
    programs += [("bare", [BARE, os.path.join(ROOT, "web", "dist")]), ("MiniBrowser", [MINIBROWSER, url])]
    results = {name: [] for name, _ in programs}
    for run in range(RUNS):
        for name, argv in programs:
            home = tempfile.mkdtemp()
            env = dict(base, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                       XDG_CONFIG_HOME=f"{home}/config")
            ms, asked, memory = measure(argv, env)
            results[name].append((ms, asked, memory))
            total = memory["ui"] + memory["web"]
            print(f"run {run + 1} {name:12s} start->load {ms if ms is None else round(ms)} ms "
                  f"(asked for at {asked if asked is None else round(asked)} ms), "
                  f"UI {memory['ui'] // 1024} MiB, web {memory['web'] // 1024} MiB, "
                  f"UI+web {total // 1024} MiB (network {memory['network'] // 1024}, other {memory['other'] // 1024})",
                  flush=True)
            subprocess.run(["rm", "-rf", home])
    summary = {}
    for name, rows in results.items():
        times = [ms for ms, _, _ in rows if ms is not None]
        asked = [ms for _, ms, _ in rows if ms is not None]
        summary[name] = (statistics.median(times) if times else float("nan"),
                         statistics.median([m["ui"] + m["web"] for _, _, m in rows]) / 1024)
        print(f"{name:12s} median start->load {summary[name][0]:.0f} ms "
              f"(load asked for at {statistics.median(asked) if asked else float('nan'):.0f} ms), "
              f"UI+web RSS {summary[name][1]:.0f} MiB")
    # On a shared machine the load drifts between rounds more than between the
    # programs of one round: the median of each round's own ratio is the steadier figure.
    for ours in [name for name in ("tovel", "base") if name in summary]:
        for reference, goal in (("bare", "time goal <= 1.10"), ("MiniBrowser", "")):
            time_ratio = summary[ours][0] / summary[reference][0]
            memory_ratio = summary[ours][1] / summary[reference][1]
            paired = [a[0] / b[0] for a, b in zip(results[ours], results[reference]) if a[0] and b[0]]
            print(f"ratio {ours}/{reference}: time {time_ratio:.2f} (median of rounds' ratios "
                  f"{statistics.median(paired) if paired else float('nan'):.2f}), memory {memory_ratio:.2f}"
                  + (f" ({goal})" if goal else ""))
    server.shutdown()


if __name__ == "__main__":
    main()
