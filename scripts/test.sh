#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: unit and end-to-end suites, interop
# tests against independent peers, the short soak, builds against the installed library, the
# Windows build under wine, and bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$(nproc)" --label-exclude long)
scripts/test-install.sh build
timeout 1800 scripts/test-windows.sh build
scripts/fuzz.sh "${QUELVAN_FUZZ_SECONDS:-15}"
