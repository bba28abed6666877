# `sessions attach` to sessions whose programs turned on the modes of a full-screen program: the
# terminal is given back on every way out (tools/attach_modes_checks.py).
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"
start_daemon
# The last check kills the daemon: its end is no news.
disown "$DAEMON_PID"
DAEMON_PID=$DAEMON_PID python3 "$TOOLS/attach_modes_checks.py" || E2E_FAILED=1
finish
