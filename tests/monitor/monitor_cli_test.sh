#!/usr/bin/env bash
# End-to-end tests of `quelvan monitor` on the tap of a virtual null-modem: `quelvan serve` on
# one end answers the client commands and hand-made frames sent from the other, and the
# monitor must pair every request with its reply and judge every frame: exceptions, a foreign
# request nobody answers, a broadcast, corrupted, split and unasked-for frames, noise. RTU
# with JSON output on a paced cable, ASCII with text; the summary on SIGUSR1, at a stop and
# when the line goes away; argument and port errors.
#
# Usage: monitor_cli_test.sh path/to/quelvan
#
# Every wait is bounded. A hand-made frame is sent only once the monitor has shown the one
# before it, so that no two run together on the line.

set -u
Q=${1:?usage: monitor_cli_test.sh path/to/quelvan}
# shellcheck source=../support/script_harness.sh
source "$(dirname "$0")/../support/script_harness.sh"
# shellcheck source=../support/quelvan_harness.sh
source "$(dirname "$0")/../support/quelvan_harness.sh"

# rtu HEX...: the bytes and their CRC, as printf %b escapes.
rtu() {
    local crc=0xFFFF b i out=""
    for b in "$@"; do
        crc=$((crc ^ 0x$b))
        for ((i = 0; i < 8; i++)); do
            if ((crc & 1)); then crc=$(((crc >> 1) ^ 0xA001)); else crc=$((crc >> 1)); fi
        done
        out+="\\x$b"
    done
    printf '%s\\x%02X\\x%02X' "$out" $((crc & 0xFF)) $((crc >> 8))
}

# ascii HEX...: ':', the hex pairs and their LRC, CR LF.
ascii() {
    local sum=0 b out=":"
    for b in "$@"; do
        sum=$((sum + 0x$b))
        out+=$b
    done
    printf '%s%02X\\r\\n' "$out" $(((256 - sum % 256) % 256))
}

# put PORT BYTES: writes BYTES (printf %b escapes) to PORT, from a subshell, which cannot take
# the terminal as its controlling one.
put() { (printf '%b' "$2" >"$1"); }

# start_monitor NAME PORT [options]: quelvan monitor on PORT (output in $WORK/NAME.out, pid in
# NAME_PID), returning once it listens.
start_monitor() {
    local name=$1 port=$2
    shift 2
    "$Q" monitor --port "$port" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
    BACKGROUND+=($!)
    printf -v "${name}_PID" '%s' "$!"
    wait_for "$WORK/$name.out" '^(monitoring |\{"event":"monitoring")' "$name listening"
}

# key LINE NAME: the value of the top-level NAME of a JSON line (the names asked for here occur
# only at the top level).
key() { grep -oE "\"$2\":(\"[^\"]*\"|[0-9.]+)" <<<"$1" | head -1 | cut -d: -f2- | tr -d '"'; }

# described FILE: "N DIRECTION @ADDRESS COMMAND VERDICT #PAIR" for each frame of JSON output.
described() {
    local line address pair
    while IFS= read -r line; do
        [[ $line == *'"event":"frame"'* ]] || continue
        address=$(key "$line" address)
        pair=$(key "$line" reply)$(key "$line" request)
        echo "$(key "$line" frame) $(key "$line" direction)${address:+ @$address}${address:+ $(key "$line" command)}" \
            "$(key "$line" verdict)${pair:+ #$pair}"
    done <"$1"
}

# frame_line FILE N: the JSON line of frame N.
frame_line() { grep -E "\"frame\":$2," "$1"; }

# client ARGS...: a client command whose outcome the session does not depend on.
client() { timeout 30 "$Q" "$@" >>"$WORK/clients.log" 2>&1; }

# Arguments and ports -----------------------------------------------------------------------
expect_exit 4 "--port is required" monitor
expect_exit 4 "--address" monitor --port /dev/null --address 3
expect_exit 4 "--dtr" monitor --port /dev/null --dtr maybe
expect_exit 5 "--port /nonexistent" monitor --port /nonexistent

# RTU, JSON, a paced cable: every command and every fault --------------------------------------
start_null_modem L --tap --pace 19200
launch_server S --port "$L_B" --holding 0-19=7 --coils 0-15 --inputs 0-15 --input-registers 0-9=5 -- --port "$L_A"
start_monitor M "$L_T" --json --timeout 500
c=(--port "$L_A" --timeout 5000)
client read holding 0 3 "${c[@]}"
client read coils 0 10 "${c[@]}"
client read inputs 0 8 "${c[@]}"
client read input-registers 0 2 "${c[@]}"
client write coil 3 on "${c[@]}"
client write register 4 0xBEEF "${c[@]}"
client write coils 0 1 0 1 "${c[@]}"
client write registers 5 1 2 3 "${c[@]}"
client mask-write 4 0xFF00 0x0012 "${c[@]}"
client diag return-query-data "${c[@]}"
client diag bus-message-count "${c[@]}"
client file-write 1:0:10,20 "${c[@]}"
client file-read 1:0:2 "${c[@]}"
put "$L_A" "$(rtu 01 17 00 00 00 02 00 05 00 01 02 00 2A)"
wait_for "$WORK/M.out" '"frame":28,' "read/write multiple answered"
put "$L_A" "$(rtu 01 2B 0E 01 00)"
wait_for "$WORK/M.out" '"frame":30,' "device identification answered"
put "$L_A" "$(rtu 01 41 01 02)"
wait_for "$WORK/M.out" '"frame":32,' "a vendor command answered"
client read holding 30 2 "${c[@]}"
client read holding 0 1 --port "$L_A" -a 9 --timeout 300
client write register 6 777 --broadcast --port "$L_A"
put "$L_A" '\x01\x03\x00\x00\x00\x01\x00\x00'
wait_for "$WORK/M.out" '"frame":37,' "a corrupted frame"
split=$(rtu 01 03 00 00 00 01)
put "$L_A" "${split:0:16}"
wait_for "$WORK/M.out" '"frame":38,' "a frame's first half"
put "$L_A" "${split:16}"
wait_for "$WORK/M.out" '"frame":39,' "a frame's second half"
put "$L_A" "$(rtu 05 03 02 00 07)"
wait_for "$WORK/M.out" '"frame":40,' "a reply nobody asked for"
put "$L_A" '\xFF'
wait_for "$WORK/M.out" '"frame":41,' "noise"
client read holding 0 1 "${c[@]}"
wait_for "$WORK/M.out" '"frame":43,' "the last reply"
kill -USR1 "$M_PID"
wait_for "$WORK/M.out" '"event":"summary"' "summary on SIGUSR1"
kill -INT "$M_PID"
wait_exit "$M_PID" 0 "rtu monitor on SIGINT"

expected=(
    "1 request @1 read holding registers ok #2" "2 reply @1 read holding registers ok #1"
    "3 request @1 read coils ok #4" "4 reply @1 read coils ok #3"
    "5 request @1 read discrete inputs ok #6" "6 reply @1 read discrete inputs ok #5"
    "7 request @1 read input registers ok #8" "8 reply @1 read input registers ok #7"
    "9 request @1 write single coil ok #10" "10 reply @1 write single coil ok #9"
    "11 request @1 write single register ok #12" "12 reply @1 write single register ok #11"
    "13 request @1 write multiple coils ok #14" "14 reply @1 write multiple coils ok #13"
    "15 request @1 write multiple registers ok #16" "16 reply @1 write multiple registers ok #15"
    "17 request @1 mask write register ok #18" "18 reply @1 mask write register ok #17"
    "19 request @1 diagnostics ok #20" "20 reply @1 diagnostics ok #19"
    "21 request @1 diagnostics ok #22" "22 reply @1 diagnostics ok #21"
    "23 request @1 write file record ok #24" "24 reply @1 write file record ok #23"
    "25 request @1 read file record ok #26" "26 reply @1 read file record ok #25"
    "27 request @1 read/write multiple registers ok #28" "28 reply @1 read/write multiple registers ok #27"
    "29 request @1 read device identification ok #30" "30 reply @1 read device identification ok #29"
    "31 request @1 function 0x41 ok #32" "32 reply @1 function 0x41 ok #31"
    "33 request @1 read holding registers ok #34" "34 reply @1 read holding registers ok #33"
    "35 request @9 read holding registers no_reply"
    "36 request @0 write single register ok"
    "37 unknown checksum_error"
    "38 unknown checksum_error" "39 unknown checksum_error"
    "40 reply @5 read holding registers unmatched"
    "41 unknown noise"
    "42 request @1 read holding registers ok #43" "43 reply @1 read holding registers ok #42"
)
CASES=$((CASES + 1))
got=$(described "$WORK/M.out")
if [[ $got != "$(printf '%s\n' "${expected[@]}")" ]]; then
    fail "rtu session:"$'\n'"$(diff <(printf '%s\n' "${expected[@]}") <(echo "$got"))"$'\n'"$(cat "$WORK/M.out")"
fi
# What the frames carried, where the server's answer is certain.
CASES=$((CASES + 1))
for check in '1:"fields":\{"count":3,"start":0\}' '2:"fields":\{"values":\[7,7,7\]\}' '2:"response_ms":[0-9.]+' \
    '4:"values":\[0,0,0,0,0,0,0,0,0,0\]' '12:"register":4,"value":48879' '16:"count":3,"start":5' \
    '34:"exception_code":2,"exception_text":"Illegal data address"' '36:"broadcast":true' \
    '37:"data":"01 03 00 00 00 01 00 00"' '40:"values":\[7\]' '43:"values":\[7\]'; do
    frame_line "$WORK/M.out" "${check%%:*}" | grep -Eq -- "${check#*:}" ||
        fail "frame ${check%%:*}: no /${check#*:}/ in $(frame_line "$WORK/M.out" "${check%%:*}")"
done
# The summary at the stop (the last line) and the one on SIGUSR1 before it.
CASES=$((CASES + 1))
summary=$(tail -1 "$WORK/M.out")
for pattern in '"event":"summary"' '"frames":43,' \
    '"address":0,"errors":0,"exceptions":0,"replies":0,"requests":1,"timeouts":0' \
    '"address":1,"errors":0,"exceptions":[2-9],"replies":18,"requests":18,"response_max_ms":[0-9.]+,"response_median_ms":[0-9.]+,"timeouts":0' \
    '"address":5,"errors":1,"exceptions":0,"replies":1,"requests":0' \
    '"address":9,"errors":0,"exceptions":0,"replies":0,"requests":1,"timeouts":1' \
    '"line":\{"checksum_errors":3,"line_errors":0,"noise":1,"too_long":0\}'; do
    grep -Eq -- "$pattern" <<<"$summary" || fail "rtu summary: no /$pattern/ in $summary"
done
[[ $(grep -c '"event":"summary"' "$WORK/M.out") -eq 2 ]] || fail "rtu: not one summary on SIGUSR1 and one at the stop"
[[ -s $WORK/M.err ]] && fail "rtu monitor wrote to stderr: $(cat "$WORK/M.err")"

# ASCII, text; the line goes away -------------------------------------------------------------
start_null_modem N --tap
launch_server T --port "$N_B" --mode ascii --holding 0-19=7 -- --port "$N_A" --mode ascii
start_monitor P "$N_T" --mode ascii
a=(--port "$N_A" --mode ascii --timeout 5000)
client read holding 0 2 "${a[@]}"
client write register 1 5 "${a[@]}"
client read holding 50 1 "${a[@]}"
put "$N_A" ':010300000001FC\r\n'
wait_for "$WORK/P.out" '#7 ' "a frame with a wrong LRC"
put "$N_A" 'xyz'
wait_for "$WORK/P.out" '#8 ' "characters outside a frame"
put "$N_A" ':0103'
wait_for "$WORK/P.out" '#9 ' "a frame broken off"
client read holding 0 1 --port "$N_A" --mode ascii -a 9 --timeout 300
client read holding 0 1 "${a[@]}"
wait_for "$WORK/P.out" '#12 ' "the last reply"
kill -TERM "$N_PID"
wait_exit "$P_PID" 5 "ascii monitor on a lost line"
CASES=$((CASES + 1))
for pattern in \
    '#1  request  @1  read holding registers: start 0, count 2  ok, reply #2$' \
    '#2  reply    @1  read holding registers: values 7 7  ok, [0-9.]+ ms after #1$' \
    '#4  reply    @1  write single register: register 1, value 5  ok, [0-9.]+ ms after #3$' \
    '#6  reply    @1  read holding registers: exception 2 \(Illegal data address\)  ok, [0-9.]+ ms after #5$' \
    '#7  \?  +:010300000001FC\\r\\n  LRC error$' \
    '#8  \?  +xyz  noise$' \
    '#9  \?  +:0103  noise$' \
    '#10  request  @9  read holding registers: start 0, count 1  no reply within 1000 ms$' \
    '#12  reply    @1  read holding registers: values 7  ok, [0-9.]+ ms after #11$' \
    '^summary: 12 frames in [0-9.]+ s$' \
    '^  @1: requests 4, replies 4, exceptions 1, errors 0, time-outs 0, response median [0-9.]+ ms, max [0-9.]+ ms$' \
    '^  @9: requests 1, replies 0, exceptions 0, errors 0, time-outs 1$' \
    '^  line: checksum errors 1, noise 2, too long 0, line errors 0$'; do
    grep -Eq -- "$pattern" "$WORK/P.out" || fail "ascii: no /$pattern/ in:"$'\n'"$(cat "$WORK/P.out")"
done
grep -q -- "--port $N_T: " "$WORK/P.err" || fail "ascii: the lost line is not reported: $(cat "$WORK/P.err")"

echo "monitor cli: $CASES cases, $FAILURES failures"
[[ $FAILURES -eq 0 ]]
