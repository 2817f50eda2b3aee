#!/usr/bin/env bash
# The main job: sets up the machine, builds the quelvan tool (and only what it needs), and runs
# the demonstration on a virtual null-modem (no hardware needed). Extra arguments go to the
# program. The tree is configured as scripts/test.sh configures it, so that the tests later
# build only what is still missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tool
scripts/build.sh build -DQUELVAN_BUILD_TESTS=ON --target quelvan
exec build/tools/quelvan simulate "$@"
