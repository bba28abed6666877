#!/usr/bin/env bash
# Runs one test file of `tarvic mcp serve` under node's test runner; skips with the reason when
# Node or the official client is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v node >/dev/null; then
    echo "skipped: node not found, the MCP tests cannot run"
    exit 77
fi
if [[ ! -f "$here/node_modules/.package-lock.json" ]]; then
    echo "skipped: the MCP client is not installed (tests/mcp/install.sh needs npm)"
    exit 77
fi
cd "$here"
exec node --test "$1"
