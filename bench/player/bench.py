"""open_player to the player page's load event and the player web process's
memory, beside MiniBrowser loading the same fixture page. Run through bench.sh."""
import http.server
import os
import statistics
import sys
import threading
import time

from harness import first_number, minibrowser, rss_kb, tovel_shell, web_processes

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


def run_tovel(url):
    with tovel_shell() as shell:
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


def run_minibrowser(url):
    with minibrowser(PROBE, [url]) as (proc, load_file, start_file):
        for _ in range(6000):
            if os.path.exists(load_file) and os.path.getsize(load_file):
                break
            time.sleep(0.01)
        loaded = first_number(load_file)
        started = first_number(start_file)
        time.sleep(SETTLE)
        memory = sum(rss_kb(p) for p in web_processes(proc.pid))
        return loaded - started, memory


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
