#!/usr/bin/env bash
# Tries the demo program without hardware: a virtual null-modem cable, `quelvan serve` with a
# filled item map on one end and QuelvanDemo on the other, so the client pages get replies at
# once. With --server the demo starts as the line's server instead, and a remote client on the
# other end reads holding registers 0-3 every 2 s and now and then writes register 1 and
# coil 0, so the item map is seen answering. Needs a desktop (or an X server); sets up and
# builds first when the programs are not there. Extra arguments go to QuelvanDemo.
# Usage: scripts/demo.sh [--server] [QuelvanDemo options]
set -euo pipefail
cd "$(dirname "$0")/.."
server=false
if [ "${1:-}" = --server ]; then
  server=true
  shift
fi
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
  for pid in "${pids[@]}"; do
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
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

if $server; then
  # One request at a time: two programs on one end of the cable would take each other's replies.
  remote_client() {
    local q=("$dir/tools/quelvan") line=(--port "$server_port" --timeout 1000) n=0
    while :; do
      sleep 2  # the first time, for the demo to open its end
      "${q[@]}" read holding 0 4 "${line[@]}" || true
      n=$((n + 1))
      if [ $((n % 3)) -eq 0 ]; then
        "${q[@]}" write register 1 $((RANDOM % 1000)) "${line[@]}" || true
        "${q[@]}" write coil 0 $((n / 3 % 2)) "${line[@]}" || true
      fi
    done 2>&1 | sed -u 's/^/remote client: /'
  }
  remote_client &
  pids+=($!)
  echo "demo.sh: QuelvanDemo serves address 1 on $client_port; a remote client on $server_port reads holding"
  echo "demo.sh: registers 0-3 and writes register 1 and coil 0. Add them on the Server Item Map page"
  echo "demo.sh: (Add... > Holding Register, Coil) to see the requests answered and the writes arrive."
  "$dir/demo/QuelvanDemo" --port "$client_port" --mode server "$@"
  exit
fi

"$dir/tools/quelvan" serve --port "$server_port" --address 1 \
  --coils 0-15 1=1 3=1 8-11=1 --inputs 0-15 0=1 5=1 \
  --holding 0-99=0 0=1234 1=42 2=65535 10-19=7 --input-registers 0-9=230 >"$work/serve.log" 2>&1 &
pids+=($!)
wait_for "$work/serve.log" 'serving address'
echo "demo.sh: quelvan serve answers at address 1 on $server_port; QuelvanDemo opens $client_port"
"$dir/demo/QuelvanDemo" --port "$client_port" "$@"
