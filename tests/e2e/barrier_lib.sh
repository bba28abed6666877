# Starting several commands at the same moment: each reports that it is ready through one FIFO and
# then waits on a second FIFO for the release. A barrier can be passed again and again (commands
# that each run a loop wait before every step). Every wait is bounded.
#
#   barrier_start 8
#   for i in ...; do ( barrier_wait || exit 99; exec "$TARVIC" ... ) & pids+=($!); done
#   barrier_release || ...
#   ... wait for the pids ...
#   barrier_end

# barrier_start N: a barrier for N commands.
barrier_start() {
    BARRIER_N=$1
    BARRIER_DIR=$(mktemp -d "$E2E_ROOT/barrier.XXXXXX")
    mkfifo "$BARRIER_DIR/ready" "$BARRIER_DIR/go"
    # Read and write: opening never waits, and the FIFOs stay open between passes, so a release
    # that a command reads late is still there for it.
    exec {BARRIER_READY}<>"$BARRIER_DIR/ready" {BARRIER_GO}<>"$BARRIER_DIR/go"
}

# barrier_wait: in a command's subshell, before each step: reports ready, then waits for the
# release (at most 120 s).
barrier_wait() {
    echo ready >"$BARRIER_DIR/ready"
    read -r -t 120 _ <"$BARRIER_DIR/go"
}

# barrier_release: once all N have reported ready (at most 120 s), releases them together. Each
# command takes one line of the release, and none reports ready again before it took its line, so
# a pass never lets a command through twice.
barrier_release() {
    local i
    for ((i = 0; i < BARRIER_N; i++)); do
        if ! read -r -t 120 -u "$BARRIER_READY" _; then
            echo "barrier: only $i of $BARRIER_N commands got ready" >&2
            return 1
        fi
    done
    for ((i = 0; i < BARRIER_N; i++)); do echo go; done >&"$BARRIER_GO"
}

# barrier_end: after the commands have finished.
barrier_end() {
    exec {BARRIER_READY}>&- {BARRIER_GO}>&-
    rm -rf "$BARRIER_DIR"
}
