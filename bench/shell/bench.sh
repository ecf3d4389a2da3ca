#!/usr/bin/env bash
# Benchmark (not a test): process start to the main page's load event and the
# resident memory of the UI and web processes, for build/tovel and for
# WebKitGTK's MiniBrowser showing the same web/dist over loopback HTTP.
#   bench/shell/bench.sh            (BENCH_RUNS=N for more runs; default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gcc -O2 -shared -fPIC -o "$out/load_probe.so" "$here/load_probe.c" $(pkg-config --cflags --libs webkitgtk-6.0) -ldl
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/bench.py" "$out/load_probe.so" \
  2> >(grep -v -E 'dbus-daemon|Failed to set fd limit|SpiRegistry' >&2)
