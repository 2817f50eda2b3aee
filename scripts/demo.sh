#!/usr/bin/env bash
# Tries the demo program without hardware: a virtual null-modem cable, `quelvan serve` with a
# filled item map on one end and QuelvanDemo on the other, so the client pages get replies at
# once. Needs a desktop (or an X server); sets up and builds first when the programs are not
# there. Extra arguments go to QuelvanDemo. Usage: scripts/demo.sh [QuelvanDemo options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUELVAN_BUILD_DIR:-build}
if [ ! -x "$dir/demo/QuelvanDemo" ] || [ ! -x "$dir/tools/quelvan" ]; then
  scripts/setup.sh
  scripts/build.sh "$dir"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "demo.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it on a desktop or under xvfb-run" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (up to 10 s) until File has at least Count lines matching Pattern.
wait_for() {
  local file=$1 pattern=$2 count=${3:-1}
  for _ in $(seq 100); do
    [ "$(grep -c "$pattern" "$file" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "demo.sh: gave up waiting for '$pattern' in $file:" >&2
  cat "$file" >&2
  exit 1
}

"$dir/tools/quelvan" null-modem >"$work/ports" 2>&1 &
pids+=($!)
wait_for "$work/ports" '^/' 2
client_port=$(sed -n 1p "$work/ports")
server_port=$(sed -n 2p "$work/ports")

"$dir/tools/quelvan" serve --port "$server_port" --address 1 \
  --coils 0-15 1=1 3=1 8-11=1 --inputs 0-15 0=1 5=1 \
  --holding 0-99=0 0=1234 1=42 2=65535 10-19=7 --input-registers 0-9=230 >"$work/serve.log" 2>&1 &
pids+=($!)
wait_for "$work/serve.log" 'serving address'
echo "demo.sh: quelvan serve answers at address 1 on $server_port; QuelvanDemo opens $client_port"
"$dir/demo/QuelvanDemo" --port "$client_port" "$@"
