#!/usr/bin/env bash
# Cross-builds the library, the tool and the core suites for 64-bit Windows with mingw-w64 and
# runs them under wine: the unit suites, the simulation, and quelvan.exe against the Linux
# quelvan across a COM port that wine maps to one end of a pseudo-terminal null-modem.
# Usage: scripts/test-windows.sh [LINUX_BUILD_DIR]   (default: build; the Linux quelvan for
# the far end of the line is built there when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows

linux_build=${1:-build}
win_build=build-windows
Q=$linux_build/tools/quelvan
[ -x "$Q" ] || scripts/build.sh "$linux_build" --target quelvan
scripts/build.sh "$win_build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DQUELVAN_BUILD_BENCH=OFF
BIN=$win_build/bin

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WORK=$(mktemp -d)
# A private prefix: nothing of the user's wine is used or changed. No Mono or Gecko prompts.
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
BACKGROUND=()
cleanup() {
  for pid in "${BACKGROUND[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILED=0
CASES=0
fail() { echo "FAIL: $*"; FAILED=$((FAILED + 1)); }
win() { timeout 120 "$WINE" "$BIN/quelvan.exe" "$@"; }

echo "test-windows: making the wine prefix"
timeout 300 "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log"; exit 1; }

for suite in platform_tests quelvan_tests quelvan_tool_tests; do
  echo "test-windows: $suite.exe"
  CASES=$((CASES + 1))
  (cd "$BIN" && timeout 900 "$WINE" "$suite.exe" --gtest_brief=1) || fail "$suite.exe"
done

# The simulation on the in-process cable: the same 12 outcomes as on Linux.
for mode in rtu ascii; do
  CASES=$((CASES + 1))
  out=$(win simulate --mode "$mode" 2>&1) || true
  grep -q '^12 of 12 transactions had the expected outcome' <<<"$out" || fail "simulate --mode $mode:"$'\n'"$out"
done

# The port list is the registry's, in the order of the port numbers.
for port in COM10 COM2 COM9; do
  "$WINE" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Test$port" /t REG_SZ /d "$port" /f >/dev/null 2>&1
done
CASES=$((CASES + 1))
ports=$(win ports 2>&1 | tr -d '\r' | grep -E '^COM(2|9|10)$' | tr '\n' ' ') || true
[[ $ports == "COM2 COM9 COM10 " ]] || fail "quelvan.exe ports: $ports"

# One end of a Linux null-modem as COM5; the other end stays on Linux.
start_line() {
  mkfifo "$WORK/modem.fifo"
  "$Q" null-modem >"$WORK/modem.fifo" 2>"$WORK/modem.err" &
  MODEM_PID=$!
  BACKGROUND+=("$MODEM_PID")
  local fd
  exec {fd}<"$WORK/modem.fifo"
  read -r -t 30 -u "$fd" LINE_A && read -r -t 30 -u "$fd" LINE_B ||
    { echo "FATAL: quelvan null-modem printed no ports: $(cat "$WORK/modem.err")"; exit 1; }
  exec {fd}<&-
  rm -f "$WORK/modem.fifo"
  ln -sfn "$LINE_A" "$WINEPREFIX/dosdevices/com5"
}
stop_line() {
  kill -TERM "$MODEM_PID" 2>/dev/null || true
  wait "$MODEM_PID" 2>/dev/null || true
}
# Runs a client command (CLIENT...) until it gets a normal reply: the server is up.
until_answered() {
  local i
  for ((i = 0; i < 40; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done
  return 1
}
# expect CODE PATTERN COMMAND...: the command exits with CODE and prints a line matching PATTERN.
expect() {
  local code=$1 pattern=$2 out rc
  shift 2
  CASES=$((CASES + 1))
  out=$("$@" 2>&1) && rc=0 || rc=$?
  ((rc == code)) && grep -Eq "$pattern" <<<"$out" || fail "$* -> exit $rc, wanted $code and /$pattern/:"$'\n'"$out"
}

for mode in rtu ascii; do
  echo "test-windows: quelvan.exe as a client of the Linux server, $mode"
  start_line
  "$Q" serve --port "$LINE_B" --mode "$mode" --address 1 --holding 0-9=5 --coils 0-15 >"$WORK/serve.log" 2>&1 &
  serve_pid=$!
  BACKGROUND+=("$serve_pid")
  until_answered win read holding 0 1 --port COM5 --mode "$mode" || fail "no answer from the Linux server ($mode)"
  expect 0 'holding 2 = 5 ' win read holding 0 3 --port COM5 --mode "$mode"
  # RS-485 direction by RTS: by hand where the driver cannot toggle it (wine's cannot).
  expect 0 'holding 2 = 5 ' win read holding 0 3 --port COM5 --mode "$mode" --flow rts-toggle
  expect 0 'normal reply' win write register 4 1234 --port COM5 --mode "$mode"
  expect 0 'holding 4 = 1234 ' win read holding 4 1 --port COM5 --mode "$mode"
  expect 0 'normal reply' win write coils 3 1 0 1 --port COM5 --mode "$mode"
  expect 0 'coils 3-5 = 1 0 1' win read coils 3 3 --port COM5 --mode "$mode"
  expect 1 'Illegal data address' win read holding 20 1 --port COM5 --mode "$mode"
  expect 2 'no reply' win read holding 0 1 --address 9 --timeout 300 --port COM5 --mode "$mode"
  kill -TERM "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true

  echo "test-windows: quelvan.exe as the server of a Linux client, $mode"
  win serve --port COM5 --mode "$mode" --address 1 --holding 0-9=7 >"$WORK/win-serve.log" 2>&1 &
  win_serve_pid=$!
  BACKGROUND+=("$win_serve_pid")
  until_answered "$Q" read holding 0 1 --port "$LINE_B" --mode "$mode" || fail "no answer from quelvan.exe serve ($mode)"
  expect 0 'holding 9 = 7 ' "$Q" read holding 0 10 --port "$LINE_B" --mode "$mode"
  expect 0 'normal reply' "$Q" write registers 2 11 12 --port "$LINE_B" --mode "$mode"
  expect 0 'holding 3 = 12 ' "$Q" read holding 2 2 --port "$LINE_B" --mode "$mode"

  # The cable pulled on the Linux side: the Windows server reports the port's failure and
  # exits 5, as on Linux.
  stop_line
  CASES=$((CASES + 1))
  wait "$win_serve_pid" && rc=0 || rc=$?
  ((rc == 5)) && grep -q '^quelvan: Serial port COM5 failed' "$WORK/win-serve.log" ||
    fail "serve on an unplugged COM5 ($mode): exit $rc: $(cat "$WORK/win-serve.log")"
done

# A client polling when the line goes.
start_line
"$Q" serve --port "$LINE_B" --address 1 --holding 0-9=3 >"$WORK/serve.log" 2>&1 &
BACKGROUND+=($!)
until_answered win read holding 0 1 --port COM5 || fail "no answer from the Linux server (poll)"
win read holding 0 1 --port COM5 --poll 60 >"$WORK/poll.out" 2>&1 &
poll_pid=$!
for ((i = 0; i < 100; i++)); do grep -q 'holding 0 = 3' "$WORK/poll.out" && break; sleep 0.1; done
stop_line
CASES=$((CASES + 1))
wait "$poll_pid" && rc=0 || rc=$?
((rc == 5)) && grep -q '^quelvan: Serial port COM5 failed' "$WORK/poll.out" ||
  fail "read --poll on an unplugged COM5: exit $rc: $(cat "$WORK/poll.out")"

# Lines behind the network, through Winsock: Debian's ser2net in front of the Linux end of a
# null-modem (a raw TCP accepter and a telnet(rfc2217) one, on loopback ports picked here),
# `quelvan serve` on the other end, quelvan.exe connecting.
S2N=$(command -v ser2net || echo /usr/sbin/ser2net)
# shellcheck source=../tests/support/loopback_ports.sh
source tests/support/loopback_ports.sh
if [[ -x $S2N ]]; then
  echo "test-windows: quelvan.exe on socket:// and rfc2217:// lines"
  start_line
  "$Q" serve --port "$LINE_B" --address 1 --holding 0-9=6 >"$WORK/serve.log" 2>&1 &
  BACKGROUND+=($!)
  raw=$(free_port)
  rfc=$(free_port)
  while [[ $rfc == "$raw" ]]; do rfc=$(free_port); done
  cat >"$WORK/ser2net.yaml" <<YAML
connection: &raw
  accepter: tcp,127.0.0.1,$raw
  connector: serialdev,$LINE_A,19200e81,local
connection: &rfc
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc
  connector: serialdev,$LINE_A,19200e81,local
YAML
  "$S2N" -n -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" >"$WORK/ser2net.log" 2>&1 &
  BACKGROUND+=($!)
  for ((i = 0; i < 50; i++)); do listening "$raw" && listening "$rfc" && break; sleep 0.1; done
  # One connection at a time: ser2net gives the device to one session.
  until_answered win read holding 0 1 --port "socket://127.0.0.1:$raw" || fail "no answer through ser2net"
  sleep 0.5
  expect 0 'holding 9 = 6 ' win read holding 0 10 --port "socket://127.0.0.1:$raw"
  sleep 0.5
  expect 0 'holding 9 = 6 ' win read holding 0 10 --port "rfc2217://127.0.0.1:$rfc"
  sleep 0.5
  expect 0 'normal reply' win write register 1 4321 --port "rfc2217://127.0.0.1:$rfc"
  sleep 0.5
  expect 0 'holding 1 = 4321 ' win read holding 1 1 --port "socket://127.0.0.1:$raw"
  # Nobody listens there: refused, a port error.
  expect 5 'Cannot open serial port socket://127.0.0.1:[0-9]+ .*refused' win read holding 0 1 --port "socket://127.0.0.1:$(free_port)"
  stop_line
else
  fail "ser2net is not installed (scripts/setup.sh installs it)"
fi

if ((FAILED > 0)); then
  echo "test-windows: $FAILED of $CASES checks failed"
  exit 1
fi
echo "test-windows: all $CASES checks passed"
