#!/usr/bin/env bash
# scripts/demo.sh on a built tree, without a desktop (Qt's offscreen platform): the default
# mode starts the demo against `quelvan serve`, and --server has the demo answer the remote
# client the script runs on the other end of the cable.
# Usage: demo_script_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
failures=0
pgid=
stop() {
  [ -n "$pgid" ] && kill -TERM -- "-$pgid" 2>/dev/null
  sleep 0.5
  [ -n "$pgid" ] && kill -KILL -- "-$pgid" 2>/dev/null
  pgid=
}
trap 'stop; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs the script in a session of its own (so that everything it starts can be stopped) and
# waits up to 30 s for Pattern in its output.
expect() {
  local name=$1 pattern=$2
  shift 2
  QUELVAN_BUILD_DIR=$build QT_QPA_PLATFORM=offscreen setsid "$root/scripts/demo.sh" "$@" >"$work/$name" 2>&1 &
  pgid=$!
  for _ in $(seq 300); do
    grep -q -- "$pattern" "$work/$name" && break
    sleep 0.1
  done
  grep -q -- "$pattern" "$work/$name" || fail "demo.sh $*: no '$pattern' in:"$'\n'"$(cat "$work/$name")"
  kill -0 "$pgid" 2>/dev/null || fail "demo.sh $*: ended early"
  stop
}
expect client 'QuelvanDemo opens /'
# An empty map refuses the address: that answer can only come from the demo's server.
expect server 'remote client: read holding registers 0-3 @1: exception reply, code 2' --server
[ "$failures" -eq 0 ] && echo "demo.sh: both modes passed"
exit "$failures"
