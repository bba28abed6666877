# Shared set-up for the daemon's end-to-end tests: the protocol peer, the daemon's files, bounded
# waits, and a trap that stops every daemon and peer the test started, also when it fails.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
PEER=${DAEMON_PEER:?DAEMON_PEER must name the built daemon peer}
APP_DATA="$XDG_DATA_HOME/com.tarvic.app"
SOCK="$APP_DATA/daemon.sock"
PIDFILE="$APP_DATA/daemon.pid"
LOG="$XDG_STATE_HOME/com.tarvic.app/daemon.log"
PONG='{"type":"Pong"}'
# Clients other than tarvic itself find the program to start on PATH.
PATH="$(dirname "$TARVIC"):$PATH"
cd "$E2E_ROOT" || exit 1

# The processes of tarvic and of the peer that this test started: they carry its XDG_DATA_HOME.
own_processes() {
    local environ pid cmd
    for environ in $(grep -lzx "XDG_DATA_HOME=$XDG_DATA_HOME" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
        [[ $cmd == "$TARVIC "* || $cmd == "$PEER "* ]] && echo "$pid"
    done
}

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; fails once SECONDS have passed.
# It looks again after 10 ms, then less and less often (every 100 ms at most); the clock and the
# pause are the shell's own, so that a wait of seconds does not start hundreds of processes.
wait_until() {
    local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000)) pause=10
    shift
    until "$@"; do
        ((${EPOCHREALTIME//[!0-9]/} >= deadline)) && return 1
        pause_ms "$pause"
        ((pause < 100)) && pause=$((pause * 3 / 2))
    done
    return 0
}

# pause_ms MS: waits MS milliseconds, reading from a FIFO that no one writes to.
pause_ms() {
    if [[ -z ${PAUSE_FD-} ]]; then
        mkfifo "$E2E_ROOT/pause.$BASHPID"
        exec {PAUSE_FD}<>"$E2E_ROOT/pause.$BASHPID"
    fi
    local seconds
    printf -v seconds '%d.%03d' $(($1 / 1000)) $(($1 % 1000))
    read -r -t "$seconds" -u "$PAUSE_FD" _
    return 0
}

no_own_processes() { [[ -z $(own_processes) ]]; }

stop_own_processes() {
    local pids
    pids=$(own_processes)
    [[ -z $pids ]] && return 0
    kill -TERM $pids 2>/dev/null
    wait_until 5 no_own_processes || kill -KILL $(own_processes) 2>/dev/null
}
trap 'stop_own_processes; rm -rf "$E2E_ROOT"' EXIT

# The daemon answers a Ping (the peer is started only once the socket is there).
daemon_answers() { [[ -S $SOCK && $("$PEER" send '{"type":"Ping"}' 2>/dev/null) == "$PONG" ]]; }
# A DaemonClient connects, starting a daemon when none answers.
client_connects() { "$PEER" status >/dev/null; }
daemon_gone() { [[ ! -e $SOCK && ! -e $PIDFILE ]]; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }
# log_has COUNT TEXT: the daemon's log holds exactly COUNT lines with TEXT.
log_has() { [[ $(grep -cF -- "$2" "$LOG" 2>/dev/null) == "$1" ]]; }

# start_daemon [ARGS...]: `daemon run` in the background (DAEMON_PID), waited for until it answers.
start_daemon() {
    "$TARVIC" daemon run "$@" </dev/null >"$E2E_ROOT/daemon.out" 2>&1 &
    DAEMON_PID=$!
    wait_until 60 daemon_answers || echo "daemon did not answer"
}

# run_peer ARGS...: runs the peer as run() runs tarvic (OUT, ERR, STATUS).
run_peer() {
    local saved=$TARVIC
    TARVIC=$PEER
    run "$@"
    TARVIC=$saved
}

# has_line FILE LINE: FILE holds LINE.
has_line() { grep -qxF -- "$2" "$1" 2>/dev/null; }

# report_session_limits ID: a session of the running daemon whose program writes its soft and
# hard limits of open files ("SOFT HARD") to $E2E_ROOT/ID.limits, and ends.
report_session_limits() {
    local report="$E2E_ROOT/$1.limits"
    "$PEER" send "{\"type\":\"CreateSession\",\"options\":{\"sessionId\":\"$1\",\"label\":\"Limits\",\"projectPath\":\"$E2E_ROOT\",\"projectId\":\"p\",\"cols\":80,\"rows\":24,\"shell\":\"/bin/sh\",\"shellArgs\":[],\"argv\":[\"/bin/sh\",\"-c\",\"echo \$(ulimit -Sn) \$(ulimit -Hn) >$report.part && mv $report.part $report\"]}}" >/dev/null
}

# The daemons (`daemon run`) this test started that are still running.
own_daemons() {
    local pid
    for pid in $(own_processes); do
        [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == "$TARVIC daemon run "* ]] && echo "$pid"
    done
}
