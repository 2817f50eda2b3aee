#!/usr/bin/env bash
# Builds what it needs and writes PNGs of the library's dialogs, the demo window and the designer to
# docs/screenshots/, taken on a virtual X server at 96 dpi (the pixel layout of the forms
# assumes it). The demo's pictures come from a real session with the quelvan tool.
# Usage: scripts/screenshots.sh [build-dir] [shot names...]
# Shot names are those of tests/dialogs/screenshots/ (about box, error box); the settings
# dialog's pages and the demo window are taken whenever no name is given.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$dir" --parallel "$(nproc)" --target dialog_screenshots dialog_tests demo_widget_tests designer_tests60 designer_tests40
out=$PWD/docs/screenshots
mkdir -p "$out"
xserver=(xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" env QT_QPA_PLATFORM=xcb QT_FONT_DPI=96)
"${xserver[@]}" "$dir/tests/dialogs/screenshots/dialog_screenshots" "$out" "$@"
if [ $# -eq 0 ]; then
  "${xserver[@]}" QUELVAN_SCREENSHOTS="$out" "$dir/tests/dialogs/dialog_tests" --gtest_filter='*Screenshots*'
  "${xserver[@]}" QUELVAN_SCREENSHOTS="$out" "$dir/tests/demo/demo_widget_tests" --gtest_filter='*Screenshots*'
  for generation in 60 40; do
    "${xserver[@]}" QUELVAN_SCREENSHOTS="$out" "$dir/tests/designer/designer_tests$generation" --gtest_filter='*Screenshots*'
  done
fi
ls -l "$out"
