#!/usr/bin/env bash
# Benchmark (not a test): process start to the main page's load event and the
# resident memory of the UI and web processes, for build/tovel, for a bare
# GTK 4 + WebKitGTK program serving the same web/dist from memory (bare_view.c)
# and for WebKitGTK's MiniBrowser showing it over loopback HTTP.
#   bench/shell/bench.sh            (BENCH_RUNS=N for more runs; default 5)
#   TOVEL_BASE_BUILD=/path/to/other/build bench/shell/bench.sh   (adds that tovel)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gcc -O2 -shared -fPIC -o "$out/load_probe.so" "$here/load_probe.c" $(pkg-config --cflags --libs webkitgtk-6.0) -ldl
gcc -O2 -o "$out/bare_view" "$here/bare_view.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/bench.py" "$out/load_probe.so" "$out/bare_view" \
  2> >(grep -v -E 'dbus-daemon|Failed to set fd limit|SpiRegistry' >&2)
