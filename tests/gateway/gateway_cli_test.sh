#!/usr/bin/env bash
# End-to-end tests of `quelvan gateway` with mbpoll as the Modbus TCP client: its argument
# errors, the counters on SIGUSR1 and at a SIGTERM stop, a line that is lost (exit 5), and with
# --reconnect a line that comes back while the gateway answers 0x0A meanwhile.
#
# Usage: gateway_cli_test.sh path/to/quelvan
#
# Loopback only, on ports the gateway picks (--listen 127.0.0.1:0); every wait is bounded.

set -u
Q=${1:?usage: gateway_cli_test.sh path/to/quelvan}
# shellcheck source=../support/script_harness.sh
source "$(dirname "$0")/../support/script_harness.sh"
# shellcheck source=../support/quelvan_harness.sh
source "$(dirname "$0")/../support/quelvan_harness.sh"

if ! command -v mbpoll >/dev/null; then
    echo "FATAL: mbpoll is missing (scripts/setup.sh installs it)"
    exit 1
fi

# start_gateway NAME ARGS...: runs `quelvan gateway --listen 127.0.0.1:0 --json ARGS` (log in
# $WORK/NAME.log, pid in NAME_PID) and sets NAME_TCP to the port it listens on.
start_gateway() {
    local name=$1 i port
    shift
    "$Q" gateway --listen 127.0.0.1:0 --json "$@" >"$WORK/$name.log" 2>&1 &
    BACKGROUND+=($!)
    printf -v "${name}_PID" '%s' "$!"
    for ((i = 0; i < 300; i++)); do
        port=$(grep -o '"addresses":\["127.0.0.1:[0-9]*' "$WORK/$name.log" | grep -o '[0-9]*$')
        if [[ -n $port ]]; then
            printf -v "${name}_TCP" '%s' "$port"
            return 0
        fi
        sleep 0.1
    done
    echo "FATAL: the gateway ($name) never listened: $(cat "$WORK/$name.log")"
    exit 1
}

# poll PORT UNIT COUNT PATTERN: one mbpoll read of COUNT holding registers from 1 must print PATTERN.
poll() {
    local port=$1 unit=$2 count=$3 pattern=$4 out
    CASES=$((CASES + 1))
    out=$(timeout 30 mbpoll -m tcp -a "$unit" -r 1 -c "$count" -1 -o 5 127.0.0.1 -p "$port" 2>&1)
    grep -Eq -- "$pattern" <<<"$out" || fail "mbpoll unit $unit on $port: no /$pattern/:"$'\n'"$out"
}

# Arguments ---------------------------------------------------------------------------------
expect_exit 4 "--listen is required" gateway --port /dev/null
expect_exit 4 "--unit 300=1: " gateway --port /dev/null --listen 127.0.0.1:0 --unit 300=1
expect_exit 4 "--unit 1-3=1-4: the unit and address ranges differ" gateway --port /dev/null --listen 127.0.0.1:0 --unit 1-3=1-4
expect_exit 4 "--client-queue" gateway --port /dev/null --listen 127.0.0.1:0 --client-queue 0

start_null_modem L
expect_exit 6 "Cannot listen on localhost:0: the host is not a numeric address" gateway --port "$L_A" --listen localhost:0
expect_exit 6 "Cannot listen on 192.0.2.1:1502" gateway --port "$L_A" --listen 192.0.2.1:1502
expect_exit 5 "--port /nonexistent" gateway --port /nonexistent --listen 127.0.0.1:0

# Requests, the counters on SIGUSR1, a clean stop -------------------------------------------
for mode in rtu ascii; do
    launch_server S --port "$L_B" --mode "$mode" --holding 0-9=7 --holding 5=1234 -- --port "$L_A" --mode "$mode"
    start_gateway G --port "$L_A" --mode "$mode" --timeout 300
    poll "$G_TCP" 1 10 '\[6\]:[[:space:]]+1234'
    poll "$G_TCP" 1 10 '\[10\]:[[:space:]]+7'
    poll "$G_TCP" 9 1 'Target device failed to respond|Gateway target'
    kill -USR1 "$G_PID"
    wait_for "$WORK/G.log" '"total":\{[^}]*"replies":2.*"event":"counters"' "$mode: SIGUSR1 counters"
    kill -TERM "$G_PID"
    wait_exit "$G_PID" 0 "$mode: gateway on SIGTERM"
    wait_for "$WORK/G.log" '"timeouts":1.*"event":"counters at exit"' "$mode: counters at exit"
    kill -TERM "$S_PID"
    wait "$S_PID" 2>/dev/null
done

# A lost line: exit 5 ----------------------------------------------------------------------
start_null_modem M
start_gateway H --port "$M_A"
kill -TERM "$M_PID"
wait_exit "$H_PID" 5 "gateway on a lost line"
wait_for "$WORK/H.log" 'Serial port .* failed' "lost line reported"

# --reconnect: 0x0A while the line is away, answers again once it is back -------------------
start_null_modem N
ln -s "$N_A" "$WORK/line"
launch_server T --port "$N_B" --holding 0-9=42 -- --port "$N_A"
start_gateway R --port "$WORK/line" --reconnect
poll "$R_TCP" 1 1 '\[1\]:[[:space:]]+42'
kill -TERM "$T_PID"
kill -TERM "$N_PID"
wait_for "$WORK/R.log" '"event":"line lost"' "reconnect: line lost"
poll "$R_TCP" 1 1 'Gateway path unavailable'
start_null_modem O
launch_server U --port "$O_B" --holding 0-9=43 -- --port "$O_A"
ln -sfn "$O_A" "$WORK/line"
wait_for "$WORK/R.log" '"event":"line reopened"' "reconnect: line reopened"
poll "$R_TCP" 1 1 '\[1\]:[[:space:]]+43'
kill -0 "$R_PID" 2>/dev/null || fail "reconnect: the gateway ended"

echo "gateway cli: $CASES cases, $FAILURES failures"
[[ $FAILURES -eq 0 ]]
