"""cachePut of 1 MiB beside a bare IndexedDB put, in the application's web
view (tovel-test-shell, WebKitGTK) with the cache from the test bundle.
Run as: BENCH_ROUNDS=N e2e/shell/run.sh ../../bench/web-data/cache_put_webkit.py"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "shell"))
from driver import TestShell, load_test_bundle, wait_main_page  # noqa: E402

rounds = int(os.environ.get("BENCH_ROUNDS", "30"))
shell = TestShell()
try:
    wait_main_page(shell)
    load_test_bundle(shell)
    with open(os.path.join(HERE, "cache_put_page.js"), encoding="utf-8") as handle:
        answer = shell.request("evaluate", script=handle.read() + "\n;true", timeout=30)
    if not answer["ok"]:
        raise SystemExit(f"could not load the benchmark page script: {answer}")
    result = shell.request("eval", timeout=280, script="return await window.__benchCachePut(window.__tovelTest.cache, rounds);",
                           args={"rounds": rounds})
    if not result["ok"]:
        raise SystemExit(result["error"])
    print(json.dumps({"engine": "webkit", **result["value"]}))
finally:
    shell.quit()
