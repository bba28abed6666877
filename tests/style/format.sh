#!/usr/bin/env bash
# Every C++ file of the checkout is as the project's .clang-format lays it out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/support/missing.sh"
command -v clang-format >/dev/null || missing clang-format "the layout of the sources is checked with it"
cd "$root"
mapfile -d '' files < <(find src tests bench \( -name node_modules -prune \) -o \
    \( -name '*.cc' -o -name '*.h' \) -type f -print0)
if ! clang-format --dry-run -Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/format.$$"; then
    grep -o '^[^:]*\.\(cc\|h\)' "${TMPDIR:-/tmp}/format.$$" | sort -u | sed 's/^/not formatted: /'
    rm -f "${TMPDIR:-/tmp}/format.$$"
    echo "clang-format -i FILE... lays them out"
    exit 1
fi
rm -f "${TMPDIR:-/tmp}/format.$$"
echo "${#files[@]} files formatted"
