#!/usr/bin/env bash
# Profile-bank write + read-back against the floor. Builds the bench first.
#   bench/profile/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target profile-bench >/dev/null
build/tests/profile/profile-bench "${1:-5}"
