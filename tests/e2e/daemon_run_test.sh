#!/usr/bin/env bash
# `daemon run`: its files and their modes, the refusal of a second daemon, `daemon status`, the
# foreground copy of the log, and the clean end on SIGINT and SIGTERM.
source "$(dirname "$0")/daemon_lib.sh"

run daemon status
expect "status without a daemon" 0 $'Tarvic daemon is not running.\n  Start it with: tarvic daemon run\n'
check "status starts nothing" test ! -e "$SOCK"

NO_COLOR=1 start_daemon --foreground
first=$DAEMON_PID
check "pid file names the daemon" test "$(cat "$PIDFILE")" = "$first"
check "socket mode 0600" test "$(stat -c %a "$SOCK")" = 600
check "data directory mode 0700" test "$(stat -c %a "$APP_DATA")" = 700
check "log mode 0600" test "$(stat -c %a "$LOG")" = 600
socket_inode=$(stat -c %i "$SOCK")

run daemon run
expect "a second daemon is refused" 1 "" \
    "Error: Parse error: Daemon is already running (PID $first). Use \`tarvic daemon restart\` to restart it."$'\n'
check "the refusal leaves the socket" test "$(stat -c %i "$SOCK")" = "$socket_inode"
check "the refusal leaves the pid file" test "$(cat "$PIDFILE")" = "$first"
check "the first daemon still answers" daemon_answers

status_pattern=$'^Tarvic daemon v0\\.1\\.0\n  Status:  running\n  Uptime:  [0-9]+s\n  Clients: 1\n$'
reports_status() { [[ $STATUS == 0 && -z $ERR && $OUT =~ $status_pattern ]]; }
# The peers above have closed their connections; the daemon counts one off when it reads the end.
status_settles() { run daemon status; reports_status; }
wait_until 10 status_settles
check "status reports the daemon" reports_status

check "the foreground copies the log to standard output" grep -qF \
    "INFO tarvic_daemon::server: Daemon listening on \"$SOCK\"" "$E2E_ROOT/daemon.out"
check "NO_COLOR keeps escapes out" bash -c "! grep -q $'\e' '$E2E_ROOT/daemon.out'"

kill -INT "$first"
check "SIGINT ends the daemon" wait_until 60 process_gone "$first"
wait "$first"
check "it exits 0" test $? = 0
check "its socket and pid file are gone" daemon_gone
check "the log tells the way out in order" bash -c "grep -oE 'Received shutdown signal|Shutting down daemon|Cleaned up PID file|Daemon exited cleanly' '$LOG' | paste -sd, - | grep -qx 'Received shutdown signal,Shutting down daemon,Cleaned up PID file,Daemon exited cleanly'"

unset NO_COLOR
start_daemon --foreground
second=$DAEMON_PID
check "the foreground lines are coloured without NO_COLOR" grep -q $'\e\\[' "$E2E_ROOT/daemon.out"
run daemon status
check "a new daemon runs" test "$(cat "$PIDFILE")" = "$second"
kill -TERM "$second"
check "SIGTERM ends the daemon" wait_until 60 process_gone "$second"
check "SIGTERM removes the socket and pid file" daemon_gone
check "each run logged its clean exit" log_has 2 "Daemon exited cleanly"

finish
