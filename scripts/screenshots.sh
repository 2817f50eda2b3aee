#!/usr/bin/env bash
# Takes the dialogs' screenshots under Xvfb into docs/screenshots/.
# Usage: scripts/screenshots.sh [build-dir]   (the dialog tests must be built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$PWD/docs/screenshots
mkdir -p "$out"
# 96 dpi: the pixel layout of the forms assumes it.
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" env QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 \
  QUELVAN_SCREENSHOTS="$out" "$build/tests/dialogs/dialog_tests" --gtest_filter='*Screenshots*'
ls -l "$out"
