# Starting several commands at the same moment: each reports that it is ready through one FIFO and
# then waits on a FIFO of its own for the release. A barrier can be passed again and again
# (commands that each run a loop wait before every step). Every wait is bounded.
#
#   barrier_start 8
#   for i in ...; do ( barrier_wait || exit 99; exec "$TARVIC" ... ) & pids+=($!); done
#   barrier_release || ...
#   ... wait for the pids ...
#   barrier_end
#
# The release goes to each command that reported ready, not to whoever reads first: with one
# shared release a command whose step was quick could take a second line of the same release
# and leave a slower one waiting for good.

# barrier_start N: a barrier for N commands.
barrier_start() {
    BARRIER_N=$1
    BARRIER_DIR=$(mktemp -d "$E2E_ROOT/barrier.XXXXXX")
    mkfifo "$BARRIER_DIR/ready"
    # Read and write: opening never waits, and the FIFO stays open between passes.
    exec {BARRIER_READY}<>"$BARRIER_DIR/ready"
}

# How long a release may take to gather the commands, in seconds: a loaded machine can take long
# to run a step of every command before they all report ready again.
BARRIER_TIMEOUT=${BARRIER_TIMEOUT:-300}

# barrier_wait: in a command's subshell, before each step: reports ready, then waits for its
# release. A command that reported ready early waits while the release gathers the others, and
# the test may do its own work before it releases, so the wait is bounded well beyond the
# release's own bound: no command gives up on a release that is still to come.
barrier_wait() {
    if [[ ${BARRIER_WAITER-} != "$BASHPID" ]]; then
        # The command's own release FIFO, made once and held open (read and write) from then on,
        # so that a release written before the command reads it stays there.
        mkfifo "$BARRIER_DIR/go.$BASHPID" || return 1
        exec {BARRIER_MY_GO}<>"$BARRIER_DIR/go.$BASHPID"
        BARRIER_WAITER=$BASHPID
    fi
    echo "$BASHPID" >"$BARRIER_DIR/ready"
    read -r -t $((3 * BARRIER_TIMEOUT)) -u "$BARRIER_MY_GO" _
}

# barrier_release: once all N have reported ready (within BARRIER_TIMEOUT seconds for all of
# them together), releases each of them. A command reports ready again only after its release,
# so a pass never lets a command through twice.
barrier_release() {
    local i left waiter waiters=() deadline=$((SECONDS + BARRIER_TIMEOUT))
    for ((i = 0; i < BARRIER_N; i++)); do
        left=$((deadline - SECONDS))
        if ((left <= 0)) || ! read -r -t "$left" -u "$BARRIER_READY" waiter; then
            echo "barrier: only $i of $BARRIER_N commands got ready" >&2
            return 1
        fi
        waiters+=("$waiter")
    done
    # Opened for reading and writing: never waits, even for a command that has gone.
    for waiter in "${waiters[@]}"; do echo go 1<>"$BARRIER_DIR/go.$waiter"; done
}

# barrier_end: after the commands have finished.
barrier_end() {
    exec {BARRIER_READY}>&-
    rm -rf "$BARRIER_DIR"
}

# barrier_race N STEPS DIR STEP [BEFORE]: N commands started together for each of STEPS steps.
# Command W runs the shell function `STEP W S` for its step S, standard input from /dev/null,
# output appended to DIR/W.out and DIR/W.err and the status to DIR/W.status; the function BEFORE,
# when given, runs before each release. A release that does not come about fails the test.
barrier_race() {
    local n=$1 steps=$2 dir=$3 step=$4 before=${5-} w s pids=()
    mkdir -p "$dir"
    barrier_start "$n"
    for ((w = 0; w < n; w++)); do
        (
            for ((s = 0; s < steps; s++)); do
                barrier_wait || exit 99
                "$step" "$w" "$s" </dev/null >>"$dir/$w.out" 2>>"$dir/$w.err"
                echo $? >>"$dir/$w.status"
            done
        ) &
        pids+=($!)
    done
    for ((s = 0; s < steps; s++)); do
        [[ -z $before ]] || "$before"
        if ! barrier_release; then
            kill "${pids[@]}" 2>/dev/null
            E2E_FAILED=1
            break
        fi
    done
    wait "${pids[@]}"
    barrier_end
}

# race_failures DIR TOTAL: how many of the TOTAL steps of a barrier_race did not exit 0, those
# that never ran included.
race_failures() {
    local expected=$2
    local ran failed
    ran=$(cat "$1"/*.status 2>/dev/null | wc -l)
    failed=$(cat "$1"/*.status 2>/dev/null | grep -cv '^0$')
    echo $((failed + expected - ran))
}
