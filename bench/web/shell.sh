#!/usr/bin/env bash
# Size and first paint of the interface beside a bare React page, in headless
# Chromium, then start-to-shell-painted in the real application (test shell).
# Inside a private network namespace; needs web/node_modules and build/tovel-test-shell.
#   bench/web/shell.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
inner="ip link set lo up && node bench/web/shell_bench.mjs && GIO_USE_NETWORK_MONITOR=base e2e/shell/run.sh ../../bench/web/app_paint.py"
if unshare -n true 2>/dev/null; then exec unshare -n sh -c "$inner"; fi
exec unshare -rn sh -c "$inner"
