#!/usr/bin/env bash
# The canonical bank form on a generated bank of 20,000 titles (about 17 MiB),
# beside a bare JSON round trip of the same bank, in headless Chromium (Vite's
# dev server over web/) and in WebKitGTK (the test bundle in tovel-test-shell).
# Needs a build (scripts/setup.sh --tests) and /usr/bin/chromium.
#   bench/web/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/web/chromium_bank.mjs
TOVEL_BUILD_DIR="$PWD/build" TOVEL_TEST_BUNDLE="$PWD/build/test-bundle/tovel-test-bundle.js" \
  e2e/shell/run.sh ../../bench/web/webkit_bank.py 2>&1 | grep '^{"engine"'
