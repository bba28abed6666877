# `sessions attach` on a pseudo-terminal made by the test, against a real daemon and its sessions
# (tools/attach_checks.py).
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"
start_daemon
python3 "$TOOLS/attach_checks.py" || E2E_FAILED=1
finish
