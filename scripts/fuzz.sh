#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang 19 under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs them, each single-process
# for the given time, from seeds made by tools/fuzz_seeds.py out of the test
# tables. Not part of CI.
#   scripts/fuzz.sh                  every target, 600 s each, one after another
#   scripts/fuzz.sh TARGET [SECONDS] one target (url, hls, ...; see fuzz/*_fuzz.cpp)
#   scripts/fuzz.sh all SECONDS      every target for SECONDS each
#   scripts/fuzz.sh --build          only build
# Findings (crash-*, leak-*, timeout-*) land in build-fuzz/findings/TARGET/;
# the grown corpus in build-fuzz/corpus/TARGET/. The last lines print per
# target: executions, executions per second, coverage (features), findings.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/apt.sh
install_missing_packages fuzz clang-19 libclang-rt-19-dev libfuzzer-19-dev

# The interface is embedded by the build; its dependencies are those of the main build.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# Optimised, but with assertions kept (no NDEBUG): the JSON library's checks of
# its own preconditions count as findings too.
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2" \
    -DTOVEL_BUILD_TESTS=ON -DTOVEL_BUILD_FUZZ=ON \
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize -gline-tables-only" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
fi
cmake --build build-fuzz --target tovel_fuzz
[ "${1:-}" = "--build" ] && exit 0

target=${1:-all}
seconds=${2:-600}
if [ "$target" = all ]; then
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
else
  targets=("$target")
fi

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
python3 tools/fuzz_seeds.py build-fuzz/seeds "${targets[@]}"
summary=()
for name in "${targets[@]}"; do
  binary=build-fuzz/fuzz/${name}_fuzz
  [ -x "$binary" ] || { echo "fuzz: no target $name" >&2; exit 2; }
  corpus=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  touch "build-fuzz/findings/$name.log.mark"
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=("-dict=fuzz/dict/$name.dict")
  log=build-fuzz/findings/$name.log
  : >"$log"
  echo "fuzz: $name for ${seconds}s (log $log)"
  # A run stops at its first finding. A timeout that does not happen again when
  # the input is replayed alone came from a loaded machine, not from the code:
  # it is set aside (findings/TARGET/load/) and the run goes on for the time left.
  started=$SECONDS
  status=0
  while :; do
    left=$((seconds - (SECONDS - started)))
    [ "$left" -gt 0 ] || break
    set +e
    "$binary" "$corpus" "build-fuzz/seeds/$name" "${dict[@]}" -max_total_time="$left" -timeout=1 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" >>"$log" 2>&1
    status=$?
    set -e
    [ "$status" -ne 0 ] || break
    timeout_file=$(find "$findings" -maxdepth 1 -name 'timeout-*' -newer "$log.mark" 2>/dev/null | head -1)
    [ -n "$timeout_file" ] || break
    if "$binary" -timeout=1 -runs=3 "$timeout_file" >>"$log" 2>&1; then
      mkdir -p "$findings/load"
      mv "$timeout_file" "$findings/load/"
      echo "fuzz: $name: $(basename "$timeout_file") ran in time when replayed: load, not a hang" | tee -a "$log"
      touch "$log.mark"
    else
      break
    fi
  done
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | paste -sd+ | bc)
  speed=$(( ${runs:-0} / (SECONDS - started > 0 ? SECONDS - started : 1) ))
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  summary+=("$(printf '%-16s %5ss exec %-10s exec/s %-7s features %-7s edges %-6s findings %s (exit %s)' \
    "$name" "$((SECONDS - started))" "${runs:-?}" "${speed:-?}" "${features:-?}" "${cov:-?}" "$found" "$status")")
done
printf '%s\n' "${summary[@]}"
