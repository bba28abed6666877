#!/usr/bin/env bash
# Runs the terminal conformance test under node's test runner; fails naming what is missing when
# Node or @xterm/headless is not there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../support/missing.sh"
command -v node >/dev/null || missing node "the conformance test runs under node's test runner"
[[ -d "$here/node_modules/@xterm/headless" ]] ||
    missing "@xterm/headless" "tests/conformance/install.sh installs it with npm"
exec node --test "$here/term.test.mjs"
