# Shared set-up for the session commands' end-to-end tests: the daemon's set-up, and the session
# programs the daemon started for this test (they outlive the daemon) stopped at the end too.
TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")/tools" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"
# The harness is imported from the source tree, which stays free of compiled files.
export TARVIC E2E_ROOT PYTHONDONTWRITEBYTECODE=1

# The programs of this test's sessions: they carry its XDG_DATA_HOME and the session terminal's
# TERM_PROGRAM.
session_processes() {
    local environ pid
    for environ in $(grep -lzx "XDG_DATA_HOME=$XDG_DATA_HOME" /proc/[0-9]*/environ 2>/dev/null); do
        grep -qzx "TERM_PROGRAM=Tarvic" "$environ" 2>/dev/null || continue
        pid=${environ#/proc/}
        echo "${pid%/environ}"
    done
}
no_session_processes() { [[ -z $(session_processes) ]]; }
stop_session_processes() {
    local pids
    pids=$(session_processes)
    [[ -z $pids ]] && return 0
    kill -KILL $pids 2>/dev/null
    wait_until 5 no_session_processes
}
trap 'stop_session_processes; stop_own_processes; rm -rf "$E2E_ROOT"' EXIT
