#!/usr/bin/env bash
# The test suite under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-tsan -DQUELVAN_SANITIZE=thread -DQUELVAN_BUILD_BENCH=OFF
# die_after_fork=0: the demo's tests start the quelvan tool with QProcess, which forks a
# process with threads and has the child exec at once; the sanitizer would stop the child.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp"
(cd build-tsan && ctest --output-on-failure --parallel "$(nproc)" --label-exclude long)
