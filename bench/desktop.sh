#!/usr/bin/env bash
# Runs one Python benchmark under its own X server and session bus, with fresh
# XDG folders and the WebKit variables of the desktop tests; the display's and
# the bus's own noise is kept out of the output.
#   bench/desktop.sh SCRIPT.py [ARGS...]
set -euo pipefail
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp/home"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$HOME"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$@" \
  2> >(grep -v -E 'dbus-daemon|Failed to set fd limit|SpiRegistry|ALSA|AL lib|CONSOLE' >&2)
