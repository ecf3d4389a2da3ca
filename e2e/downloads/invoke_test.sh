#!/usr/bin/env bash
# The download commands through tovel-invoke with a fresh data folder.
set -euo pipefail
build=${1:?build folder}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home
invoke() { "$build/tovel-invoke" main "$@"; }

expect_answer() {  # expected, command, args
  local got
  got=$(invoke "$2" "$3")
  [ "$got" = "$1" ] || { echo "FAIL: $2 $3 answered '$got', expected '$1'"; exit 1; }
}
expect_error() {  # expected text, command, args
  local got
  if got=$(invoke "$2" "$3" 2>&1 >/dev/null); then echo "FAIL: $2 $3 succeeded"; exit 1; fi
  [ "$got" = "$1" ] || { echo "FAIL: $2 $3 failed with '$got', expected '$1'"; exit 1; }
}

expect_answer '[]' download_list '{"profile":"guest"}'
expect_error 'Ungültiger Download.' download_open '{"profile":"guest","id":"nope"}'
expect_error 'Ungültiger Download.' download_remove '{"profile":"guest","id":"0123456789ABCDEF0123456789abcdef"}'
expect_error 'Download fehlt.' download_open '{"profile":"guest","id":"0123456789abcdef0123456789abcdef"}'
expect_answer 'null' download_remove '{"profile":"guest","id":"0123456789abcdef0123456789abcdef"}'
expect_error 'Ungültiges Profil.' download_list '{"profile":""}'
got=$("$build/tovel-invoke" player-1 download_list '{"profile":"guest"}' 2>&1 >/dev/null || true)
[ "$got" = "Nicht freigegeben." ] || { echo "FAIL: gate answered '$got'"; exit 1; }
[ -d "$home/dev.tovel.player/downloads" ] || { echo "FAIL: downloads root not created"; exit 1; }
echo "PASS"
