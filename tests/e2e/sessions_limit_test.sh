#!/usr/bin/env bash
# A daemon started under the ordinary soft limit of open files (1024, the hard limit higher)
# raises its own and starts 400 sessions, each holding several descriptors; the sessions'
# programs get the limit the daemon started with.
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"

hard=$(ulimit -Hn)
if [[ $hard != unlimited ]] && ((hard < 2048)); then
    missing "a hard limit of open files of 2048 or more (it is $hard)" \
        "400 sessions hold three descriptors each, and the daemon can raise no higher"
fi
soft_limit() { awk '/^Max open files/ { print $4 }' "/proc/$1/limits"; }
create_json() {
    printf '{"type":"CreateSession","options":{"sessionId":"%s","label":"Many","projectPath":"%s","projectId":"p","cols":80,"rows":24,"shell":"/bin/sh","shellArgs":[],"argv":%s}}' \
        "$1" "$E2E_ROOT" "$2"
}

ulimit -S -n 1024
start_daemon
ulimit -S -n "$hard"
check "the daemon runs with the hard limit of open files" test "$(soft_limit "$DAEMON_PID")" == "$hard"

requests=()
for ((i = 1; i <= 400; i++)); do requests+=("$(create_json "s$i" '["sleep","600"]')"); done
"$PEER" send "${requests[@]}" >"$E2E_ROOT/created" 2>&1
created=$(grep -c '^{"type":"SessionCreated",' "$E2E_ROOT/created")
check "400 sessions created one after another ($created)" test "$created" == 400
check "  nothing refused" test -z "$(grep -v '^{"type":"SessionCreated",' "$E2E_ROOT/created")"

report_session_limits limits
check "a session's program sees the soft limit the daemon started with" \
    wait_until 30 has_line "$E2E_ROOT/limits.limits" "1024 $hard"
check "no accept failed" log_has 0 "Failed to accept connection"
finish
