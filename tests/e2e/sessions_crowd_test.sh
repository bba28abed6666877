#!/usr/bin/env bash
# Subscribers that stop reading cost the daemon a bounded amount of memory, however many they are,
# and it comes back when they go; the session's program is never held up by them; one that reads
# again gets whole events, the oldest it missed lost and logged. A session whose long command
# cannot be written to its file is not started, and the request says why. With the argument
# "fallback-folder" only the last runs, for the per-user folder that stands in for
# $XDG_RUNTIME_DIR (which is used only when it is the user's own and open to no one else's
# writes), in a /tmp of the test's own.
source "$(dirname "${BASH_SOURCE[0]}")/private_tmp_lib.sh"
[[ ${1-} == fallback-folder ]] && in_private_tmp "$@"
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"
# Freed memory is not held back by the address sanitizer (when the build has it): the figures are
# the daemon's own.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1:allocator_release_to_os_interval_ms=0"

rss_mib() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$DAEMON_PID/status"; }
read_bytes() { awk '/^rchar:/ { print $2 }' "/proc/$DAEMON_PID/io"; }
read_past() { (($(read_bytes) >= $1)); }
# output_read MB: waits until the daemon has read MB more megabytes (its sessions' output).
output_read() { wait_until 240 read_past $(($(read_bytes) + $1 * 1000 * 1000)); }
# status_clients: the daemon's count of connections, the asking one included.
status_clients() { "$PEER" send '{"type":"Status"}' | sed -E 's/.*"clients":([0-9]+).*/\1/'; }
alone() { [[ $(status_clients) == 1 ]]; }
create() { python3 "$TOOLS/pty_harness.py" create "$1" "$1" "$E2E_ROOT" -- "${@:2}"; }
kill_session() { "$PEER" send "{\"type\":\"KillSession\",\"session_id\":\"$1\",\"remove\":true}" >/dev/null; }
# stall SESSION COUNT: COUNT subscribers that stop reading (STALL), once they are in.
stall() {
    coproc STALL { python3 "$TOOLS/subscribers.py" stall "$1" "$2"; }
    local line
    read -r -t 120 line <&"${STALL[0]}"
    [[ $line == "stalled $2" ]]
}
# unstall: they close their connections.
unstall() {
    local line out=${STALL[0]}
    exec {STALL[1]}>&-
    read -r -t 120 line <&"$out"
    wait "$STALL_PID"
    [[ $line == closed ]]
}

# A long command goes through a file written before the session starts; when the file cannot be
# written, nothing starts and the request fails.
long_command=$(printf 'echo %0600d' 0)
create_with_command() {
    "$PEER" send "{\"type\":\"CreateSession\",\"options\":{\"sessionId\":\"$1\",\"label\":\"Job\",\"projectPath\":\"$E2E_ROOT\",\"projectId\":\"p\",\"cols\":80,\"rows\":24,\"shell\":\"/bin/sh\",\"shellArgs\":[],\"command\":\"$long_command\"}}"
}
restart_daemon() {
    run_peer send '{"type":"Shutdown"}'
    wait_until 30 process_gone "$DAEMON_PID"
    start_daemon
}
not_started() {
    [[ $("$PEER" send '{"type":"ListSessions","project_path":null}') == '{"type":"Sessions","sessions":[]}' ]] &&
        no_session_processes
}
# command_refused ID PATH REASON: a daemon started in this environment answers a CreateSession
# whose command goes through PATH with the file's error, and starts nothing.
command_refused() {
    restart_daemon
    export XDG_RUNTIME_DIR=$saved_runtime
    local answer
    answer=$(create_with_command "$1")
    [[ $answer == "{\"type\":\"Error\",\"message\":\"Failed to write the session's command file $2: $3\"}" ]] ||
        { echo "  answer: $answer"; return 1; }
    not_started
}
# The per-user folder /tmp/tarvic-<uid> that stands in for $XDG_RUNTIME_DIR (when it is unset, not
# a folder, another user's or open to others' writes), made beforehand by another user (by this
# user with other users' access, when not root): refused. Nothing is written into any of them.
if [[ ${1-} == fallback-folder ]]; then
    start_daemon
    saved_runtime=$XDG_RUNTIME_DIR
    shared="/tmp/tarvic-$(id -u)"
    mkdir -m 0755 "$shared"
    # A user namespace's root cannot give it away; its access for others is refused alike.
    [[ $(id -u) == 0 ]] && chown nobody "$shared" 2>/dev/null
    touch "$E2E_ROOT/not-a-folder"
    open="$E2E_ROOT/open-runtime"
    mkdir "$open" && chmod 0777 "$open"
    # Another user's folder: given away where this user may, else "/" (another user's in a user
    # namespace).
    foreign="$E2E_ROOT/foreign-runtime"
    mkdir -m 0700 "$foreign"
    chown 65534 "$foreign" 2>/dev/null || foreign=/
    n=2
    for runtime in "" "$E2E_ROOT/not-a-folder" "$foreign" "$open"; do
        if [[ -z $runtime ]]; then unset XDG_RUNTIME_DIR; else export XDG_RUNTIME_DIR=$runtime; fi
        check "\$XDG_RUNTIME_DIR '$runtime': a shared folder made by another fails the request and starts nothing" \
            command_refused "long-$n" "$shared/tarvic-cmd-job-long-$n" "Operation not permitted"
        n=$((n + 1))
    done
    check "and nothing was written into it" test -z "$(ls -A "$shared")"
    check "nor into the runtime folder open to others" test -z "$(ls -A "$open")"
    [[ $foreign == / ]] ||
        check "nor into another user's runtime folder" test -z "$(ls -A "$foreign")"
    check "the failed request only answered" log_has 0 "Failed to write action command"
    finish
fi

start_daemon
create flood /bin/cat /dev/urandom
output_read 10
before=$(rss_mib)
check "100 subscribers of a busy session stall" stall flood 100
output_read 20
during=$(rss_mib)
check "while they stall the daemon grows by at most 100 MiB ($before MiB, then $during MiB)" \
    test $((during - before)) -le 100
echo "read 2000" >&"${STALL[1]}"
read -r -t 120 line <&"${STALL[0]}"
check "one that reads again gets whole events" test "${line-}" = "read 2000 events"
check "and the events it lost are logged" \
    grep -qE '^.* WARN tarvic_daemon::server: Client lagged [0-9]+ events for session flood$' "$LOG"
check "the subscribers leave" unstall
check "the daemon sees them go" wait_until 60 alone
output_read 10
after=$(rss_mib)
check "what they cost is given back ($before MiB before, $after MiB after)" \
    test $((after - before)) -le 30
kill_session flood

# The program's longest write in microseconds, alone and with a subscriber that stalls from the
# start: longest_write ID [STALLED].
longest_write() {
    local id=$1 result="$E2E_ROOT/$1.result"
    create "$id" python3 "$TOOLS/subscribers.py" writer "$result" 20
    if [[ -n ${2-} ]]; then stall "$id" 1 || return 1; fi
    "$PEER" send "{\"type\":\"WriteSession\",\"session_id\":\"$id\",\"data\":[10]}" >/dev/null
    wait_until 240 test -s "$result"
    kill_session "$id"
    if [[ -n ${2-} ]]; then unstall || return 1; fi
    cat "$result"
}
alone_us=$(longest_write alone)
stalled_us=$(longest_write stalled with-a-stalled-subscriber)
# The bound: three times the write alone, and never below half a second.
limit=$((alone_us * 3 > 500000 ? alone_us * 3 : 500000))
check "the program's longest write is not held up by a stalled subscriber (${alone_us} us alone, ${stalled_us} us with it)" \
    test "${stalled_us:-999999999}" -le "$limit"

saved_runtime=$XDG_RUNTIME_DIR
# A folder where the file would go.
mkdir "$XDG_RUNTIME_DIR/tarvic-cmd-job-long-1"
check "a command file that cannot be written fails the request and starts nothing" \
    command_refused long-1 "$XDG_RUNTIME_DIR/tarvic-cmd-job-long-1" "File exists"
check "the failed request only answered" log_has 0 "Failed to write action command"
finish
