#!/usr/bin/env bash
# Profile-bank write + read-back against the floor. Builds the bench first.
#   bench/profile/run.sh [ROUNDS] [BASELINE]
# BASELINE: a profile-bench built from another commit (e.g. main), run in turn
# with ours, twice each, so before and after share one run of the machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target profile-bench >/dev/null
rounds="${1:-5}"
baseline="${2:-}"
if [ -z "$baseline" ]; then
  build/tests/profile/profile-bench "$rounds"
  exit 0
fi
for pass in 1 2; do
  echo "pass $pass, before ($baseline):"
  "$baseline" "$rounds"
  echo "pass $pass, after (build/tests/profile/profile-bench):"
  build/tests/profile/profile-bench "$rounds"
done
