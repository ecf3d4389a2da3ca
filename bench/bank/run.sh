#!/usr/bin/env bash
# The bank store's change and sync pass against their floors, in the desktop
# application (see bench.py). Needs a build with tests (scripts/setup.sh --tests).
#   bench/bank/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
exec e2e/shell/run.sh ../../bench/bank/bench.py
