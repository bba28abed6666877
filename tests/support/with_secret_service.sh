#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has its own unlocked GNOME keyring as the
# Secret Service, with HOME and the XDG folders in a temporary folder, so nothing reads or writes
# the keyring of the person running the tests. The keyring and the bus end with the command.
#   tests/support/with_secret_service.sh COMMAND [ARGS...]
set -euo pipefail

if [[ "${1:-}" != "--inside-session" ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    export TARVIC_TEST_SECRET_SERVICE=1
    status=0
    timeout 600 dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session "$@" || status=$?
    exit "$status"
fi
shift

# The keyring reads its unlock password from standard input; --foreground keeps it our child.
gnome-keyring-daemon --foreground --unlock --components=secrets <<<"tarvic-test" \
    >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
    echo "with_secret_service.sh: the keyring did not appear on the session bus" >&2
    exit 1
fi
"$@"
