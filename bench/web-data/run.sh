#!/usr/bin/env bash
# cachePut of a 1 MiB value beside a bare IndexedDB put, in both engines
# (goal: cachePut at most 1.2 times the bare put). Builds what it needs first.
#   bench/web-data/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target tovel-test-shell tovel_test_bundle >/dev/null
rounds=${1:-30}
node bench/web-data/cache_put_chromium.mjs "$rounds"
BENCH_ROUNDS=$rounds TOVEL_BUILD_DIR=$PWD/build e2e/shell/run.sh ../../bench/web-data/cache_put_webkit.py | grep '^{'
