#!/usr/bin/env bash
# No gtest assertion stands unbraced under an `if` or `else`: the macros end in an `if`/`else` of
# their own, which GCC's optimised build warns of as a dangling else (an error with -Werror), while
# the test build's clang says nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
if grep -rnE --include='*.cc' --include='*.h' --exclude-dir=node_modules \
    '^\s*(\}\s*)?(if \(.*\)|else)\s+(EXPECT|ASSERT)_[A-Z_]+\(' src tests bench; then
    echo "braces around the assertions above keep GCC's release build quiet"
    exit 1
fi
echo "every assertion under an if or else is braced"
