#!/usr/bin/env bash
# mbpoll (libmodbus's command-line client) through `quelvan gateway` to `quelvan serve` on the
# far end of a virtual null-modem: it reads what the server holds, writes, and gets the
# gateway's exceptions. Loopback only, on the port the gateway picks; everything this script
# starts is stopped at the end.
# Usage: mbpoll_test.sh QUELVAN
set -uo pipefail
Q=$1
if ! command -v mbpoll >/dev/null; then
    echo "FAIL: mbpoll is not installed (scripts/setup.sh installs it)"
    exit 1
fi
# shellcheck source=../support/script_harness.sh
source "$(dirname "$0")/../support/script_harness.sh"
# shellcheck source=../support/quelvan_harness.sh
source "$(dirname "$0")/../support/quelvan_harness.sh"

# await FILE PATTERN: whether a line of FILE matches PATTERN within 20 s.
await() {
    local i
    for ((i = 0; i < 200; i++)); do
        grep -Eq -- "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}

start_null_modem LINE
# Register 9 differs from its neighbours: a read shifted by one shows.
"$Q" serve -p "$LINE_B" --holding 0-99=7 --holding 9=1234 --input-registers 0-9=300 --coils 0-15 >"$WORK/serve.log" 2>&1 &
BACKGROUND+=($!)
await "$WORK/serve.log" 'serving address' || { echo "FATAL: quelvan serve: $(cat "$WORK/serve.log")"; exit 1; }
"$Q" gateway -p "$LINE_A" --listen 127.0.0.1:0 --timeout 2000 --retries 1 >"$WORK/gateway.log" 2>&1 &
BACKGROUND+=($!)
await "$WORK/gateway.log" 'gateway listening on' || { echo "FATAL: quelvan gateway: $(cat "$WORK/gateway.log")"; exit 1; }
PORT=$(sed -n 's/^gateway listening on 127\.0\.0\.1:\([0-9]*\);.*/\1/p' "$WORK/gateway.log")

# poll EXIT PATTERN... -- OPTION... [-- VALUE...]: runs mbpoll once against the gateway (5 s for
# a reply), writing the values when given; expects its exit code and a line matching each
# PATTERN.
poll() {
    local expected=$1 patterns=() options=() out rc p
    shift
    while [[ $1 != -- ]]; do patterns+=("$1"); shift; done
    shift
    while (($# > 0)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
    (($# > 0)) && shift
    CASES=$((CASES + 1))
    out=$(timeout 30 mbpoll -m tcp -1 -o 5 -p "$PORT" "${options[@]}" 127.0.0.1 "$@" 2>&1)
    rc=$?
    if [[ $rc -ne $expected ]]; then
        fail "mbpoll ${options[*]} $*: exit $rc, expected $expected:"$'\n'"$out"
        return
    fi
    for p in "${patterns[@]}"; do
        grep -Eq -- "$p" <<<"$out" || fail "mbpoll ${options[*]} $*: no /$p/ in:"$'\n'"$out"
    done
}
# values FIRST V...: the patterns of mbpoll's read lines, [FIRST]: V and on.
values() {
    local n=$1
    shift
    for v in "$@"; do
        printf '^\\[%d\\]:\\s+%s$\n' "$n" "$v"
        n=$((n + 1))
    done
}
mapfile -t held < <(values 1 7 7 7 7 7 7 7 7 7 1234)

poll 0 "${held[@]}" -- -a 1 -r 1 -c 10
poll 0 "$(values 11 7)" -- -a 1 -r 11 -c 1
poll 0 'Written 2 references' -- -a 1 -r 3 -- 4321 65535
poll 0 "$(values 3 4321 65535)" -- -a 1 -r 3 -c 2
poll 0 "$(values 1 300 300)" -- -t 3 -a 1 -r 1 -c 2
poll 0 'Written 3 references' -- -t 0 -a 1 -r 2 -- 1 0 1
poll 0 "$(values 1 0 1 0 1 0)" -- -t 0 -a 1 -r 1 -c 5
# The server's exception, and the gateway's own for a unit nobody answers.
poll 1 'Illegal data address' -- -a 1 -r 101 -c 1
poll 1 'Target device failed to respond' -- -a 2 -r 1 -c 1

# A broadcast (unit 0) is carried out and never answered: mbpoll, which waits for a reply all
# the same, times out, and the value is there when read through unit 1. An mbpoll that does
# not send unit 0 skips this.
broadcast=$(timeout 30 mbpoll -m tcp -1 -p "$PORT" -a 0 -r 5 -o 0.5 127.0.0.1 555 2>&1)
if grep -q 'timed out' <<<"$broadcast"; then
    poll 0 "$(values 5 555)" -- -a 1 -r 5 -c 1
elif grep -q 'Written' <<<"$broadcast"; then
    fail "broadcast: answered:"$'\n'"$broadcast"
else
    echo "SKIP: mbpoll does not send unit 0: $broadcast"
fi

echo "mbpoll: $CASES cases, $FAILURES failed"
[[ $FAILURES -eq 0 ]]
