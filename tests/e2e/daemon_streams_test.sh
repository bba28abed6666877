#!/usr/bin/env bash
# The daemon's connections: the change stream's project filter, Goodbye to subscribers on
# Shutdown and on SIGTERM, bad frames that end only their own connection, requests that are not
# served yet, and a peer of another user turned away.
source "$(dirname "$0")/daemon_lib.sh"

change() { printf '{"type":"ChangeEvent","event":{"projectId":"%s","entityType":"comment","action":"created","entityId":"%s"}}' "$1" "$2"; }
publish() { "$PEER" publish "$1" comment created "$2"; }
subscribers_started() { log_has "$1" "SubscribeChanges START"; }

start_daemon
"$PEER" subscribe p1 >"$E2E_ROOT/only_p1.out" &
"$PEER" subscribe >"$E2E_ROOT/all.out" &
check "both subscriptions start" wait_until 30 subscribers_started 2
check "the filter shows in the log" log_has 1 '[evt server] SubscribeChanges START filter=Some("p1")'
check "no filter shows as None" log_has 1 '[evt server] SubscribeChanges START filter=None'
publish p1 c1
publish p2 c2
publish p1 c3
check "the unfiltered stream gets every change" wait_until 30 has_line "$E2E_ROOT/all.out" "$(change p1 c3)"
check "the filtered stream gets its project's changes" wait_until 30 has_line "$E2E_ROOT/only_p1.out" "$(change p1 c3)"
check "in order, and no other project's" test "$(cat "$E2E_ROOT/only_p1.out")" = "$(change p1 c1)"$'\n'"$(change p1 c3)"
check "the unfiltered stream in order" test "$(cat "$E2E_ROOT/all.out")" = \
    "$(change p1 c1)"$'\n'"$(change p2 c2)"$'\n'"$(change p1 c3)"

# Bad frames end their own connection only, each logged once.
run_peer raw 000000057b7b7b7b7b
expect "a frame that is not JSON closes its connection" 0 $'closed: connection closed\n'
run_peer raw ffffffff
expect "an oversized frame closes its connection" 0 $'closed: connection closed\n'
run_peer send '{"type":"Launch"}'
expect "an unknown request closes its connection" 0 $'closed: connection closed\n'
check "the JSON error is logged once" log_has 1 "WARN tarvic_daemon::server: Error reading from client: JSON error: key must be a string"
check "the oversized frame is logged once" log_has 1 \
    "WARN tarvic_daemon::server: Error reading from client: frame too large: 4294967295 bytes (max 16777216)"
check "the unknown request is logged once" log_has 1 "Error reading from client: JSON error: unknown variant \`Launch\`"
check "other clients are still served" daemon_answers
publish p1 c4
check "and the streams still run" wait_until 30 has_line "$E2E_ROOT/all.out" "$(change p1 c4)"

# Requests are answered one by one on one connection.
run_peer send '{"type":"ListSessions","project_path":null}' '{"type":"Ping"}'
expect "a session request on a daemon without sessions" 0 $'{"type":"Sessions","sessions":[]}\n{"type":"Pong"}\n'
run_peer send '{"type":"UnsubscribeChanges"}' '{"type":"UnsubscribeSession","session_id":"s"}'
expect "unsubscribing outside a stream" 0 $'{"type":"Ok"}\n{"type":"Ok"}\n'

# A peer running as another user is turned away, even when the socket is reachable.
if [[ $(id -u) == 0 ]]; then
    chmod 0711 "$E2E_ROOT" "$XDG_DATA_HOME" "$APP_DATA"
    chmod 0666 "$SOCK"
    stranger=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$PEER" send '{"type":"Ping"}' 2>&1)
    # Closed before it is read: the peer's write or read fails, or it reads the end.
    turned_away() { [[ $stranger == "closed: "* || $stranger == "write failed" ]]; }
    check "another user's connection is closed without an answer" turned_away
    check "and logged" bash -c "grep -qE 'WARN tarvic_daemon::server: Rejected connection from PID [0-9]+: Process [0-9]+ runs as user [0-9]+, not as the daemon.s user 0 — connection rejected' '$LOG'"
    check "the daemon's own user is still served" daemon_answers
    chmod 0600 "$SOCK"
    chmod 0700 "$E2E_ROOT" "$XDG_DATA_HOME" "$APP_DATA"
else
    missing_part root "a peer runs as another user to be turned away"
fi

# Shutdown: every stream gets Goodbye, and the files go.
goodbye_client='{"type":"Goodbye","reason":"daemon shutting down (requested by client)"}'
run_peer send '{"type":"Shutdown"}'
expect "Shutdown is answered Ok" 0 $'{"type":"Ok"}\n'
check "the filtered subscriber gets Goodbye" wait_until 30 has_line "$E2E_ROOT/only_p1.out" "$goodbye_client"
check "the other subscriber gets Goodbye" wait_until 30 has_line "$E2E_ROOT/all.out" "$goodbye_client"
check "socket and pid file are gone" wait_until 30 daemon_gone
check "the daemon exits" wait_until 30 process_gone "$DAEMON_PID"
check "the log says why" log_has 1 "INFO tarvic_daemon::server: Shutdown requested by client"

# SIGTERM: the same, with the signal's reason.
start_daemon
"$PEER" subscribe >"$E2E_ROOT/term.out" &
wait_until 30 subscribers_started 3
kill -TERM "$DAEMON_PID"
check "SIGTERM sends Goodbye" wait_until 30 has_line "$E2E_ROOT/term.out" \
    '{"type":"Goodbye","reason":"daemon shutting down (received signal)"}'
check "socket and pid file are gone after SIGTERM" wait_until 30 daemon_gone
check "the daemon exits on SIGTERM" wait_until 30 process_gone "$DAEMON_PID"
check "each stop ends cleanly" log_has 2 "Daemon exited cleanly"

finish
