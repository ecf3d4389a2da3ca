#!/usr/bin/env bash
# Benchmark (not a test) of the local anime source in the test shell; see bench.py.
#   bench/sources/bench.sh        (BENCH_RUNS=N; default 10; needs build/tovel-test-shell and build/test-bundle)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../e2e/shell/run.sh" ../../bench/sources/bench.py
