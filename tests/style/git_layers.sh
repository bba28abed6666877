#!/usr/bin/env bash
# The rooms of src/git depend one way: each source (tests and their fixtures aside) includes only
# its own room's headers and those of the rooms below it.
#   repository basics (src/git/*.h) and objects/   the object store
#   fetch/, recovery/                               on the object store
#   diff/                                           on the object store
#   github/                                         on fetch/ (its credentials)
#   queries/                                        on diff/ and fetch/
#   workflow/                                       on everything below
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/src/git"
declare -A below=(
    [.]="objects"
    [objects]="."
    [fetch]=". objects"
    [recovery]=". objects"
    [diff]=". objects"
    [queries]=". objects fetch diff"
    [workflow]=". objects fetch recovery diff queries github"
    [github]=". objects fetch"
)
status=0
while IFS= read -r -d '' file; do
    room=$(dirname "$file")
    room=${room#./}
    [[ -v below[$room] ]] || { echo "$file: a room the layers do not know"; status=1; continue; }
    while IFS= read -r included; do
        target=$(dirname "$included")
        [[ $target == . || $target == "$room" || " ${below[$room]} " == *" $target "* ]] && continue
        echo "src/git/${file#./} includes git/$included from a room above its own"
        status=1
    done < <(sed -n 's|^#include "git/\(.*\)"$|\1|p' "$file" | sed 's|^\([a-z_0-9]*\.[a-z]*\)$|./\1|')
done < <(find . -path ./fuzz -prune -o \( -name '*.cc' -o -name '*.h' \) ! -name '*_test.cc' \
    ! -name '*fixture*.h' ! -name 'test_*.h' ! -name '*_test_*.h' -type f -print0)
exit $status
