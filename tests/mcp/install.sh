#!/usr/bin/env bash
# Installs the official MCP client for the MCP tests from the committed lock file; nothing to do
# while the installed packages are current.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source "../support/missing.sh"
command -v npm >/dev/null || missing npm "the MCP tests' packages are installed with it"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
