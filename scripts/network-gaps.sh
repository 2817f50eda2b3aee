#!/usr/bin/env bash
# Measures how ser2net delivers a serial frame over TCP: a paced virtual null-modem, ser2net's
# raw accepter on one end, 255-byte frames written on the other; prints the pieces per frame and
# the pauses between pieces (p50, p99, max) for each rate. Loopback only.
# Usage: scripts/network-gaps.sh [BUILD-DIR] [RATES...]   (default rates: 9600 19200 115200)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(9600 19200 115200)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 40000))
for rate in "${rates[@]}"; do
  "$dir/tools/quelvan" null-modem --pace "$rate" >"$work/ports" 2>&1 &
  modem=$!
  for _ in $(seq 50); do [ "$(wc -l <"$work/ports")" -ge 2 ] && break; sleep 0.1; done
  a=$(sed -n 1p "$work/ports")
  b=$(sed -n 2p "$work/ports")
  printf 'connection: &gaps\n  accepter: tcp,127.0.0.1,%s\n  connector: serialdev,%s,%sn81,local\n' "$port" "$a" "$rate" >"$work/s.yaml"
  ser2net -n -c "$work/s.yaml" &
  server=$!
  sleep 1
  printf '%7s baud: ' "$rate"
  python3 - "$b" "$port" <<'PY'
import os, socket, sys, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
s = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
time.sleep(0.3)
frame, gaps, pieces = bytes(range(255)), [], 0
for _ in range(40):
    os.write(fd, frame)
    got, last = 0, None
    s.settimeout(5)
    while got < len(frame):
        data = s.recv(4096)
        now = time.monotonic()
        if last is not None:
            gaps.append((now - last) * 1000)
        last, got, pieces = now, got + len(data), pieces + 1
    time.sleep(0.05)
gaps.sort()
print("%.1f pieces per 255-byte frame, pauses p50 %.1f ms, p99 %.1f ms, max %.1f ms"
      % (pieces / 40, gaps[len(gaps) // 2], gaps[int(len(gaps) * 0.99)], gaps[-1]))
PY
  kill "$server" "$modem"
  wait "$server" "$modem" 2>/dev/null || true
done
