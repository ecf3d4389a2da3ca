#!/usr/bin/env bash
# Benchmarks (not tests) of the update through the interface and of the
# settings page's first opening; see bench.py.   bench/settings/bench.sh  (BENCH_RUNS=N)
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../desktop.sh" "$here/bench.py"
