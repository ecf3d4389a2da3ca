#!/usr/bin/env bash
# Benchmark (not a test): open_player through the main view's bridge to the
# first ready event on the nested-frame fixture page, and the resident memory
# of the player's web process after 10 s of playback, beside MiniBrowser
# loading the same page (load_uri to the page's own "playing" beacon).
#   bench/player/ready.sh            (BENCH_RUNS=N for more runs; default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gcc -O2 -shared -fPIC -o "$out/load_probe.so" "$here/../shell/load_probe.c" $(pkg-config --cflags --libs webkitgtk-6.0) -ldl
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/ready.py" "$out/load_probe.so" \
  2> >(grep -v -E 'dbus-daemon|Failed to set fd limit|SpiRegistry|ALSA|AL lib|WARNING|^$' >&2)
