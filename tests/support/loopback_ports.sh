# Loopback TCP ports for scripts that start peers (sourced).

# Whether something listens on TCP port $1, from the kernel's table: a probing connection
# would make ser2net open the device, and its session could still hold it a moment later.
listening() {
    local hex
    printf -v hex '%04X' "$1"
    grep -q "^ *[0-9]*: [0-9A-F]*:$hex [0-9A-F]*:[0-9A-F]* 0A " /proc/net/tcp /proc/net/tcp6
}

# A TCP port on 127.0.0.1 that nothing answers on now.
free_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}
