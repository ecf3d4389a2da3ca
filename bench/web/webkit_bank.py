"""canonicalBank benchmark in the real application's engine (WebKitGTK): the
test bundle evaluated in the main view of build/tovel-test-shell. Prints one
JSON line of figures.
Run as: e2e/shell/run.sh ../../bench/web/webkit_bank.py  (TOVEL_BUILD_DIR, TOVEL_TEST_BUNDLE)"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "shell"))
from driver import BUILD, TestShell, load_test_bundle, wait_main_page  # noqa: E402

BUNDLE = os.environ.get("TOVEL_TEST_BUNDLE", os.path.join(BUILD, "test-bundle", "tovel-test-bundle.js"))
with open(os.path.join(HERE, "bank_workload.js"), encoding="utf-8") as handle:
    workload = handle.read()

shell = TestShell()
try:
    wait_main_page(shell)
    load_test_bundle(shell, BUNDLE, workload)
    figures = shell.request("eval", timeout=280,
                            script="return runBankBenchmark(window.__tovelTest.bank.canonicalBank);")
    if not figures["ok"]:
        raise SystemExit(f"benchmark failed: {figures}")
    print(json.dumps({"engine": "webkitgtk", **figures["value"]}))
finally:
    shell.quit()
