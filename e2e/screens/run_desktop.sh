#!/usr/bin/env bash
# Runs a desktop test of this folder inside a private network namespace with
# only loopback up; WebKitGTK then needs the base network monitor to report online.
#   e2e/screens/run_desktop.sh <test.py>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
inner="ip link set lo up && GIO_USE_NETWORK_MONITOR=base exec '$here/../shell/run.sh' '../screens/$1'"
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$inner"
fi
exec unshare -rn sh -c "$inner"
