#!/usr/bin/env bash
# Runs one npm script of the overlay widget (test, typecheck, check-bundle); skips with the reason
# when Node or the widget's packages are missing.
set -euo pipefail
widget="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../widget" && pwd)"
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
    *) echo "unknown widget step: $1" >&2; exit 2 ;;
esac
