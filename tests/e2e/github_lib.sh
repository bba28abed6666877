# The fake GitHub of the end-to-end tests: started on loopback from a script of routes (tests/
# support/fake_github_main.cc), named to tarvic through the test variables, stopped by the trap.
FAKE_GITHUB=${TARVIC_FAKE_GITHUB:?TARVIC_FAKE_GITHUB must name the fake GitHub server}
FAKE_LOG="$E2E_ROOT/fake-github.log"
FAKE_SERVER=""
FAKE_INPUT=""

# start_fake_github SCRIPT: serves the script's routes; BASE is its address, which the GitHub API
# and web addresses then point at (set before the first command starts the daemon).
start_fake_github() {
    coproc FAKE { exec "$FAKE_GITHUB" --script "$1" --log "$FAKE_LOG"; }
    FAKE_SERVER=${FAKE_PID:-}
    FAKE_INPUT=${FAKE[1]:-}
    read -r -t 10 -u "${FAKE[0]}" BASE || { echo "FAIL the fake GitHub did not start"; exit 1; }
    export TARVIC_GITHUB_API_URL=$BASE TARVIC_GITHUB_WEB_URL=$BASE
}

# start_silent_github: a GitHub that accepts every connection and never answers, at BASE, which
# the GitHub API and web addresses then point at.
start_silent_github() {
    coproc FAKE { exec "$FAKE_GITHUB" --silent; }
    FAKE_SERVER=${FAKE_PID:-}
    FAKE_INPUT=${FAKE[1]:-}
    read -r -t 10 -u "${FAKE[0]}" BASE || { echo "FAIL the silent GitHub did not start"; exit 1; }
    export TARVIC_GITHUB_API_URL=$BASE TARVIC_GITHUB_WEB_URL=$BASE
}

# stop_fake_github: ends the fake (its standard input closes) and waits until it has written its
# request log.
stop_fake_github() {
    [[ -n "$FAKE_SERVER" ]] || return 0
    [[ -n "$FAKE_INPUT" ]] && eval "exec $FAKE_INPUT>&-"
    wait "$FAKE_SERVER" 2>/dev/null
    FAKE_SERVER=""
}

# A recording stand-in for the desktop's URL opener: the addresses it was asked to open.
OPENED="$E2E_ROOT/opened"
mkdir -p "$E2E_ROOT/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$OPENED" >"$E2E_ROOT/bin/xdg-open"
chmod +x "$E2E_ROOT/bin/xdg-open"
PATH="$E2E_ROOT/bin:$PATH"
