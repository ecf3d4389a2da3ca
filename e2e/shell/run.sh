#!/usr/bin/env bash
# Runs one desktop test under its own X server and session bus, with fresh
# XDG folders. The WebKit variables below only trim memory of a headless run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TOVEL_BUILD_DIR="${TOVEL_BUILD_DIR:-$here/../../build}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp/home"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$HOME"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
# Parallel tests start their search for a free display at different numbers.
exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/$1" "${@:2}" 2> >(grep -v -E 'dbus-daemon|Failed to set fd limit' >&2)
