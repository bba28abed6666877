#!/usr/bin/env bash
# No descriptor of the command that starts the daemon stays with it or its children: a command
# that starts it while holding a pipe its own caller reads to the end ends, and so does the pipe;
# a daemon started by hand closes what it was given; the program of a session, the program of an
# action typed into one (short, or sourced from its command file) and what a session's program
# starts in turn have descriptors 0, 1 and 2 only.
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"

HELD="$E2E_ROOT/held"
: >"$HELD"
# fds PID: the descriptors of process PID, on one line.
fds() { ls "/proc/$1/fd" 2>/dev/null | sort -n | tr '\n' ' '; }
# holds PID FILE: process PID has FILE open.
holds() {
    local link
    for link in "/proc/$1/fd/"*; do
        [[ $(readlink "$link") == "$2" ]] && return 0
    done
    return 1
}
# create ID OPTIONS: a session of the daemon with the options' JSON members added; prints the
# program's pid.
create() {
    local answer
    answer=$("$PEER" send "{\"type\":\"CreateSession\",\"options\":{\"sessionId\":\"$1\",\"label\":\"L\",\"projectPath\":\"$E2E_ROOT\",\"projectId\":\"p\",\"cols\":80,\"rows\":24,\"shell\":\"/bin/sh\",\"shellArgs\":[],$2}}")
    [[ $answer =~ \"pid\":([0-9]+) ]] && echo "${BASH_REMATCH[1]}"
}
# command_pid WORDS: the pid of this test's session process whose command line is WORDS.
command_pid() {
    local pid
    for pid in $(session_processes); do
        [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == "$1 " ]] && echo "$pid" && return 0
    done
    return 1
}
found_command() { command_pid "$1" >/dev/null; }
has_pid() { [[ $(cat "$1" 2>/dev/null) =~ ^[0-9]+$ ]]; }
only_standard() { [[ $(fds "$1") == "0 1 2 " ]]; }

# sessions_check DAEMON: the programs of every kind of session of the running daemon.
sessions_check() {
    local pid long id
    pid=$(create "$1-program" '"argv":["/bin/sleep","1000"]')
    check "$1: a session's program has descriptors 0-2 only ($(fds "$pid"))" only_standard "$pid"
    rm -f "$E2E_ROOT/grandchild"
    create "$1-grandchild" "\"argv\":[\"/bin/sh\",\"-c\",\"sleep 1001 & echo \$! > '$E2E_ROOT/grandchild'; wait\"]" >/dev/null
    wait_until 30 has_pid "$E2E_ROOT/grandchild"
    pid=$(cat "$E2E_ROOT/grandchild")
    check "$1: what it starts, too ($(fds "$pid"))" only_standard "$pid"
    create "$1-action" '"command":"sleep 1002"' >/dev/null
    wait_until 30 found_command "sleep 1002"
    pid=$(command_pid "sleep 1002")
    check "$1: an action's program ($(fds "$pid"))" only_standard "$pid"
    # Past 512 bytes the shell sources the command from a file the daemon wrote.
    long="sleep 1003 # $(printf 'x%.0s' {1..600})"
    create "$1-long-action" "\"command\":\"$long\"" >/dev/null
    wait_until 30 found_command "sleep 1003"
    pid=$(command_pid "sleep 1003")
    check "$1: a long action's program ($(fds "$pid"))" only_standard "$pid"
    for id in program grandchild action long-action; do
        "$PEER" send "{\"type\":\"KillSession\",\"session_id\":\"$1-$id\",\"remove\":true}" >/dev/null
    done
    stop_session_processes
}

# The command starts the daemon with the write end of the pipe to `cat` as descriptor 3 and a
# file as descriptor 7.
run_with_pipe() {
    timeout 60 bash -c '{ "$1" --non-interactive sessions list 3>&1 7>>"$2"; } | cat' _ \
        "$TARVIC" "$HELD" </dev/null >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    STATUS=$?
    read_all OUT "$E2E_ROOT/out"
    read_all ERR "$E2E_ROOT/err"
}
run_with_pipe
expect "a command that starts the daemon through a pipe ends with it" 0 $'No active sessions.\n'
DAEMON_PID=$(cat "$PIDFILE")
check "the daemon it started holds none of its descriptors ($(fds "$DAEMON_PID"))" \
    eval '! holds "$DAEMON_PID" "$HELD"'
sessions_check started
kill -TERM "$DAEMON_PID"
check "that daemon stops" wait_until 30 process_gone "$DAEMON_PID"

# A daemon started by hand with extra descriptors (a pipe and a file) closes them.
mkfifo "$E2E_ROOT/fifo"
exec {FIFO}<>"$E2E_ROOT/fifo"
"$TARVIC" daemon run </dev/null >"$E2E_ROOT/daemon.out" 2>&1 3>>"$HELD" 9>&"$FIFO" &
DAEMON_PID=$!
exec {FIFO}>&-
check "a daemon started by hand answers" wait_until 60 daemon_answers
check "it holds neither descriptor it was given ($(fds "$DAEMON_PID"))" \
    eval '! holds "$DAEMON_PID" "$HELD" && ! holds "$DAEMON_PID" "$E2E_ROOT/fifo"'
sessions_check by-hand
run_peer send '{"type":"Shutdown"}'
check "that daemon stops" wait_until 30 process_gone "$DAEMON_PID"
finish
