#!/usr/bin/env bash
# Runs one browser test of this folder inside a private network namespace with
# only loopback up, so nothing can leave the machine.
#   e2e/screens/run.sh <script.mjs>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/$1"
inner="ip link set lo up && exec node '$script'"
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$inner"
fi
exec unshare -rn sh -c "$inner"
