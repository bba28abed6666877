#!/usr/bin/env bash
# Runs a test file under node's test runner from the folder whose npm packages it uses; fails
# naming what is missing when Node or those packages are not there.
#   tests/support/node_test.sh FOLDER PACKAGES TEST_FILE    (PACKAGES names them in the message)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/missing.sh"
folder=$1 packages=$2 file=$3
command -v node >/dev/null || missing node "the tests in $folder run under node's test runner"
[[ -f "$folder/node_modules/.package-lock.json" ]] ||
    missing "$packages" "$folder/install.sh installs them with npm"
cd "$folder"
exec node --test "$file"
