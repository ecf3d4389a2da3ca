#!/usr/bin/env bash
# Runs one harness desktop test with the shell tests' runner (own X server, bus and XDG folders).
exec "$(cd "$(dirname "$0")" && pwd)/../shell/run.sh" "../qa/$1" "${@:2}"
