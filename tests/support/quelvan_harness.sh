# Sourced after script_harness.sh by the scripts that run the quelvan program ($Q): a virtual
# null-modem and a server on it, each stopped at the end.

# start_null_modem NAME [options]: runs `quelvan null-modem` and sets NAME_A and NAME_B to the
# two port paths, NAME_PID to its process; with --tap, NAME_T to the tap's path.
start_null_modem() {
    local name=$1 fd a b t=
    shift
    mkfifo "$WORK/$name.fifo"
    "$Q" null-modem "$@" >"$WORK/$name.fifo" 2>"$WORK/$name.err" &
    BACKGROUND+=($!)
    printf -v "${name}_PID" '%s' "$!"
    exec {fd}<"$WORK/$name.fifo"
    if ! read -r -t 30 -u "$fd" a || ! read -r -t 30 -u "$fd" b; then
        echo "FATAL: quelvan null-modem printed no ports: $(cat "$WORK/$name.err")"
        exit 1
    fi
    if [[ " $* " == *" --tap "* ]] && ! read -r -t 30 -u "$fd" t; then
        echo "FATAL: quelvan null-modem --tap printed no tap: $(cat "$WORK/$name.err")"
        exit 1
    fi
    printf -v "${name}_A" '%s' "$a"
    printf -v "${name}_B" '%s' "$b"
    printf -v "${name}_T" '%s' "$t"
}

# launch_server NAME [serve options] -- [read options]: runs `quelvan serve` (log in
# $WORK/NAME.log, pid in NAME_PID) and returns once `quelvan read` with the read options has
# been answered (retried).
launch_server() {
    local name=$1 i serve=() probe
    shift
    while (($# > 0)) && [[ $1 != -- ]]; do serve+=("$1"); shift; done
    shift
    probe=("$@")
    "$Q" serve "${serve[@]}" >"$WORK/$name.log" 2>&1 &
    BACKGROUND+=($!)
    printf -v "${name}_PID" '%s' "$!"
    for ((i = 0; i < 60; i++)); do
        "$Q" read holding 0 1 --timeout 500 "${probe[@]}" >/dev/null 2>&1 && return 0
    done
    echo "FATAL: quelvan serve ($name) never answered: $(cat "$WORK/$name.log")"
    exit 1
}

# expect_exit EXPECTED PATTERN ARGS...: quelvan ARGS exits with EXPECTED, printing PATTERN.
expect_exit() {
    local expected=$1 pattern=$2 out rc
    shift 2
    CASES=$((CASES + 1))
    out=$(timeout 30 "$Q" "$@" 2>&1)
    rc=$?
    if [[ $rc -ne $expected ]]; then
        fail "quelvan $*: exit $rc, expected $expected:"$'\n'"$out"
    elif ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "quelvan $*: output does not match /$pattern/:"$'\n'"$out"
    fi
}
