#!/usr/bin/env bash
# Endings the daemon's clients wait for: a session stream ends when its session does and gives its
# connection back to requests; every open stream, idle or not, gets Goodbye when the daemon stops;
# frames that announce much and send little cost the daemon what arrived, not what was announced.
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"
export LC_ALL=C.UTF-8

# create_session ID: a session whose program prints nothing.
create_session() {
    "$PEER" send "{\"type\":\"CreateSession\",\"options\":{\"sessionId\":\"$1\",\"label\":\"L\",\"projectPath\":\"$E2E_ROOT\",\"projectId\":\"p\",\"cols\":80,\"rows\":24,\"shell\":\"/bin/sh\",\"shellArgs\":[],\"argv\":[\"/bin/sleep\",\"1000\"]}}" >/dev/null
}
subscribed() { grep -q '"type":"SubscribeOk"' "$1" 2>/dev/null; }
changes_started() { log_has "$1" "SubscribeChanges START"; }

# A killed session ends its stream; the connection answers requests again.
start_daemon
create_session k1
mkfifo "$E2E_ROOT/ping"
"$PEER" watch-ping k1 <"$E2E_ROOT/ping" >"$E2E_ROOT/k1.out" &
exec {PING}>"$E2E_ROOT/ping"
check "the watcher is subscribed" wait_until 30 subscribed "$E2E_ROOT/k1.out"
"$PEER" send '{"type":"KillSession","session_id":"k1","remove":true}' >/dev/null
check "the stream ends with the session" wait_until 30 log_has 1 \
    "INFO tarvic_daemon::server: Session k1 event channel closed"
echo >&"$PING"
check "a Ping on the same connection is answered" wait_until 30 has_line "$E2E_ROOT/k1.out" "$PONG"
check "after the session's exit" bash -c "grep -n '\"type\":\"exit\"' '$E2E_ROOT/k1.out' | grep -q ."
check "and it was not taken for a request during the stream" log_has 0 "non-unsubscribe request during stream"
exec {PING}>&-
run_peer send '{"type":"Ping"}'
expect "the daemon goes on" 0 "$PONG"$'\n'

# Frames that announce 16 MiB and send 14 bytes, 64 at once: the daemon holds what came.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$DAEMON_PID/status"; }
held() { [[ $(cat "$1" 2>/dev/null) == held ]]; }
# hold_frames OUT HEX: 64 connections sending HEX, held until the end of the peer's input.
hold_frames() {
    mkfifo "$E2E_ROOT/hold.in"
    "$PEER" hold 64 "$2" <"$E2E_ROOT/hold.in" >"$1" &
    HOLDER=$!
    exec {HOLD}>"$E2E_ROOT/hold.in"
    wait_until 60 held "$1"
}
release_frames() {
    exec {HOLD}>&-
    wait "$HOLDER"
    rm -f "$E2E_ROOT/hold.in"
}
# The connections' own cost first (their threads and buffers), with a prefix that is not complete.
hold_frames "$E2E_ROOT/warm.out" 0000
release_frames
before=$(rss_kib)
check "64 connections each announcing 16 MiB are read" \
    hold_frames "$E2E_ROOT/big.out" 0100000048656c6c6f2c20776f726c642121
during=$(rss_kib)
release_frames
check "the daemon grew by a few MiB at most ($before KiB, then $during KiB)" \
    test $((during - before)) -lt 16384
check "every one of them answered nothing and was dropped as it closed" daemon_answers
check "each logged as an early end" wait_until 30 log_has 64 "Error reading from client: I/O error: early eof"
run_peer send '{"type":"Shutdown"}'
check "the daemon stops" wait_until 30 process_gone "$DAEMON_PID"

# Three session streams idle since they subscribed and one change stream: each gets Goodbye,
# whether a client or a signal stops the daemon, every time.
started=0
for round in 1 2 3 4; do
    start_daemon
    create_session "idle$round"
    for i in 1 2 3; do
        "$PEER" watch "idle$round" >"$E2E_ROOT/idle$round.$i" &
    done
    "$PEER" subscribe >"$E2E_ROOT/changes$round" &
    started=$((started + 1))
    for i in 1 2 3; do
        wait_until 30 subscribed "$E2E_ROOT/idle$round.$i"
    done
    wait_until 30 changes_started "$started"
    if ((round % 2)); then
        reason="daemon shutting down (requested by client)"
        "$PEER" send '{"type":"Shutdown"}' >/dev/null
    else
        reason="daemon shutting down (received signal)"
        kill -TERM "$DAEMON_PID"
    fi
    goodbye="{\"type\":\"Goodbye\",\"reason\":\"$reason\"}"
    for out in "$E2E_ROOT/idle$round".{1,2,3} "$E2E_ROOT/changes$round"; do
        check "round $round: ${out##*/} gets Goodbye" wait_until 30 has_line "$out" "$goodbye"
    done
    check "round $round: the daemon exits" wait_until 30 process_gone "$DAEMON_PID"
done

finish
