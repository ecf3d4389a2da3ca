#!/usr/bin/env bash
# Builds Tovel with its tests into build/ (installing what they need) and runs
# every test: the native tests (CTest), the web tests (Vitest) and the browser
# and desktop tests in e2e/.
#   scripts/test.sh            everything
#   scripts/test.sh -L AREA    only the native tests of one area (test_app, test_net, ...)
# After the main suite, the native unit and loopback tests run once more built
# under AddressSanitizer and UBSan (scripts/sanitize.sh, build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
TOVEL_CMAKE_ARGS="-DTOVEL_WERROR=ON ${TOVEL_CMAKE_ARGS:-}" scripts/setup.sh --tests

if [ "$#" -gt 0 ]; then
  (cd build && ctest --output-on-failure "$@")
  exit
fi

status=0
# Unit and loopback tests in parallel; the browser and desktop tests (label e2e)
# two at a time, since each starts a web engine with several processes; one
# that fails is run once more (the engines stall now and then under load), so a
# real fault fails twice.
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE e2e) || status=1
(cd build && ctest --output-on-failure -j2 --timeout 900 --repeat until-pass:2 -L e2e) || status=1
(cd web && npx tsc --noEmit && npx tsc -p tsconfig.player-page.json && npx vitest run) || status=1
if [ -x e2e/run.sh ]; then
  e2e/run.sh || status=1
fi
sanitizer_started=$SECONDS
scripts/sanitize.sh || status=1
echo "test: sanitizer pass took $((SECONDS - sanitizer_started)) s"
exit $status
