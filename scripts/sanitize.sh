#!/usr/bin/env bash
# The native unit and loopback tests (every CTest test outside the label e2e)
# built with g++ under AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and run there; any sanitizer report fails the run. scripts/test.sh
# runs it after the main suite; needs what scripts/setup.sh --tests installed.
#   scripts/sanitize.sh [CTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The instrumentation makes g++ 12 guess uninitialised values in libstdc++'s
# std::expected that the plain build (with -Werror) does not see; warnings stay
# the main build's job.
sanitize+=" -Wno-maybe-uninitialized"
# The build runs test executables too (test discovery), so the options hold for it as well.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"

if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVEL_BUILD_TESTS=ON \
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
fi
cmake --build build-asan
# AddressSanitizer makes every stack frame several times larger. The tests send
# JSON nested as deep as the byte limits allow, which the plain build walks in
# under 2 MiB of an 8 MiB thread stack; the instrumented one needs more, so its
# threads (sized from this limit) get 64 MiB.
ulimit -Ss 65536 2>/dev/null || echo "sanitize: cannot raise the stack limit to 64 MiB (hard limit $(ulimit -Hs))" >&2
cd build-asan
if [ "$#" -gt 0 ]; then
  exec ctest --output-on-failure "$@"
fi
exec ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE e2e
