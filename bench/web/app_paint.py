"""Start to first contentful paint and to "shell painted" (two frames after
nav.side-nav exists) in the real application, polled through the test shell.
Times are from the page's navigation start; the first start stores the guest
record, the measured starts find it."""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "e2e", "shell"))
from driver import TestShell, wait_main_page  # noqa: E402

RUNS = int(os.environ.get("BENCH_LOADS", "5"))
PROBE = """if (!document.querySelector('nav.side-nav')) return null;
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  return { fcp: fcp ? fcp.startTime : null, painted: performance.now() };"""

shell = TestShell()
wait_main_page(shell)
shell.eval("localStorage.setItem('tovel-account-v1', JSON.stringify({mode: 'guest', user: null, serverUrl: '', expires_at: 0})); return true;")
shell.quit()
figures = []
for _ in range(RUNS):
    started = time.time()
    shell = TestShell()
    while True:
        answer = shell.eval(PROBE)
        if answer.get("ok") and answer.get("value"):
            figures.append(answer["value"])
            break
        time.sleep(0.01)
    figures[-1]["process_to_painted_ms"] = (time.time() - started) * 1000
    shell.quit()
median = lambda key: round(statistics.median(f[key] for f in figures if f[key] is not None), 1)
print(json.dumps({"webkitgtk_app_ms": {"starts": RUNS, "fcp_median": median("fcp"), "shell_painted_median_polled": median("painted"),
                                       "process_start_to_painted_median": median("process_to_painted_ms")}}, indent=2))
