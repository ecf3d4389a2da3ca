#!/usr/bin/env bash
# Benchmarks (not tests) of the update through the interface and of the
# settings page's first opening; see bench.py.   bench/settings/bench.sh  (BENCH_RUNS=N)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp/home"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$HOME"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/bench.py" \
  2> >(grep -v -E 'dbus-daemon|Failed to set fd limit|SpiRegistry|CONSOLE' >&2)
