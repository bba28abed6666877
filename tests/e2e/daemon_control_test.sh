#!/usr/bin/env bash
# `daemon restart` and `daemon logs`: their texts and exit statuses, with and without a daemon.
source "$(dirname "$0")/daemon_lib.sh"

run daemon logs
expect "logs before any daemon" 0 \
    "No daemon log file found at: $LOG"$'\n''The daemon may not have been started yet.'$'\n'

run daemon restart
expect "restart without a daemon starts one" 0 \
    $'No running daemon found.\nStarting daemon...\nDaemon started (v0.1.0)\n'
first=$(cat "$PIDFILE")
check "the started daemon answers" daemon_answers
check "it runs this program" test "$(readlink "/proc/$first/exe")" = "$(readlink -f "$TARVIC")"
check "it leads its own session" test "$(ps -o sid= -p "$first" | tr -d ' ')" = "$first"
check "its standard input is the null device" test "$(readlink "/proc/$first/fd/0")" = /dev/null
check "its standard error is the null device" test "$(readlink "/proc/$first/fd/2")" = /dev/null

run daemon restart
expect "restart replaces a running daemon" 0 \
    $'Shutting down existing daemon...\nStarting daemon...\nDaemon started (v0.1.0)\n'
second=$(cat "$PIDFILE")
check "the old daemon is gone" wait_until 30 process_gone "$first"
check "a new daemon answers" test "$second" != "$first"
check "the new daemon answers" daemon_answers

run daemon logs --lines 3
check "logs prints the header and three lines" bash -c "[[ \$(printf '%s' \"\$1\" | head -1) == \"--- $LOG (last 3 lines) ---\" && \$(printf '%s' \"\$1\" | wc -l) == 4 ]]" _ "$OUT"

kill -TERM "$second"
wait_until 30 process_gone "$second"

# A log of known lines: CR LF endings lose the CR, a line that is not UTF-8 is skipped.
printf 'one\r\ntwo\n\xff\xfe bad\nthree\nfour' >"$LOG"
run daemon logs --lines 3
expect "logs keeps the last lines" 0 "--- $LOG (last 3 lines) ---"$'\ntwo\nthree\nfour\n'
run daemon logs --lines 10
expect "logs of fewer lines than asked" 0 "--- $LOG (last 10 lines) ---"$'\none\ntwo\nthree\nfour\n'
run daemon logs --lines 0
expect "logs of no lines" 0 "--- $LOG (last 0 lines) ---"$'\n'
: >"$LOG"
run daemon logs
expect "logs of an empty file" 0 $'Daemon log file is empty.\n'

# A daemon that cannot start (its log directory is a file) makes restart fail after the wait.
mv "$XDG_STATE_HOME" "$E2E_ROOT/state.saved"
touch "$XDG_STATE_HOME"
run daemon restart
expect "restart when no daemon can start" 1 $'No running daemon found.\nStarting daemon...\n' \
    $'Error: Parse error: Failed to start daemon: spawn error: daemon failed to start within 5s\n'
rm "$XDG_STATE_HOME"
mv "$E2E_ROOT/state.saved" "$XDG_STATE_HOME"

finish
