#!/usr/bin/env bash
# End-to-end tests of the quelvan program: every client subcommand against `quelvan serve` on
# a virtual null-modem (`quelvan null-modem`) in RTU and ASCII, the exit code of each outcome,
# bad arguments, --poll with SIGINT, serve with SIGTERM, serve's ready line and dropped frames,
# and the simulation.
#
# Usage: cli_test.sh path/to/quelvan
#
# Every wait is bounded: port paths are read with a time-out, the servers are ready once a
# read has been answered (retried), and replies that should come get a generous time-out.

set -u
Q=${1:?usage: cli_test.sh path/to/quelvan}
# shellcheck source=../support/script_harness.sh
source "$(dirname "$0")/../support/script_harness.sh"
# shellcheck source=../support/quelvan_harness.sh
source "$(dirname "$0")/../support/quelvan_harness.sh"

# start_server NAME PORT CLIENT_PORT MODE [serve options]: launch_server on PORT, probed from
# CLIENT_PORT with the client options in PROBE_OPTIONS.
PROBE_OPTIONS=()
start_server() {
    local name=$1 port=$2 client=$3 mode=$4
    shift 4
    launch_server "$name" --port "$port" --mode "$mode" "$@" -- --port "$client" --mode "$mode" "${PROBE_OPTIONS[@]}"
}

# check EXPECTED_EXIT PATTERN ARGS...: runs quelvan ARGS; the exit code must be EXPECTED_EXIT and
# the output (stdout and stderr) must match the extended regular expression PATTERN. Requests
# that expect an answer get a generous time-out unless they set one.
check() {
    local expected=$1 pattern=$2 out rc
    shift 2
    local args=("$@")
    if [[ " ${args[*]} " != *" --timeout "* && " ${args[*]} " == *" --port "* && $expected -le 1 ]]; then
        args+=(--timeout 5000)
    fi
    CASES=$((CASES + 1))
    out=$("$Q" "${args[@]}" 2>&1)
    rc=$?
    if [[ $rc -ne $expected ]]; then
        fail "quelvan ${args[*]}: exit $rc, expected $expected; output:"$'\n'"$out"
    elif ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "quelvan ${args[*]}: output does not match /$pattern/:"$'\n'"$out"
    fi
}

cat >"$WORK/map.txt" <<'EOF'
# the items of the RTU server
coils 0-99
inputs 0-15
inputs 3 = 1
holding 0-99 = 7
input-registers 0-9 = 0x1234   # 4660
EOF
cat >"$WORK/bad.map" <<'EOF'
coils 0-9
holdin 0-9 = 1
EOF

# Each mode: a plain cable with a server (RTU from the map file, ASCII from the same ranges on
# the command line), and an echoing cable (its first port hears its own bytes back).
start_null_modem LINE_RTU
start_null_modem LINE_ASCII
start_null_modem ECHO_RTU --echo
start_null_modem ECHO_ASCII --echo
start_server SERVE_RTU "$LINE_RTU_B" "$LINE_RTU_A" rtu --map "$WORK/map.txt"
start_server SERVE_ASCII "$LINE_ASCII_B" "$LINE_ASCII_A" ascii \
    --coils 0-99 --inputs 0-15 3=1 --holding 0-99=7 --input-registers 0-9=0x1234
# The echoing RTU cable has a server too: with --echo the client skips the echo and gets the reply.
PROBE_OPTIONS=(--echo)
start_server SERVE_ECHO "$ECHO_RTU_B" "$ECHO_RTU_A" rtu

for mode in rtu ascii; do
    if [[ $mode == rtu ]]; then port=$LINE_RTU_A echo_port=$ECHO_RTU_A; else port=$LINE_ASCII_A echo_port=$ECHO_ASCII_A; fi
    m=(--port "$port" --mode "$mode")
    # Every client subcommand, and what the server answers.
    check 0 'holding 1 = 7 \(0x0007\)' read holding 0 2 "${m[@]}"
    check 0 'input-register 9 = 4660 \(0x1234\)' read input-registers 8 2 "${m[@]}"
    check 0 'inputs 0-7 = 0 0 0 1 0 0 0 0' read inputs 0 8 "${m[@]}"
    check 0 'write single coil 5 = on @1: normal reply' write coil 5 on "${m[@]}"
    check 0 'write multiple coils 10-12 @1: normal reply' write coils 10 1 1 0 "${m[@]}"
    check 0 'coils 0-7 = 0 0 0 0 0 1 0 0' read coils 0 16 "${m[@]}"
    check 0 'coils 8-15 = 0 0 1 1 0 0 0 0' read coils 0 16 "${m[@]}"
    check 0 'holding 3 = 48879 \(0xBEEF\)' write register 3 0xBEEF "${m[@]}"
    check 0 'write multiple registers 20-22 @1: normal reply' write registers 20 1 2 3 "${m[@]}"
    check 0 'holding 21 = 2 ' read holding 20 3 "${m[@]}"
    check 0 '@broadcast: sent' write register 30 999 --broadcast "${m[@]}"
    check 0 '@broadcast: sent' write coils 40 1 1 --broadcast "${m[@]}"
    check 0 'holding 30 = 999' read holding 30 1 "${m[@]}"
    check 0 'coils 40-41 = 1 1' read coils 40 2 "${m[@]}"
    check 0 '"reply":"normal".*"values":\[7,7\]' read holding 0 2 --json "${m[@]}"
    check 0 ' RX  (01 03 02 00 07|:01030200)' read holding 0 1 --frames "${m[@]}"
    # The server refuses what is outside its map.
    check 1 'exception reply, code 2: Illegal data address' read holding 95 10 "${m[@]}"
    check 1 '"reply":"exception","server":1,' read holding 95 10 --json "${m[@]}"
    # It answers diagnostics, mask writes and file records too.
    check 0 'normal reply' mask-write 50 0xFF00 0x0012 "${m[@]}"
    check 0 'holding 50 = 18 ' read holding 50 1 "${m[@]}"
    check 0 'normal reply' diag return-query-data "${m[@]}"
    check 0 'normal reply' file-write 4:1:1,2,3 "${m[@]}"
    check 0 'file 4 register 3 = 3 ' file-read 4:1:3 "${m[@]}"
    check 1 'exception reply, code 2: Illegal data address' mask-write 100 0xFF00 0x0012 "${m[@]}"
    # Nobody at address 9: no reply, after each attempt.
    check 2 '@9: no reply \(2 attempts\)' read holding 0 1 --address 9 --timeout 200 --retries 2 "${m[@]}"
    # A server told to listen only never replies: the command was sent, and that is success.
    check 0 '^diagnostics force-listen-only @9: sent \(a server in listen-only mode does not reply\)$' \
        diag force-listen-only --address 9 --timeout 200 "${m[@]}"
    check 0 '"reply":"sent"' diag force-listen-only --address 9 --timeout 200 --json "${m[@]}"
    # An echoing line without --echo: the echo is taken for the reply and does not fit it.
    check 3 '@9: unmatched reply' read holding 0 3 --address 9 --timeout 300 --port "$echo_port" --mode "$mode"
    check 2 '@9: no reply' read holding 0 3 --address 9 --timeout 300 --echo --port "$echo_port" --mode "$mode"
done
check 0 'read holding registers 0-2 @1: normal reply' read holding 0 3 --echo --port "$ECHO_RTU_A"

# Standard line timing: a server that tells frames apart by the standard's 3.5-character gap
# (2 ms at 19200), and a client that also takes a reply as complete on its expected length.
# Normal replies, an exception reply and a write all come through. The cable is not paced: a
# relay held back for 2 ms by a loaded machine (or a sanitizer) would split frames.
start_null_modem FAST_RTU
PROBE_OPTIONS=(--line-timing standard)
start_server SERVE_FAST "$FAST_RTU_B" "$FAST_RTU_A" rtu --line-timing standard --holding 0-99=5 --coils 0-15
PROBE_OPTIONS=()
fast=(--port "$FAST_RTU_A" --line-timing standard --reply-end length)
check 0 'holding 98 = 5 ' read holding 97 3 "${fast[@]}"
check 0 'write multiple registers 10-12 @1: normal reply' write registers 10 1 2 3 "${fast[@]}"
check 0 'holding 11 = 2 ' read holding 10 3 "${fast[@]}"
check 0 'write single coil 1 = on @1: normal reply' write coil 1 on "${fast[@]}"
check 0 'coils 0-7 = 0 1 0 0 0 0 0 0' read coils 0 8 "${fast[@]}"
check 1 'exception reply, code 2: Illegal data address' read holding 95 10 "${fast[@]}"

# Bad arguments: one line naming the argument, exit 4, and nothing sent (the server logs no
# request: the read afterwards is the only new one).
logged=$(wc -l <"$WORK/SERVE_RTU.log")
p=(--port "$LINE_RTU_A")
check 4 'not expected: --bogus' read holding 0 1 --bogus "${p[@]}"
check 4 '^quelvan: COUNT: Register count must be between 1 and 125$' read holding 0 0 "${p[@]}"
check 4 '^quelvan: COUNT: Discrete i/o count must be between 1 and 2008$' read coils 0 0 "${p[@]}"
check 4 '^quelvan: COUNT: Register count must be between 1 and 125$' read input-registers 0 126 "${p[@]}"
check 4 '^quelvan: START: Starting register index is invalid \(65535\)$' read holding 65535 2 "${p[@]}"
check 4 '^quelvan: START: 65536 is out of range \(0..65535\)$' read holding 65536 1 "${p[@]}"
check 4 '^quelvan: VALUE: 70000 is out of range \(0..65535\)$' write register 0 70000 "${p[@]}"
check 4 "^quelvan: VALUE: 'x' is not a bit value" write coils 0 1 x "${p[@]}"
check 4 '^quelvan: VALUE: Discrete i/o count must be between 1 and 1976$' write coils 0 $(printf '1 %.0s' {1..1977}) "${p[@]}"
check 4 '^quelvan: VALUE: write coil takes one value' write coil 0 1 0 "${p[@]}"
check 4 '^quelvan: AND: 0x10000 is out of range' mask-write 1 0x10000 0 "${p[@]}"
check 4 '^quelvan: ACTION: nonsense not in' diag nonsense "${p[@]}"
check 4 '^quelvan: 4:10000:1: Starting register index is invalid \(10000\)$' file-read 4:10000:1 "${p[@]}"
check 4 '^quelvan: 4:1:200: The file record request does not fit in a frame' file-read 4:1:200 "${p[@]}"
check 4 '^quelvan: 4:1: expected FILE:RECORD:VALUE' file-write 4:1 "${p[@]}"
check 4 '^quelvan: --address: Value must be between 1 and 247$' read holding 0 1 --address 248 "${p[@]}"
check 4 '^quelvan: --retries: Value must be between 1 and 4294967295$' read holding 0 1 --retries 0 "${p[@]}"
check 4 '^quelvan: --mode: tcp not in' read holding 0 1 --mode tcp "${p[@]}"
check 4 '^quelvan: --line-timing: fast not in' read holding 0 1 --line-timing fast "${p[@]}"
check 4 '^quelvan: --reply-end: soon not in' read holding 0 1 --reply-end soon "${p[@]}"
check 4 'not expected: .*--reply-end' serve --reply-end length "${p[@]}"
check 4 '^quelvan: --poll: ' read holding 0 1 --poll 0 "${p[@]}"
check 4 'not expected: --broadcast' read holding 0 1 --broadcast "${p[@]}"
check 4 '^quelvan: --port is required' read holding 0 1
check 4 "bad.map:2: unknown table 'holdin'" serve --map "$WORK/bad.map" "${p[@]}"
check 4 "^quelvan: --holding: '9-2' ends before it starts$" serve --holding 9-2 "${p[@]}"
check 0 'holding 0 = 7' read holding 0 1 "${p[@]}"
(($(wc -l <"$WORK/SERVE_RTU.log") == logged + 1)) ||
    fail "a rejected command reached the server: $(tail -n +$((logged + 1)) "$WORK/SERVE_RTU.log")"

# ---- Hardened arguments, map files and output, and typed register values ----
# Every one of these is refused before the port is opened: exit 4 and nothing sent.
logged=$(wc -l <"$WORK/SERVE_RTU.log")
p=(--port "$LINE_RTU_A")
# An empty value is no value, whatever the option's type (CLI11 would read it as 0); a flag
# takes none.
for opt in --timeout --data-bits --stop-bits --silent-interval --baud --retries --poll --address --port \
    --mode --type --order; do
    check 4 "^quelvan: $opt: " read holding 0 1 "$opt" '' "${p[@]}"
done
# refused_at_once PATTERN ARGS...: like check 4, for commands that would otherwise run until
# stopped (a server, a cable): bounded by a time-out. The servers get a port that does not
# exist, so that one that accepted its arguments ends at once (exit 5) and disturbs no line.
nowhere=(--port /dev/quelvan-no-such-port)
refused_at_once() {
    local pattern=$1 out rc
    shift
    CASES=$((CASES + 1))
    out=$(timeout 60 "$Q" "$@" 2>&1)
    rc=$?
    [[ $rc -eq 4 ]] && grep -Eq -- "$pattern" <<<"$out" || fail "quelvan $*: exit $rc, expected 4 /$pattern/: $out"
}
refused_at_once '^quelvan: --map: an empty value is not allowed' serve --map '' "${nowhere[@]}"
refused_at_once '^quelvan: --silent-interval: an empty value is not allowed' serve --silent-interval '' "${nowhere[@]}"
refused_at_once '^quelvan: --pace: an empty value is not allowed' null-modem --pace ''
check 4 '^quelvan: echo was given a disallowed flag override' read holding 0 1 --echo=5 "${p[@]}"
check 4 '^quelvan: --stop-bits: 1\.5 is not 1 or 2 \(' read holding 0 1 --stop-bits 1.5 "${p[@]}"
# The field's own range, however long the number.
check 4 '^quelvan: --address: Value must be between 1 and 247$' read holding 0 1 -a 99999999999 "${p[@]}"
check 4 '^quelvan: --address: Value must be between 1 and 247$' read holding 0 1 -a 99999999999999999999999 "${p[@]}"
check 4 '^quelvan: COUNT: Register count must be between 1 and 125$' read holding 0 4294967296 "${p[@]}"
# A broadcast ignores --address, but a bad one is still a bad argument.
check 4 '^quelvan: --address: Value must be between 1 and 247$' write register 0 1 --broadcast -a 248 "${p[@]}"
check 4 '^quelvan: --address: Value must be between 1 and 247$' write coils 0 1 --broadcast -a 0x100 "${p[@]}"
# File records the standard does not have: file 0, no registers.
check 4 '^quelvan: 1:0:0 \(COUNT\): 0 is out of range \(1\.\.65535\)$' file-read 1:0:0 "${p[@]}"
check 4 '^quelvan: 0:0:1 \(FILE\): 0 is out of range \(1\.\.65535\)$' file-write 0:0:1 "${p[@]}"
check 4 '^quelvan: 0:3:2 \(FILE\): 0 is out of range' file-read 4:1:1 0:3:2 "${p[@]}"
# Value types that do not fit the command or its limits.
check 4 '^quelvan: --type: write register writes one register and a f32 value takes 2 \(use write registers\)$' \
    write register 0 1.5 --type f32 "${p[@]}"
check 4 '^quelvan: --type, --order: only registers' read coils 0 8 --type u32 "${p[@]}"
check 4 '^quelvan: --type, --order: only registers' write coils 0 1 --order dcba "${p[@]}"
check 4 '^quelvan: COUNT: a read of f32 values takes 1 to 62 of them \(2 registers each, 125 registers at most\), not 63$' \
    read holding 0 63 --type f32 "${p[@]}"
check 4 '^quelvan: COUNT: a read of f64 values takes 1 to 31 of them .*, not 0$' read input-registers 0 0 --type f64 "${p[@]}"
check 4 '^quelvan: COUNT: a read of u32 values .*, not 4294967296$' read holding 0 4294967296 --type u32 "${p[@]}"
check 4 '^quelvan: COUNT: a read of u32 values .*, not that many$' read holding 0 99999999999999999999 --type u32 "${p[@]}"
check 4 '^quelvan: VALUE: a write takes at most 61 f32 values \(2 registers each\), not 62$' \
    write registers 0 $(printf '1.5 %.0s' {1..62}) --type f32 "${p[@]}"
check 4 '^quelvan: START: Starting register index is invalid \(65535\)$' read holding 65535 1 --type u32 "${p[@]}"
check 4 '^quelvan: VALUE: 32768 is out of range for i16 \(-32768\.\.32767\)$' write registers 0 32768 --type i16 "${p[@]}"
check 4 "^quelvan: VALUE: '0x42F6' is not a number \(f32\)$" write registers 0 0x42F6 --type f32 "${p[@]}"
check 4 "^quelvan: --type: float not in" read holding 0 1 --type float "${p[@]}"
check 4 "^quelvan: --order: little not in" read holding 0 1 --order little "${p[@]}"
(($(wc -l <"$WORK/SERVE_RTU.log") == logged)) ||
    fail "a rejected command reached the server: $(tail -n +$((logged + 1)) "$WORK/SERVE_RTU.log")"

# Map files: a line the grammar does not describe is refused with its line number, quoted in
# full (a NUL byte does not cut the message short); a byte-order mark and CR LF line ends are
# fine. A map that is accepted gets as far as the port (exit 5).
printf 'coils 0-9\nholding 0-9 = 5 6\n' >"$WORK/two-values.map"
printf 'holding 1 2 = 7\n' >"$WORK/two-starts.map"
printf 'coils 0-9\nhold\0ing 0 = 1 # a NUL\n' >"$WORK/nul.map"
printf 'coils 0-9\n\n= 5\n' >"$WORK/no-table.map"
printf 'holding 0-9 =\n' >"$WORK/no-value.map"
printf 'holding 0 - 9\n' >"$WORK/blank-range.map"
{ printf 'coils 0-9\n# '; head -c 2000 /dev/zero | tr '\0' x; printf '\n'; } >"$WORK/long.map"
printf '\xEF\xBB\xBF# saved by an editor\r\nholding 0-9 = 3\r\ncoils\t0-9=1 # tabs\r\n' >"$WORK/bom.map"
for c in "two-values.map|:2: one value after '=', found '6' after '5'$" \
    "two-starts.map|:1: expected 'TABLE START\[-END\] \[= VALUE\]', found '2' after the range$" \
    "nul.map|:2: control character 0x00 in column 5$" \
    "no-table.map|:3: '=' without a table and range$" \
    "no-value.map|:1: no value after '='$" \
    "blank-range.map|:1: expected 'TABLE START\[-END\] \[= VALUE\]', found '-' after the range$" \
    "long.map|:2: longer than 1000 characters$"; do
    refused_at_once "^quelvan: .*/${c%%|*}${c#*|}" serve --map "$WORK/${c%%|*}" "${nowhere[@]}"
done
check 5 'Could not open serial port' serve --map "$WORK/bom.map" "${nowhere[@]}"
# An endless file is refused at once, without reading it into memory.
refused_at_once "^quelvan: --map: '/dev/zero' is larger than 1 MiB$" serve --map /dev/zero "${nowhere[@]}"

# Output that cannot be written is an error on stderr, not a success; a reader that closes
# its pipe ends the tool quietly, also when SIGPIPE is ignored.
for args in "--help" "read holding 0 1 --port $LINE_ASCII_A --mode ascii --timeout 5000"; do
    CASES=$((CASES + 1))
    # shellcheck disable=SC2086
    err=$("$Q" $args 2>&1 >/dev/full)
    rc=$?
    [[ $rc -eq 6 && $err == "quelvan: cannot write the output: No space left on device" ]] ||
        fail "quelvan $args >/dev/full: exit $rc: $err"
done
for ignore in '' PIPE; do
    CASES=$((CASES + 1))
    out=$([[ -z $ignore ]] || trap '' "$ignore"
        timeout 60 "$Q" read holding 0 1 --port "$LINE_ASCII_A" --mode ascii --timeout 5000 --poll 0.05 \
            2>"$WORK/pipe.err" | head -1
        echo "exit ${PIPESTATUS[0]}")
    [[ $out == *"@1: normal reply"*"exit "@(0|141) && ! -s $WORK/pipe.err ]] ||
        fail "quelvan --poll | head -1 (trap '' $ignore): $out / $(cat "$WORK/pipe.err")"
done

# Typed values, both modes: written over their registers and read back, in text and JSON.
for mode in rtu ascii; do
    if [[ $mode == rtu ]]; then port=$LINE_RTU_A; else port=$LINE_ASCII_A; fi
    m=(--port "$port" --mode "$mode")
    check 0 'write multiple registers 50-51 @1: normal reply' write registers 50 123.456 --type f32 "${m[@]}"
    check 0 'holding 51 = 59769 \(0xE979\)' read holding 50 2 "${m[@]}"
    check 0 'holding 50-51 = 123\.456 \(0x42F6 0xE979\)' read holding 50 1 --type f32 "${m[@]}"
    check 0 'holding 50-51 = -1\.8833671e\+25 \(0x42F6 0xE979\)' read holding 50 1 --type f32 --order cdab "${m[@]}"
    check 0 '"values":\[123\.456\]' read holding 50 1 --type f32 --json "${m[@]}"
    check 0 'write multiple registers 52-59 @1: normal reply' write registers 52 -2 0x0102030405060708 \
        --type i64 --order dcba "${m[@]}"
    check 0 '"count":2,.*"order":"dcba".*"registers":\[65279,65535,65535,65535,2055,1541,1027,513\].*"values":\[-2,72623859790382856\]' \
        read holding 52 2 --type i64 --order dcba --json "${m[@]}"
    check 0 'holding 56-59 = 578437695752307201 ' read holding 56 1 --type u64 "${m[@]}"
    # A value that starts with '-' but is not a number follows '--'.
    check 0 '"values":\["NaN","Infinity","-Infinity",0\.1\]' write registers 60 --type f32 --json "${m[@]}" \
        --timeout 5000 -- nan inf -inf 0.1
    check 0 'holding 66-67 = 0\.1 \(0x3DCC 0xCCCD\)' read holding 60 4 --type f32 "${m[@]}"
    check 0 '"values":\["NaN","Infinity","-Infinity",0\.1\]' read holding 60 4 --type f32 --json "${m[@]}"
    check 0 'write single register 61 = 65279 \(0xFEFF\)' write register 61 -2 --type i16 --order badc "${m[@]}"
    check 0 'holding 61 = -2 \(0xFEFF\)' read holding 61 1 --type i16 --order badc "${m[@]}"
    check 0 'write multiple registers 70-73 @1: normal reply' write registers 70 -100000 2147483647 --type i32 "${m[@]}"
    check 0 'holding 70-71 = -100000 \(0xFFFE 0x7960\)' read holding 70 2 --type i32 "${m[@]}"
done
# ---- end of the hardened arguments and typed values ----

# Forms: a designed connection gives the line settings (handler names and all), options given
# override them, and a form that does not fit is a usage error naming the file and line.
start_null_modem FORM
form() {  # form FILE PORT [connection property lines]: one connection, a client and a server
    local file=$1 port=$2
    shift 2
    {
        echo 'object Form1: TForm'
        echo '  object ModbusConnection1: TModbusConnection'
        echo "    Port = '$port'"
        printf '    %s\n' "$@"
        echo '    OnAfterOpen = ModbusConnection1AfterOpen'
        echo '    OnFrameReceive = ModbusConnection1FrameReceive'
        echo '  end'
        echo '  object ModbusClient1: TModbusClient'
        echo '    Connection = ModbusConnection1'
        echo '    OnHoldingRegistersRead = ModbusClient1HoldingRegistersRead'
        echo '  end'
        echo '  object ModbusServer1: TModbusServer'
        echo '    Address = 5'
        echo '    Connection = ModbusConnection1'
        echo '    OnAcceptCommand = ModbusServer1AcceptCommand'
        echo '  end'
        echo 'end'
    } >"$WORK/$file"
}
line9600=('BaudRate = br9600' 'Parity = psNone' 'ReceiveTimeout = 3000' 'TurnaroundDelay = 50' 'Active = True')
form client.form "$FORM_A" "${line9600[@]}"
form server.form "$FORM_B" "${line9600[@]}" 'ConnectionMode = cmClient'
form ascii.form "$LINE_ASCII_A" 'TransmissionMode = tmASCII' 'ReceiveTimeout = 3000'
# Two connections: the second one's lines follow the first's.
sed -e '/^  object ModbusClient1/,$d' "$WORK/ascii.form" >"$WORK/two.form"
sed -n '/^  object ModbusConnection1/,/^  end/p' "$WORK/client.form" | sed 's/ModbusConnection1/ModbusConnection2/' >>"$WORK/two.form"
echo 'end' >>"$WORK/two.form"
sed '/^  object ModbusConnection1/,/^  end/d; /Connection = /d' "$WORK/client.form" >"$WORK/none.form"
sed 's/Parity = psNone/Parity = psNothing/' "$WORK/client.form" >"$WORK/bad.form"
mkdir "$WORK/dir.form"
# Clients with their own server addresses: 5 (the served one), 9, and one on no connection.
sed '/^  object ModbusClient1/,/^  end/d' "$WORK/client.form" | sed '$d' >"$WORK/clients.form"
for c in 'ModbusClient1|5|    Connection = ModbusConnection1' 'ModbusClient2|9|    Connection = ModbusConnection1' \
    'ModbusClient3|9|'; do
    IFS='|' read -r name address connection <<<"$c"
    printf '  object %s: TModbusClient\n    ServerAddress = %s\n%s\n  end\n' "$name" "$address" "$connection"
done | sed '/^$/d' >>"$WORK/clients.form"
echo 'end' >>"$WORK/clients.form"
sed '/^  object ModbusClient[23]/,/^  end/d' "$WORK/clients.form" >"$WORK/client5.form"
# The server takes its port, line and address (its form's server's) from the form.
launch_server SERVE_FORM --form "$WORK/server.form" --holding 0-9=42 -- --form "$WORK/client.form" --address 5
grep -q "serving address 5 on $FORM_B (RTU, 9600 baud 8N1)" "$WORK/SERVE_FORM.log" ||
    fail "serve --form: $(cat "$WORK/SERVE_FORM.log")"
check 0 'holding 1 = 42' read holding 0 2 --form "$WORK/client.form" --address 5
check 0 'holding 1 = 42' read holding 0 2 --form "$WORK/two.form" --connection ModbusConnection2 --address 5
# A client command takes the address of the form's client on that connection; -a overrides it.
check 0 'holding 1 = 42' read holding 0 2 --form "$WORK/client5.form"
check 0 'holding 1 = 42' read holding 0 2 --form "$WORK/clients.form" --client ModbusClient1
check 2 '@9: no reply' read holding 0 2 --form "$WORK/clients.form" --client ModbusClient2 --timeout 300
check 0 'holding 1 = 42' read holding 0 2 --form "$WORK/clients.form" --client ModbusClient2 -a 5
check 0 'holding 1 = 42' read holding 0 2 --form "$WORK/clients.form" --address 5
check 4 '^quelvan: --form .*clients.form: ModbusConnection1 has 2 clients \(ModbusClient1, ModbusClient2\): choose one with --client or give --address$' \
    read holding 0 2 --form "$WORK/clients.form"
check 4 '^quelvan: --client: ModbusClient3 in .* is not on ModbusConnection1$' \
    read holding 0 2 --form "$WORK/clients.form" --client ModbusClient3
check 4 '^quelvan: --client: ModbusServer1 in .* is a TModbusServer, not a TModbusClient$' \
    read holding 0 2 --form "$WORK/clients.form" --client ModbusServer1 -a 5
check 4 '^quelvan: --client: the form .* has no component named Nope$' \
    read holding 0 2 --form "$WORK/clients.form" --client Nope
check 4 '^quelvan: --client requires --form' read holding 0 1 --client ModbusClient1 --port "$FORM_A"
# ASCII from the form; options given override the form, the others keep it.
check 0 'holding 1 = 7 ' read holding 0 2 --form "$WORK/ascii.form"
check 0 'holding 1 = 7 ' read holding 0 2 --form "$WORK/two.form"  --connection ModbusConnection1
check 2 '@1: no reply' read holding 0 2 --form "$WORK/ascii.form" --mode rtu --timeout 300
check 2 '@5: no reply' read holding 0 2 --form "$WORK/client.form" --address 5 --mode ascii --timeout 300
check 0 'holding 1 = 7 ' read holding 0 2 --form "$WORK/client.form" --port "$LINE_RTU_A"
check 2 '@1: no reply' read holding 0 2 --form "$WORK/client.form" --port "$LINE_ASCII_A" --timeout 300
# A form that does not give a connection: exit 4 before any port is opened.
for c in "two.form|ModbusConnection1, ModbusConnection2.*--connection" \
    "none.form|has no TModbusConnection" \
    "bad.form|bad.form, line 5: psNothing is not a value of Parity" \
    "missing.form|missing.form: No such file or directory" \
    "dir.form|dir.form: is a directory"; do
    check 4 "^quelvan: --form .*${c#*|}" read holding 0 1 --form "$WORK/${c%%|*}"
done
check 4 "^quelvan: --form .*/two.form: .*ModbusConnection1, ModbusConnection2" serve --form "$WORK/two.form"
check 4 '^quelvan: --form /dev/null: not a regular file' serve --form /dev/null
check 4 '^quelvan: --form: no file named$' read holding 0 1 --form ''
check 4 '^quelvan: --connection: the form .* has no component named Nope$' \
    read holding 0 1 --form "$WORK/client.form" --connection Nope
check 4 '^quelvan: --connection: ModbusClient1 in .* is a TModbusClient, not a TModbusConnection$' \
    read holding 0 1 --form "$WORK/client.form" --connection ModbusClient1
check 4 '^quelvan: --connection requires --form' read holding 0 1 --connection ModbusConnection1 --port "$FORM_A"

# A port that does not exist: exit 5 with the library's message and the system's reason.
check 5 '^quelvan: --port /dev/quelvan-no-such-port: Could not open serial port \(.*No such file or directory' \
    read holding 0 1 --port /dev/quelvan-no-such-port
check 5 '^quelvan: --port /dev/quelvan-no-such-port: Could not open serial port \(.*No such file or directory' \
    serve --port /dev/quelvan-no-such-port

# --help for the tool and every subcommand, --version alone; ports lists without failing.
check 0 'Usage: quelvan ' --help
check 0 '^quelvan [0-9]+\.[0-9]+\.[0-9]+$' --version
for sub in ports read write mask-write diag file-read file-write serve simulate null-modem; do
    check 0 "Usage: quelvan $sub " "$sub" --help
done
check 0 '' ports
check 0 '^\{"ports":\[' ports --json

# --poll repeats until SIGINT, then ends with the last outcome's code.
coproc POLL { exec "$Q" read holding 0 1 --port "$LINE_RTU_A" --timeout 5000 --poll 0.1; }
poll_pid=$POLL_PID
CASES=$((CASES + 1))
# Two transactions: an outcome line and a value line each.
if read -r -t 60 -u "${POLL[0]}" l1 && read -r -t 60 -u "${POLL[0]}" l2 &&
    read -r -t 60 -u "${POLL[0]}" l3 && read -r -t 60 -u "${POLL[0]}" l4; then
    kill -INT "$poll_pid"
    wait "$poll_pid"
    rc=$?
    [[ $rc -eq 0 ]] || fail "--poll ended with $rc after SIGINT"
    [[ $l3 == *"@1: normal reply"* && $l4 == *"holding 0 = 7"* ]] || fail "--poll printed: $l1 / $l2 / $l3 / $l4"
else
    kill -KILL "$poll_pid"
    fail "--poll printed no repeated outcome"
fi

# The servers logged each request with its outcome, and end cleanly on SIGTERM.
for pattern in 'read holding registers 0-1 @1: normal reply' \
    'read holding registers 95-104 @1: exception reply, code 2: Illegal data address' \
    'mask write register 50 AND 0xFF00 OR 0x0012 @1: normal reply' \
    'write single register 30 = 999 \(0x03E7\) @broadcast: applied' \
    'read holding registers 0 @9: ignored'; do
    CASES=$((CASES + 1))
    grep -Eq -- "$pattern" "$WORK/SERVE_RTU.log" || fail "serve log lacks /$pattern/"
    grep -Eq -- "$pattern" "$WORK/SERVE_ASCII.log" || fail "ASCII serve log lacks /$pattern/"
done
# An idle server sleeps: its threads together switch out a handful of times in two seconds at
# most (a wait that looked for Ctrl-C every 100 ms made 20 switches). A resource check, not a
# timing one. Only the tool's own threads count: a sanitizer's runtime keeps a thread of its own
# that wakes periodically, and starts it with every signal blocked (SIGHUP, SIGUSR1, SIGALRM
# among them), which no thread of the tool does.
switches() {
    local task blocked n=0 foreign=$(((1 << 0) | (1 << 9) | (1 << 13)))
    for task in /proc/"$1"/task/*; do
        blocked=$(awk '/^SigBlk:/ { print $2 }' "$task/status" 2>/dev/null) || continue
        [[ -n $blocked ]] || continue
        (((16#$blocked & foreign) == foreign)) && continue
        n=$((n + $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)))
    done
    echo "$n"
}
CASES=$((CASES + 1))
before=$(switches "$SERVE_RTU_PID")
sleep 2
idle_switches=$(($(switches "$SERVE_RTU_PID") - before))
((idle_switches <= 5)) || fail "an idle quelvan serve switched $idle_switches times in 2 s"

for name in SERVE_RTU SERVE_ASCII SERVE_ECHO; do
    pid_var=${name}_PID
    CASES=$((CASES + 1))
    kill -TERM "${!pid_var}"
    wait "${!pid_var}"
    rc=$?
    [[ $rc -eq 0 ]] || fail "$name ended with $rc after SIGTERM: $(tail -3 "$WORK/$name.log")"
done

# serve prints its ready line only once it listens: a request sent the moment the line appears
# is answered at the first attempt. Its --frames output shows what it dropped and why: readable
# in RTU, JSON in ASCII (a dropped frame joins the next object, as frames do).
for mode in rtu ascii; do
    start_null_modem "READY_$mode"
    a_var=READY_${mode}_A b_var=READY_${mode}_B
    READY_A=${!a_var} READY_B=${!b_var}
    json=() ready='^serving address 1 on ' answered='read holding registers 0 @1: normal reply'
    request='\x01\x03\x00\x00\x00\x01\x84\x0a'
    if [[ $mode == ascii ]]; then
        json=(--json) ready='"event":"serving"' answered='"outcome":"normal"' request=':010300000001FB\r\n'
    fi
    exec {client_fd}<>"$READY_A"
    stty -F "$READY_A" raw -echo
    mkfifo "$WORK/ready_$mode.fifo"
    "$Q" serve --port "$READY_B" --mode "$mode" --frames "${json[@]}" >"$WORK/ready_$mode.fifo" 2>&1 &
    ready_pid=$!
    BACKGROUND+=($ready_pid)
    exec {ready_fd}<"$WORK/ready_$mode.fifo"
    CASES=$((CASES + 1))
    seen=
    while read -r -t 30 -u "$ready_fd" line; do
        [[ $line =~ $ready ]] && seen=1 && break
    done
    if [[ -z $seen ]]; then
        fail "quelvan serve --mode $mode printed no ready line"
        continue
    fi
    # The request goes out from a port opened beforehand, the moment the line appears (a new
    # client process would take longer to start than the server takes to get ready).
    printf "$request" >&"$client_fd"
    exec {client_fd}>&-
    CASES=$((CASES + 1))
    seen=
    while read -r -t 30 -u "$ready_fd" line; do
        [[ $line =~ $answered ]] && seen=1 && break
    done
    [[ -n $seen ]] || fail "quelvan serve --mode $mode did not answer a request sent right after its ready line"
    m=(--port "$READY_A" --mode "$mode")
    check 2 '@9: no reply' read holding 0 1 --address 9 --timeout 300 "${m[@]}"
    check 0 'holding 0 = 0' read holding 0 1 "${m[@]}"
    kill -TERM "$ready_pid"
    wait "$ready_pid"
    out=$(cat <&"$ready_fd")
    exec {ready_fd}<&-
    CASES=$((CASES + 1))
    if [[ $mode == rtu ]]; then
        grep -Eq '^ +[0-9.]+  RX dropped \(foreign address\)  09 03 00 00 00 01 ' <<<"$out" ||
            fail "serve --frames shows no dropped frame:"$'\n'"$out"
    else
        grep -Eq '"data":":090300000001F3[^"]*","dropped":"foreign address","frame":"RX"' <<<"$out" ||
            fail "serve --frames --json shows no dropped frame:"$'\n'"$out"
    fi
    (($(grep -o dropped <<<"$out" | wc -l) == 1)) || fail "serve --frames dropped more than the one frame:"$'\n'"$out"
done

# The cable pulled while a client waits between polls and a server listens: each reports the
# failure when it happens and exits 5, instead of at a next poll a minute away.
for mode in rtu ascii; do
    start_null_modem "GONE_$mode"
    modem_pid=${BACKGROUND[-1]}
    a_var="GONE_${mode}_A" b_var="GONE_${mode}_B"
    launch_server "GONE_SERVE_$mode" --port "${!b_var}" --mode "$mode" --holding 0-9=1 -- --port "${!a_var}" --mode "$mode"
    serve_var="GONE_SERVE_${mode}_PID"
    serve_pid=${!serve_var}
    out=$WORK/gone-$mode.out  # one file a mode: the loop below must not see the last one's output
    "$Q" read holding 0 1 --port "${!a_var}" --mode "$mode" --poll 60 >"$out" 2>&1 &
    poll_pid=$!
    for ((i = 0; i < 300; i++)); do grep -q 'holding 0 = 1' "$out" 2>/dev/null && break; sleep 0.1; done
    kill -TERM "$modem_pid"
    started=$SECONDS
    wait "$poll_pid" && poll_rc=0 || poll_rc=$?
    wait "$serve_pid" && serve_rc=0 || serve_rc=$?
    CASES=$((CASES + 1))
    ((poll_rc == 5 && SECONDS - started < 20)) ||
        fail "--poll $mode: exit $poll_rc after $((SECONDS - started)) s once the port went: $(cat "$out")"
    grep -Eq '^quelvan: Serial port .* failed' "$out" || fail "--poll $mode: no port failure shown: $(cat "$out")"
    ((serve_rc == 5)) || fail "serve $mode: exit $serve_rc once the port went: $(cat "$WORK/GONE_SERVE_$mode.log")"
done

# The simulation: every scripted transaction has its expected outcome.
check 0 '12 of 12 transactions had the expected outcome' simulate
check 0 '12 of 12 transactions had the expected outcome' simulate --mode ascii
check 0 '"event":"summary","passed":12' simulate --json

echo "$CASES cases, $FAILURES failed"
[[ $FAILURES -eq 0 ]]
