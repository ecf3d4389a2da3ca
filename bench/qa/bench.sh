#!/usr/bin/env bash
# Benchmark (not a test): the self-test harness's CPU cost over a navigation
# run beside a test-shell run holding the same fixture page open as long, and
# the wall time of the navigation and sleep cases. Medians of BENCH_RUNS (3).
#   bench/qa/bench.sh
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../desktop.sh" "$here/bench.py"
