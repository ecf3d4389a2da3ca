#!/usr/bin/env bash
# Runs one player desktop test with the shell tests' runner (own X server, bus and XDG folders).
exec "$(cd "$(dirname "$0")" && pwd)/../shell/run.sh" "../player/$1"
