#!/usr/bin/env bash
# Runs one step of the overlay widget's checks (test, typecheck, check-bundle, browser); skips
# with the reason when Node, the widget's packages or the browser are missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
widget="$(cd "$here/../../widget" && pwd)"
if ! command -v node >/dev/null; then
    echo "skipped: node not found, the overlay widget cannot be built or tested"
    exit 77
fi
if [[ ! -f "$widget/node_modules/.package-lock.json" ]]; then
    echo "skipped: the overlay widget's packages are not installed (widget/install.sh needs npm)"
    exit 77
fi
cd "$widget"
case "$1" in
    test) exec node scripts/test.mjs ;;
    typecheck) exec node node_modules/typescript/bin/tsc --noEmit -p . ;;
    check-bundle) exec node scripts/build.mjs --check ;;
    browser)
        chromium="${TARVIC_CHROMIUM:-/usr/bin/chromium}"
        if [[ ! -x "$chromium" ]]; then
            echo "skipped: $chromium not found (scripts/install-deps.sh installs Debian's chromium)"
            exit 77
        fi
        exec node "$here/browser_test.mjs" ;;
    *) echo "unknown widget step: $1" >&2; exit 2 ;;
esac
