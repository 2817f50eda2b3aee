#!/usr/bin/env bash
# The quelvan tool on serial lines behind the network, against Debian's ser2net: a raw TCP
# accepter (socket://) and a telnet(rfc2217) accepter (rfc2217://) in front of one end of a
# virtual null-modem, `quelvan serve` on the other end, RTU and ASCII. Only loopback
# addresses, on ports this script picks; everything it starts is stopped at the end.
# Usage: ser2net_test.sh QUELVAN
set -uo pipefail
Q=$1
S2N=$(command -v ser2net || echo /usr/sbin/ser2net)
if [[ ! -x $S2N ]]; then
    echo "FAIL: ser2net is not installed (scripts/setup.sh installs it)"
    exit 1
fi
# shellcheck source=../support/script_harness.sh
source "$(dirname "$0")/../support/script_harness.sh"
# check EXIT PATTERN ARGS...: runs the tool, expects the exit code and a line matching PATTERN.
check() {
    local expected=$1 pattern=$2 out rc
    shift 2
    CASES=$((CASES + 1))
    out=$(timeout 60 "$Q" "$@" 2>&1)
    rc=$?
    if [[ $rc -ne $expected ]]; then
        fail "quelvan $*: exit $rc, expected $expected:"$'\n'"$out"
    elif ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "quelvan $*: no /$pattern/ in:"$'\n'"$out"
    fi
}
# shellcheck source=../support/loopback_ports.sh
source "$(dirname "$0")/../support/loopback_ports.sh"
# start_line NAME MODE [serve options]: a null-modem, `quelvan serve` on its B end (when serve
# options are given) and ser2net with both accepters on its A end; sets NAME_RAW, NAME_RFC
# (ports), NAME_A and NAME_B (the ptys).
start_line() {
    local name=$1 mode=$2 a b raw rfc i
    shift 2
    mkfifo "$WORK/$name.fifo"
    "$Q" null-modem "${NULL_MODEM_OPTIONS[@]}" >"$WORK/$name.fifo" 2>"$WORK/$name.err" &
    BACKGROUND+=($!)
    exec {fd}<"$WORK/$name.fifo"
    read -r -t 30 -u "$fd" a && read -r -t 30 -u "$fd" b || { echo "FATAL: no null-modem"; exit 1; }
    if (($# > 0)); then
        "$Q" serve -p "$b" --mode "$mode" "$@" >"$WORK/$name.serve" 2>&1 &
        BACKGROUND+=($!)
    fi
    for ((i = 0; i < 50; i++)); do
        raw=$(free_port)
        rfc=$(free_port)
        [[ $raw != "$rfc" ]] || continue
        cat >"$WORK/$name.yaml" <<YAML
connection: &${name}raw
  accepter: tcp,$ACCEPT_HOST,$raw
  connector: serialdev,$a,19200e81,local
connection: &${name}rfc
  accepter: telnet(rfc2217),tcp,$ACCEPT_HOST,$rfc
  connector: serialdev,$a,19200e81,local
YAML
        "$S2N" -n -c "$WORK/$name.yaml" -P "$WORK/$name.pid" >"$WORK/$name.log" 2>&1 &
        local pid=$!
        for ((j = 0; j < 50; j++)); do
            listening "$raw" && listening "$rfc" && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            BACKGROUND+=("$pid")
            printf -v "${name}_RAW" '%s' "$raw"
            printf -v "${name}_RFC" '%s' "$rfc"
            printf -v "${name}_A" '%s' "$a"
            printf -v "${name}_B" '%s' "$b"
            printf -v "${name}_PID" '%s' "$pid"
            return
        fi
    done
    echo "FATAL: ser2net did not start: $(cat "$WORK/$name.log")"
    exit 1
}

NULL_MODEM_OPTIONS=()
ACCEPT_HOST=127.0.0.1
start_line RTU rtu --coils 0-15 1=1 --holding 0-9=42
start_line ASCII ascii --coils 0-15 1=1 --holding 0-9=42
for mode in rtu ascii; do
    if [[ $mode == rtu ]]; then raw=$RTU_RAW rfc=$RTU_RFC; else raw=$ASCII_RAW rfc=$ASCII_RFC; fi
    for url in "socket://127.0.0.1:$raw" "rfc2217://127.0.0.1:$rfc"; do
        m=(--port "$url" --mode "$mode" --timeout 3000)
        check 0 'holding 1 = 42 ' read holding 0 2 "${m[@]}"
        check 0 'write single register 3 = 65535 .* normal reply' write register 3 65535 "${m[@]}"
        check 0 'write multiple registers 4-5 @1: normal reply' write registers 4 255 65280 "${m[@]}"
        check 0 'holding 5 = 65280 ' read holding 3 3 "${m[@]}"
        check 0 'coils 0-7 = 0 1 0 0 0 0 0 0' read coils 0 8 "${m[@]}"
        check 0 'write single coil 2 = on @1: normal reply' write coil 2 on "${m[@]}"
        check 0 'write multiple coils 8-10 @1: normal reply' write coils 8 1 0 1 "${m[@]}"
        check 0 'coils 8-10 = 1 0 1' read coils 0 11 "${m[@]}"
        check 1 'exception reply, code 2: Illegal data address' read holding 8 4 "${m[@]}"
        check 0 'write multiple coils 0-10 @1: normal reply' write coils 0 0 1 0 0 0 0 0 0 0 0 0 "${m[@]}"
    done
done

# A paced line at 9600 baud: ser2net forwards a 255-byte reply in pieces with pauses of about
# 75 ms (scripts/network-gaps.sh), longer than the line's own 20 ms gap. The reply still ends
# whole, and a request that arrives in pieces is still one request.
NULL_MODEM_OPTIONS=(--pace 9600)
start_line SLOW rtu --baud 9600 --holding 0-124=513
NULL_MODEM_OPTIONS=()
for url in "socket://127.0.0.1:$SLOW_RAW" "rfc2217://127.0.0.1:$SLOW_RFC"; do
    slow=(--port "$url" --baud 9600 --timeout 3000)
    check 0 'holding 124 = 513 ' read holding 0 125 "${slow[@]}"
    check 0 'write multiple registers 0-122 @1: normal reply' write registers 0 $(printf '7 %.0s' {1..123}) "${slow[@]}"
    check 0 'holding 122 = 7 ' read holding 120 3 "${slow[@]}"
done

# ser2net listening on IPv6 loopback, both schemes.
ACCEPT_HOST=::1
start_line V6 rtu --holding 0-9=6
ACCEPT_HOST=127.0.0.1
check 0 'holding 1 = 6 ' read holding 0 2 --port "socket://[::1]:$V6_RAW" --timeout 3000
check 0 'holding 1 = 6 ' read holding 0 2 --port "rfc2217://[::1]:$V6_RFC" --timeout 3000 --baud 38400

# The server's role behind the network: `quelvan serve` on ser2net's side, the client on the
# far end of the cable.
start_line SERVED rtu
for url in "socket://127.0.0.1:$SERVED_RAW" "rfc2217://127.0.0.1:$SERVED_RFC"; do
    "$Q" serve --port "$url" --holding 0-9=7 >"$WORK/served.log" 2>&1 &
    served=$!
    BACKGROUND+=("$served")
    for ((i = 0; i < 100; i++)); do grep -q 'serving address' "$WORK/served.log" && break; sleep 0.1; done
    check 0 'holding 1 = 7 ' read holding 0 2 --port "$SERVED_B" --timeout 3000
    check 0 'write single register 2 = 9 .* normal reply' write register 2 9 --port "$SERVED_B" --timeout 3000
    check 0 'holding 2 = 9 ' read holding 2 1 --port "$SERVED_B" --timeout 3000
    kill -TERM "$served"
    wait "$served" 2>/dev/null
done

# RFC 2217: the rate and the stop bits reach the far port (a pseudo-terminal keeps 8 data bits
# without parity whatever is asked), and a change made while closed holds from the next open.
# The far port is read while a poll holds the connection: ser2net closes it afterwards, and a
# pseudo-terminal nobody has open forgets its settings.
# far_settings PATTERN... -- TOOL ARGS: polls with the tool and checks the pty's settings.
far_settings() {
    local patterns=() settings i
    while [[ $1 != -- ]]; do patterns+=("$1"); shift; done
    shift
    "$Q" read holding 0 1 --timeout 3000 --poll 0.3 "$@" >"$WORK/far.out" 2>&1 &
    local poller=$!
    for ((i = 0; i < 100; i++)); do grep -q 'holding 0 = 42' "$WORK/far.out" && break; sleep 0.1; done
    settings=$(stty -F "$RTU_A" -a 2>&1)
    kill -TERM "$poller"
    wait "$poller" 2>/dev/null
    CASES=$((CASES + 1))
    grep -q 'holding 0 = 42' "$WORK/far.out" || fail "far settings, $*: no reply: $(cat "$WORK/far.out")"
    for p in "${patterns[@]}"; do
        grep -Eq -- "$p" <<<"$settings" || fail "far settings, $*: no /$p/ in: $settings"
    done
}
far_settings 'speed 9600 baud' ' cstopb' -- --port "rfc2217://127.0.0.1:$RTU_RFC" --baud 9600 --stop-bits 2
far_settings 'speed 57600 baud' ' -cstopb' -- --port "rfc2217://127.0.0.1:$RTU_RFC" --baud 57600
# socket:// leaves the far port as ser2net set it.
far_settings 'speed 19200 baud' -- --port "socket://127.0.0.1:$RTU_RAW" --baud 1200

# A refused connection: the open error with the system's reason, exit 5.
closed=$(free_port)
check 5 "Could not open serial port \(Cannot open serial port socket://127.0.0.1:$closed .*Connection refused" \
    read holding 0 1 --port "socket://127.0.0.1:$closed"
check 5 "Could not open serial port .*rfc2217://\[::1\]:$closed" read holding 0 1 --port "rfc2217://[::1]:$closed"
check 5 'the port number is missing' read holding 0 1 --port "socket://127.0.0.1"
# ser2net gone while a poll runs: the lost line ends the tool (exit 5) at once, not a time-out.
"$Q" read holding 0 1 --port "rfc2217://127.0.0.1:$ASCII_RFC" --mode ascii --poll 0.2 >"$WORK/poll.out" 2>&1 &
poller=$!
for ((i = 0; i < 100; i++)); do grep -q 'holding 0 = 42' "$WORK/poll.out" && break; sleep 0.1; done
kill -TERM "$ASCII_PID"
for ((i = 0; i < 100; i++)); do kill -0 "$poller" 2>/dev/null || break; sleep 0.1; done
CASES=$((CASES + 1))
if kill -0 "$poller" 2>/dev/null; then
    fail "poll: still running 10 s after ser2net ended: $(cat "$WORK/poll.out")"
    kill "$poller"
else
    wait "$poller"
    rc=$?
    [[ $rc -eq 5 ]] || fail "poll: exit $rc after ser2net ended, expected 5: $(cat "$WORK/poll.out")"
fi

echo "ser2net: $CASES cases, $FAILURES failed"
[[ $FAILURES -eq 0 ]]
