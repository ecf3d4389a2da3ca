#!/usr/bin/env bash
# Installs what building, running and testing Tovel needs on Debian 12, then
# configures and builds into build/. Idempotent: quick when all is there.
#   scripts/setup.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

build_packages=(build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libsodium-dev libbrotli-dev libasio-dev
  libsecret-1-dev libglib2.0-dev libgtk-4-dev libwebkitgtk-6.0-dev libidn2-dev
  libgl1-mesa-dri fonts-dejavu-core fonts-inter
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav)
test_packages=(libgtest-dev libgmock-dev googletest xvfb xauth dbus-daemon ffmpeg minisign chromium
  gnome-keyring curl nginx-light wrk strace libssl-dev openssl x11-utils imagemagick python3 xdotool)

want=("${build_packages[@]}")
[ "$with_tests" = 1 ] && want+=("${test_packages[@]}")
source scripts/lib/apt.sh
install_missing_packages setup "${want[@]}"

# Node.js and npm come with the machine image; Debian's own are too old for Vite.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: Node.js 20.19 or newer with npm is required (not installed)." >&2
  exit 1
fi
node_version=$(node -p 'process.versions.node')
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "setup: Node.js $node_version is too old for Vite; 20.19 or newer is required." >&2
  exit 1
fi

# Web dependencies, reinstalled only when the lockfile changed.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

cmake -S . -B build -G Ninja -DTOVEL_BUILD_TESTS=$([ "$with_tests" = 1 ] && echo ON || echo OFF) ${TOVEL_CMAKE_ARGS:-} >/dev/null
cmake --build build
