#!/usr/bin/env bash
# Installs the conformance harness's npm packages from the committed lock file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if ! command -v npm >/dev/null; then
    echo "npm not found: the packages of the terminal conformance test are not installed" >&2
    exit 0
fi
if [[ ! -d node_modules/@xterm/headless || package-lock.json -nt node_modules ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
