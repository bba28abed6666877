#!/usr/bin/env bash
# Clients that start the daemon: many at once leave one daemon, a daemon of another protocol
# version is replaced, and the change publisher reports its failures on standard error only.
source "$(dirname "$0")/daemon_lib.sh"

# Sixteen clients started at once, with no daemon running.
clients=()
for i in $(seq 16); do
    "$PEER" status >"$E2E_ROOT/client.$i" 2>&1 &
    clients+=($!)
done
clients_done() { local p; for p in "${clients[@]}"; do process_gone "$p" || return 1; done; }
check "sixteen clients finish" wait_until 30 clients_done
check "every client reached a daemon" bash -c "cat '$E2E_ROOT'/client.* | grep -c '^generation=' | grep -qx 16"
check "they all reached the same daemon" bash -c "cat '$E2E_ROOT'/client.* | sort -u | wc -l | grep -qx 1"
one_daemon() { [[ $(own_daemons | wc -l) == 1 ]]; }
check "exactly one daemon is left" wait_until 10 one_daemon
check "the pid file names it" test "$(cat "$PIDFILE")" = "$(own_daemons)"
check "exactly one socket" test "$(find "$APP_DATA" -type s | wc -l)" = 1
kill -TERM "$(own_daemons)"
wait_until 30 daemon_gone

# A daemon that answers with another protocol version is asked to shut down and replaced.
"$PEER" fake-daemon 7 >"$E2E_ROOT/fake.out" 2>&1 &
fake=$!
check "the old daemon listens" wait_until 30 has_line "$E2E_ROOT/fake.out" ready
run_peer status
check "the client reaches a daemon of this version" bash -c "[[ '$OUT' == *' protocol=4256227789'* && '$OUT' != *fake-daemon* ]]"
check "the old daemon was shut down" wait_until 30 process_gone "$fake"
check "the new daemon owns the pid file" test "$(cat "$PIDFILE")" = "$(own_daemons)"

# Publishing to a running daemon: delivered to a subscriber, nothing on standard error.
"$PEER" subscribe >"$E2E_ROOT/sub.out" &
wait_until 30 log_has 1 "SubscribeChanges START"
run_peer publish p1 comment created c1
expect "a publication is silent" 0 ""
run_peer publish p1 reply resolved r1 TRV-abc123
expect "a publication with an artifact id is silent" 0 ""
check "the subscriber gets the change without artifactId or data" wait_until 30 has_line "$E2E_ROOT/sub.out" \
    '{"type":"ChangeEvent","event":{"projectId":"p1","entityType":"comment","action":"created","entityId":"c1"}}'
check "and the one with an artifact id" wait_until 30 has_line "$E2E_ROOT/sub.out" \
    '{"type":"ChangeEvent","event":{"projectId":"p1","entityType":"reply","action":"resolved","entityId":"r1","artifactId":"TRV-abc123"}}'
kill -TERM "$(own_daemons)"
wait_until 30 daemon_gone

# Publishing with no daemon starts one; its debug lines show the change arriving.
SPDLOG_LEVEL=debug run_peer publish p2 comment deleted c2
expect "a publication starts a daemon" 0 ""
check "the daemon received it" wait_until 30 log_has 1 \
    "DEBUG tarvic_daemon::server: [evt server] PublishChange RECV tag=comment:deleted:c2 project_id=p2"
check "and found nobody to tell" log_has 1 \
    "DEBUG tarvic_daemon::event_broker: [evt broker] publish DROPPED tag=comment:deleted:c2 — no active subscribers (receiver_count=0)"
check "and acknowledged it" log_has 1 "[evt server] PublishChange ACK tag=comment:deleted:c2 delivered=0"
kill -TERM "$(own_daemons)"
wait_until 30 daemon_gone

# A daemon that refuses the publication: one FAIL line, and the caller still succeeds.
"$PEER" fake-daemon 4256227789 >"$E2E_ROOT/fake2.out" 2>&1 &
wait_until 30 has_line "$E2E_ROOT/fake2.out" ready
run_peer publish p1 comment created c3
expect "a refused publication" 0 "" \
    $'[evt cli] publish FAIL tag=comment:created:c3 err=daemon returned error: publish refused by the test daemon\n'
"$PEER" send '{"type":"Shutdown"}' >/dev/null
wait_until 30 no_own_processes

# No daemon and no program to start: one CONNECT-FAIL line.
PATH=/usr/bin:/bin run_peer publish p1 comment created c4
expect "a publication that cannot reach a daemon" 0 "" \
    $'[evt cli] publish CONNECT-FAIL tag=comment:created:c4 err=spawn error: could not locate tarvic binary\n'

finish
