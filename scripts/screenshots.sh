#!/usr/bin/env bash
# Builds the screenshot program and writes PNGs of the library's dialogs to docs/screenshots/,
# taken on a virtual X server. Usage: scripts/screenshots.sh [build-dir] [shot names...]
# (every shot when none is named; the names are those of tests/dialogs/screenshots/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$dir" --parallel "$(nproc)" --target dialog_screenshots
mkdir -p docs/screenshots
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
  "$dir/tests/dialogs/screenshots/dialog_screenshots" docs/screenshots "$@"
