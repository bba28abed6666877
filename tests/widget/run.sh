#!/usr/bin/env bash
# Runs one step of the overlay widget's checks (test, typecheck, check-bundle, browser); fails
# naming what is missing when Node, the widget's packages or the browser are not there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
widget="$(cd "$here/../../widget" && pwd)"
source "$here/../support/missing.sh"
command -v node >/dev/null || missing node "the overlay widget is built and tested with it"
[[ -f "$widget/node_modules/.package-lock.json" ]] ||
    missing "the overlay widget's npm packages" "widget/install.sh installs them with npm"
cd "$widget"
case "$1" in
    test) exec node scripts/test.mjs ;;
    typecheck) exec node node_modules/typescript/bin/tsc --noEmit -p . ;;
    check-bundle) exec node scripts/build.mjs --check ;;
    browser)
        chromium="${TARVIC_CHROMIUM:-/usr/bin/chromium}"
        [[ -x "$chromium" ]] || missing "$chromium" "the browser tests drive Debian's chromium"
        exec node "$here/browser_test.mjs" ;;
    *) echo "unknown widget step: $1" >&2; exit 2 ;;
esac
