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
