#!/usr/bin/env bash
# Installs the official MCP client for the MCP tests from the committed lock file; nothing to do
# while the installed packages are current.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if ! command -v npm >/dev/null; then
    echo "npm not found: the MCP tests' packages are not installed" >&2
    exit 0
fi
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
