#!/usr/bin/env bash
# The token commands through tovel-invoke: against a Secret Service of the
# test's own (gnome-keyring-daemon, secrets only, unlocked) on a private session
# bus, and on a bus that has no secret service and cannot start one.
#   token_storage.sh PATH-TO-TOVEL-INVOKE
# (re-runs itself inside each session as: token_storage.sh INVOKE PHASE)
set -euo pipefail
invoke=$1

failures=0
expect() {  # expect NAME EXPECTED-OUTPUT LABEL COMMAND ARGS
  local name=$1 expected=$2 actual
  actual=$("$invoke" "$3" "$4" "$5" 2>&1) || true
  if [ "$actual" != "$expected" ]; then
    echo "FAIL $name: expected [$expected], got [$actual]"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Every file the session may write lives under $work, so a search there finds
# the token if it was written in the clear anywhere.
session_env() {
  local home=$work/$1
  mkdir -p "$home/run" && chmod 700 "$home/run"
  echo "PATH=$PATH HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run"
}

with_service() {
  printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  local a='{"server":"https://konto.example","user":"u-1"}'
  local token=tok-5f0c1d7e9a8b4c2d3e4f5a6b7c8d9e0f
  expect "nothing stored yet" null main token_read "$a"
  expect "store" null main token_store '{"server":"https://konto.example","user":"u-1","token":"'$token'"}'
  expect "read back" "\"$token\"" main token_read "$a"
  expect "other user" null main token_read '{"server":"https://konto.example","user":"u-2"}'
  expect "other server" null main token_read '{"server":"https://andere.example","user":"u-1"}'
  expect "replace" null main token_store '{"server":"https://konto.example","user":"u-1","token":"neu-'$token'"}'
  expect "read replaced" "\"neu-$token\"" main token_read "$a"
  if grep -rqa -- "$token" "$HOME"; then echo "FAIL token found in the clear under $HOME"; failures=$((failures + 1)); fi
  expect "gate" "Nicht freigegeben." player-1 token_read "$a"
  expect "empty user" "Anmeldedaten ungültig." main token_store '{"server":"https://konto.example","user":"","token":"x"}'
  expect "NUL in the server" "Anmeldedaten ungültig." main token_read '{"server":"https://konto.example\u0000x","user":"u-1"}'
  expect "delete" null main token_delete "$a"
  expect "gone" null main token_read "$a"
  expect "delete again" null main token_delete "$a"
  return $failures
}

without_service() {
  local a='{"server":"https://konto.example","user":"u-1"}'
  local token=tok-0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d
  expect "store fails" "Die Anmeldung konnte nicht im Schlüsselbund des Systems gespeichert werden." \
    main token_store '{"server":"https://konto.example","user":"u-1","token":"'$token'"}'
  expect "read answers none" null main token_read "$a"
  if grep -rqa -- "$token" "$HOME" 2>/dev/null; then echo "FAIL token found in the clear"; failures=$((failures + 1)); fi
  return $failures
}

if [ $# -ge 2 ]; then
  "$2"
  exit $?
fi

work=$(mktemp -d /tmp/tovel-token-XXXXXX)
trap 'rm -rf "$work"' EXIT
self=$(readlink -f "$0")

echo "# with a Secret Service"
env -i $(session_env keyring) dbus-run-session -- "$self" "$invoke" with_service || failures=$((failures + 1))

# A bus without service folders: nothing can be activated on it.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
echo "# without a Secret Service"
env -i $(session_env bare) dbus-run-session --config-file="$work/bus.conf" -- "$self" "$invoke" without_service ||
  failures=$((failures + 1))

[ "$failures" = 0 ] && echo "token storage: passed" || { echo "token storage: failed"; exit 1; }
