#!/usr/bin/env bash
# Installs, on a fresh Debian 12 machine, every package the build, the tools and the tests need.
# Only what is missing is installed; the package index is refreshed once, first.
# Usage: scripts/setup.sh [tool|windows]   (tool: only what configuring the tree and building
# the quelvan tool need, for the main job's first run; the GUI, the peers and the sanitizer
# runtime come with the full set, and a later configure picks them up; windows: the
# mingw-w64 cross-compiler, wine and GoogleTest's sources, on top of the tool's set)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
)
windows=(g++-mingw-w64-x86-64-posix wine64 googletest ser2net)
if [ "${1:-}" = windows ]; then
  packages+=("${windows[@]}")
elif [ "${1:-}" != tool ]; then
  packages+=("${windows[@]}")
  packages+=(
    clang libclang-rt-dev
    qt6-base-dev fonts-wine xvfb xauth
    libmodbus-dev qt6-serialbus-dev ser2net mbpoll
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo_cmd apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
