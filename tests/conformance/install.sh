#!/usr/bin/env bash
# Installs the conformance harness's npm packages from the committed lock file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source "../support/missing.sh"
command -v npm >/dev/null || missing npm "the terminal conformance test's packages are installed with it"
if [[ ! -d node_modules/@xterm/headless || package-lock.json -nt node_modules ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
