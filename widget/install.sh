#!/usr/bin/env bash
# Installs the widget's npm packages from the committed lock file; nothing to do while they are current.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source "../tests/support/missing.sh"
command -v npm >/dev/null || missing npm "the overlay widget's packages are installed with it"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
