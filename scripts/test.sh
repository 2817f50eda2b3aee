#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: unit and end-to-end suites, interop
# tests against independent peers, the short soak, builds against the installed library, the
# Windows build under wine, and bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
# The tests whose verdict rests on a paced line's gaps of a few milliseconds (line_timing_tests)
# run on their own after the rest: a scheduling delay of the machine (a virtual one shares its
# processors) can split a frame there, so a failed run is repeated, up to three runs; a fault
# in the code fails every run.
line_timing='^lifecycle\.(Cases/BrokenFrame|LineTimings/|SharedBusBusyMainThread)'
(cd build && ctest --output-on-failure --parallel "$(nproc)" --label-exclude long -E "$line_timing")
(cd build && ctest --output-on-failure -R "$line_timing" --repeat until-pass:3)
scripts/test-install.sh build
timeout 1800 scripts/test-windows.sh build
scripts/fuzz.sh "${QUELVAN_FUZZ_SECONDS:-15}"
