# Sourced by the shell test scripts: a work folder, the background processes to stop at the
# end (added to BACKGROUND), and the failure count (fail MESSAGE).
WORK=$(mktemp -d)
declare -a BACKGROUND=()
FAILURES=0
CASES=0

cleanup() {
    local p
    for p in "${BACKGROUND[@]}"; do kill -TERM "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    FAILURES=$((FAILURES + 1))
}

# wait_for FILE PATTERN WHAT: FILE shows PATTERN within 20 s.
wait_for() {
    local i
    for ((i = 0; i < 200; i++)); do
        grep -Eq -- "$2" "$1" && return 0
        sleep 0.1
    done
    fail "$3: no /$2/ in:"$'\n'"$(cat "$1")"
}

# wait_exit PID EXPECTED WHAT: the process ends within 20 s with EXPECTED.
wait_exit() {
    local i rc
    for ((i = 0; i < 200; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    CASES=$((CASES + 1))
    if kill -0 "$1" 2>/dev/null; then
        fail "$3: still running"
        return
    fi
    wait "$1"
    rc=$?
    [[ $rc -eq $2 ]] || fail "$3: exit $rc, expected $2"
}
