"""open_player to the player page's load event and the player web process's
memory, beside MiniBrowser loading the same fixture page. Run through bench.sh."""
import http.server
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
from driver import TestShell, wait_main_page  # noqa: E402
from bench import rss_kb  # noqa: E402  (bench/shell's reader, which runs nothing on import)

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
PROBE = sys.argv[1]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SETTLE = 2.0
PAGE = b"""<!doctype html><html><head><title>Hoster</title><style>body{background:#123;color:#eee;font:16px sans-serif}</style>
</head><body><h1>Folge</h1><p>Eine Seite mit einem Video-Rahmen.</p><div style="width:640px;height:360px;background:#000"></div>
<script>for (let i = 0; i < 200; i++) { const p = document.createElement('p'); p.textContent = 'Zeile ' + i; document.body.append(p); }</script>
</body></html>"""


def serve():
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(PAGE)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def web_processes(root):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            stat = open(f"/proc/{pid}/stat").read()
        except OSError:
            continue
        comm = stat[stat.find("(") + 1:stat.rfind(")")]
        if comm.startswith("WebKitWebProces") and is_descendant(int(pid), root):
            found.append(int(pid))
    return sorted(found)


def is_descendant(pid, root):
    while pid > 1:
        if pid == root:
            return True
        try:
            stat = open(f"/proc/{pid}/stat").read()
        except OSError:
            return False
        pid = int(stat[stat.rfind(")") + 2:].split()[1])
    return False


def fresh_env(extra=None):
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    env.update(extra or {})
    return home, env


def run_tovel(url):
    home, env = fresh_env()
    shell = TestShell(env=env)
    try:
        wait_main_page(shell)
        before = set(web_processes(shell.proc.pid))
        started = shell.value("""
          const t0 = performance.timeOrigin + performance.now();
          await window.__tovelIpc.invoke('open_player', JSON.parse(args));
          return t0;""", args='{"options":{"url":"%s","sessionId":"b","resumeAt":0,"title":"Folge"}}' % url)
        loaded = shell.wait_until("""
          if (document.readyState !== 'complete' || location.protocol !== 'http:') return null;
          const nav = performance.getEntriesByType('navigation')[0];
          return performance.timeOrigin + (nav ? nav.loadEventEnd || performance.now() : performance.now());""",
                                  label="player-1", timeout=60)
        time.sleep(SETTLE)
        new = [p for p in web_processes(shell.proc.pid) if p not in before]
        memory = sum(rss_kb(p) for p in new) if new else rss_kb(web_processes(shell.proc.pid)[-1])
        return loaded - started, memory
    finally:
        shell.quit()
        subprocess.run(["rm", "-rf", home])


def run_minibrowser(url):
    fd, load_file = tempfile.mkstemp()
    os.close(fd)
    os.unlink(load_file)
    start_file = load_file + ".start"
    home, env = fresh_env({"LD_PRELOAD": PROBE, "TOVEL_BENCH_LOAD_FILE": load_file, "TOVEL_BENCH_START_FILE": start_file})
    proc = subprocess.Popen([MINIBROWSER, url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        for _ in range(6000):
            if os.path.exists(load_file) and os.path.getsize(load_file):
                break
            time.sleep(0.01)
        loaded = float(open(load_file).read().split()[0])
        started = float(open(start_file).read().split()[0])
        time.sleep(SETTLE)
        memory = sum(rss_kb(p) for p in web_processes(proc.pid))
        return loaded - started, memory
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
        for path in (load_file, start_file):
            if os.path.exists(path):
                os.unlink(path)
        subprocess.run(["rm", "-rf", home])


def main():
    server = serve()
    url = f"http://127.0.0.1:{server.server_address[1]}/watch"
    results = {"tovel": [], "MiniBrowser": []}
    for run in range(RUNS):
        for name, runner in (("tovel", run_tovel), ("MiniBrowser", run_minibrowser)):
            ms, kb = runner(url)
            results[name].append((ms, kb))
            print(f"run {run + 1} {name:12s} open->load {ms:.0f} ms, web process {kb // 1024} MiB")
    summary = {name: (statistics.median(ms for ms, _ in rows), statistics.median(kb for _, kb in rows) / 1024)
               for name, rows in results.items()}
    for name, (ms, mib) in summary.items():
        print(f"{name:12s} median open->load {ms:.0f} ms, web process RSS {mib:.0f} MiB")
    print(f"ratio tovel/MiniBrowser: time {summary['tovel'][0] / summary['MiniBrowser'][0]:.2f} (goal <= 1.2), "
          f"memory {summary['tovel'][1] / summary['MiniBrowser'][1]:.2f} (goal <= 1.15)")
    server.shutdown()


main()
