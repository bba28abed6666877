#!/usr/bin/env bash
# Leftover and foreign files at the daemon's places: a stale pid file, a pid file naming another
# program's live process, a stale socket, and a regular file where the socket belongs. The daemon
# starts over what is stale and ours, and never deletes what is not.
source "$(dirname "$0")/daemon_lib.sh"
mkdir -p "$APP_DATA"

stop_daemon() {
    local pid
    pid=$(cat "$PIDFILE")
    kill -TERM "$pid"
    wait_until 30 process_gone "$pid"
}

# A pid file naming a process that has ended: a client starts a daemon, which takes the file.
sh -c 'exit 0' &
dead=$!
wait "$dead"
printf '%s\n' "$dead" >"$PIDFILE"
run daemon status
expect "status ignores a stale pid file" 0 $'Tarvic daemon is not running.\n  Start it with: tarvic daemon run\n'
check "status leaves the stale pid file" test "$(cat "$PIDFILE")" = "$dead"
check "a client starts a daemon over a stale pid file" client_connects
check "the pid file names the new daemon" bash -c "kill -0 \$(cat '$PIDFILE') && [[ \$(cat '$PIDFILE') != $dead ]]"
stop_daemon

# A pid file naming someone else's live process: replaced, and that process left alone.
sleep 300 &
other=$!
printf '%s' "$other" >"$PIDFILE"
start_daemon
check "a pid file naming another program does not block the start" test "$(cat "$PIDFILE")" = "$DAEMON_PID"
check "the other program lives on" kill -0 "$other"
kill "$other"
stop_daemon

# A socket file nobody listens on: removed and replaced.
"$PEER" stale-socket
check "a stale socket file is left" test -S "$SOCK"
start_daemon
check "a daemon starts over a stale socket" daemon_answers
check "it logs the removal" log_has 1 "INFO tarvic_daemon::transport: Removed stale socket file: \"$SOCK\""
stop_daemon

# A regular file where the socket belongs: refused, and the file kept as it is.
printf 'not a socket' >"$SOCK"
run daemon run
expect "a regular file at the socket path is refused" 1 "" \
    "Error: Parse error: daemon socket \"$SOCK\" is not a socket of this user"$'\n'
check "the regular file is kept" test "$(cat "$SOCK")" = "not a socket"
rm "$SOCK"

# A link where the socket belongs is not followed or removed either.
ln -s "$E2E_ROOT/elsewhere.sock" "$SOCK"
run daemon run
expect "a link at the socket path is refused" 1 "" \
    "Error: Parse error: daemon socket \"$SOCK\" is not a socket of this user"$'\n'
check "the link is kept" test -L "$SOCK"
rm "$SOCK"

# A pid file that does not parse stays for clients, and a started daemon replaces it.
printf 'garbage' >"$PIDFILE"
check "a client starts a daemon over an unreadable pid file" client_connects
check "the daemon's pid replaces it" bash -c "kill -0 \$(cat '$PIDFILE')"
stop_daemon
check "no daemon is left" no_own_processes

finish
