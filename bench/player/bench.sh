#!/usr/bin/env bash
# Benchmark (not a test): open_player through the main view's bridge to the
# player page's load event, and the resident memory of the web process that
# renders it, beside WebKitGTK's MiniBrowser loading the same page (load_uri to
# load finished, through bench/shell's probe). Medians of BENCH_RUNS (5) runs.
#   bench/player/bench.sh          (BENCH_RUNS=N for more runs)
#   bench/player/bench.sh ready    the same to the first ready event on the
#                                  nested-frame fixture page (bench/player/ready.py)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gcc -O2 -shared -fPIC -o "$out/load_probe.so" "$here/../shell/load_probe.c" $(pkg-config --cflags --libs webkitgtk-6.0) -ldl
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/$([ "${1:-}" = ready ] && echo ready || echo bench).py" "$out/load_probe.so" \
  2> >(grep -v -E 'dbus-daemon|Failed to set fd limit|SpiRegistry|ALSA|AL lib' >&2)
