#!/usr/bin/env bash
# Benchmark of fetch_source against the curl command line on loopback pages of
# 1 MB and 7.9 MB (goal: fetch_source within 1.1x of curl's time).
#   bench/net/fetch_source.sh [ROUNDS] [SETS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target fetch_source_bench >/dev/null
build/bench/fetch_source_bench "${1:-20}" "${2:-5}"
