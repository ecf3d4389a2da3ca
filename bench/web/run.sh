#!/usr/bin/env bash
# The canonical bank form on a generated bank of 20,000 titles (about 17 MiB),
# beside a bare JSON round trip of the same bank, in headless Chromium (Vite's
# dev server over web/). Needs web/node_modules (npm ci) and /usr/bin/chromium.
#   bench/web/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/web/chromium_bank.mjs
