#!/usr/bin/env bash
# Creates of one session id that race end with one session and no other child of the daemon, and
# none once it is killed.
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"

# The daemon's children (its sessions' programs, and those not yet reaped).
daemon_children() { cat /proc/"$DAEMON_PID"/task/*/children 2>/dev/null | wc -w; }
children_are() { [[ $(daemon_children) == "$1" ]]; }
create_json() {
    printf '{"type":"CreateSession","options":{"sessionId":"%s","label":"Race","projectPath":"%s","projectId":"p","cols":80,"rows":24,"shell":"/bin/sh","shellArgs":[],"argv":["sleep","600"]}}' \
        "$1" "$E2E_ROOT"
}
sessions_listed() { "$PEER" send '{"type":"ListSessions","project_path":null}' | grep -o '"id":"[^"]*"' | tr '\n' ' '; }

start_daemon

# race COUNT ID: COUNT peers send a CreateSession of ID at once; each answer in race.N.
race() {
    local i pids=()
    for ((i = 1; i <= $1; i++)); do
        "$PEER" send "$(create_json "$2")" >"$E2E_ROOT/race.$i" 2>&1 &
        pids+=($!)
    done
    wait "${pids[@]}"
}
answers_created() { [[ $(cat "$E2E_ROOT"/race.* | grep -c '^{"type":"SessionCreated",') == "$1" ]]; }

for count in 2 50; do
    rm -f "$E2E_ROOT"/race.*
    race "$count" same
    check "$count creates of one id at once: each answered SessionCreated" answers_created "$count"
    check "  one session listed" test "$(sessions_listed)" == '"id":"same" '
    check "  the daemon has one child ($(daemon_children))" children_are 1
    "$PEER" send '{"type":"KillSession","session_id":"same","remove":true}' >/dev/null
    check "  after KillSession none" wait_until 30 children_are 0
done

run_peer send '{"type":"Shutdown"}'
check "the daemon stops" wait_until 30 process_gone "$DAEMON_PID"
finish
