#!/usr/bin/env bash
# Runs one test file of `tarvic mcp serve` under node's test runner; fails naming what is missing
# when Node or the official client is not there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../support/missing.sh"
command -v node >/dev/null || missing node "the MCP tests run under node's test runner"
[[ -f "$here/node_modules/.package-lock.json" ]] ||
    missing "the official MCP client" "tests/mcp/install.sh installs it with npm"
cd "$here"
exec node --test "$1"
