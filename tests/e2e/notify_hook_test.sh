#!/usr/bin/env bash
# `tarvic notify-hook`: "{}" for the agent whatever happens, a notification on the session named
# by TARVIC_SESSION_ID when the event deserves one, and the daemon's absence or refusal reported
# on standard error without failing the hook.
source "$(dirname "$0")/daemon_lib.sh"

hook() { printf '%s' "$1" | TARVIC_SESSION_ID=$2 "$TARVIC" notify-hook; }
notification() { printf '{"type":"SessionEvent","event":{"type":"notification","session_id":"s1","title":"%s","body":""}}' "$1"; }

# Without a daemon: the agent still gets its answer, and no daemon is started.
run_hook() { OUT=$(hook "$1" "$2" 2>"$E2E_ROOT/err"); STATUS=$?; ERR=$(cat "$E2E_ROOT/err"); }
run_hook '{"hook_event_name":"Stop"}' s1
check "the answer comes without a daemon" test "$OUT" = "{}" -a "$STATUS" = 0
check "the missing daemon is reported" grep -q '^tarvic notify-hook: could not reach daemon (session s1): ' "$E2E_ROOT/err"
check "no daemon was started" daemon_gone

start_daemon
"$PEER" send "{\"type\":\"CreateSession\",\"options\":{\"sessionId\":\"s1\",\"label\":\"Agent\",\"projectPath\":\"$E2E_ROOT\",\"projectId\":\"p\",\"cols\":80,\"rows\":24,\"shell\":\"/bin/sh\",\"shellArgs\":[],\"argv\":[\"/bin/sleep\",\"1000\"]}}" >/dev/null
"$PEER" watch s1 >"$E2E_ROOT/watch.out" &
check "the watcher is subscribed" wait_until 10 grep -q SubscribeOk "$E2E_ROOT/watch.out"

run_hook '{"hook_event_name":"Stop","message":"ignored"}' s1
check "Stop has the fixed title" wait_until 10 has_line "$E2E_ROOT/watch.out" "$(notification '✅ Turn complete')"
check "nothing on standard error" test -z "$ERR" -a "$OUT" = "{}"
run_hook '{"hook_event_name":"SubagentStop"}' s1
check "SubagentStop has its title" wait_until 10 has_line "$E2E_ROOT/watch.out" "$(notification '✅ Subagent complete')"
run_hook '{"hook_event_name":"Notification","message":"Need approval"}' s1
check "other events use the message" wait_until 10 has_line "$E2E_ROOT/watch.out" "$(notification 'Need approval')"

# Events without a title, and no session: nothing is sent.
for input in '{"hook_event_name":"Notification","message":""}' '{"hook_event_name":"Notification"}' \
    '[1,2]' 'not json' ''; do
    run_hook "$input" s1
    check "no notification for: $input" test "$OUT" = "{}" -a "$STATUS" = 0 -a -z "$ERR"
done
run_hook '{"hook_event_name":"Stop"}' ''
check "an empty session id sends nothing" test "$OUT" = "{}" -a -z "$ERR"
check "only the three notifications arrived" test "$(grep -c '"type":"notification"' "$E2E_ROOT/watch.out")" = 3

run_hook '{"hook_event_name":"Stop"}' nope
check "an unknown session is reported, not failed" test "$STATUS" = 0 -a "$OUT" = "{}"
check "with the daemon's text" test "$ERR" = "tarvic notify-hook: daemon rejected NotifySession for nope: daemon returned error: Session not found: nope"

# Input that cannot be read, or is not UTF-8, is the one failure: no answer, the error once.
OUT=$(printf '\xff\xfe' | TARVIC_SESSION_ID=s1 "$TARVIC" notify-hook 2>"$E2E_ROOT/err"); STATUS=$?
check "input that is not UTF-8 fails without an answer" test "$STATUS" = 1 -a -z "$OUT"
check "with the reader's text" test "$(cat "$E2E_ROOT/err")" = "Error: I/O error: stream did not contain valid UTF-8"
OUT=$(TARVIC_SESSION_ID=s1 "$TARVIC" notify-hook </tmp 2>"$E2E_ROOT/err"); STATUS=$?
check "a directory as input fails without an answer" test "$STATUS" = 1 -a -z "$OUT"
check "with the system's text" test "$(cat "$E2E_ROOT/err")" = "Error: I/O error: Is a directory"
check "and the watcher saw no notification for either" test "$(grep -c '"type":"notification"' "$E2E_ROOT/watch.out")" = 3

"$PEER" send '{"type":"KillSession","session_id":"s1","remove":true}' >/dev/null
finish
