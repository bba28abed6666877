#!/usr/bin/env bash
# The rooms of src/git depend one way: each source (tests and their fixtures aside) includes only
# its own room's headers and those of the rooms below it.
#   the repository itself (src/git/*.h) and objects/   the base: the object store
#   fetch/, recovery/, diff/                           on the base
#   github/                                            on fetch/ (its credentials)
#   queries/                                           on diff/ and fetch/
#   workflow/                                          on everything below
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/src/git"
find . -path ./fuzz -prune -o \( -name '*.cc' -o -name '*.h' \) ! -name '*_test.cc' \
    ! -name '*fixture*.h' ! -name 'test_*.h' ! -name '*_test_*.h' -type f -print0 |
    xargs -0 grep -H '^#include "git/' /dev/null |
    awk -F: '
        BEGIN {
            below["."] = "objects"
            below["objects"] = "."
            below["fetch"] = ". objects"
            below["recovery"] = ". objects"
            below["diff"] = ". objects"
            below["github"] = ". objects fetch"
            below["queries"] = ". objects fetch diff"
            below["workflow"] = ". objects fetch recovery diff queries github"
        }
        function room(path) {
            sub(/^\.\//, "", path)
            return path ~ /\// ? substr(path, 1, index(path, "/") - 1) : "."
        }
        {
            file = $1
            included = $2
            sub(/^#include "git\//, "", included)
            sub(/".*$/, "", included)
            own = room(file)
            target = room(included)
            if (!(own in below)) {
                print "src/git/" substr(file, 3) ": a room the layers do not know"
                failed = 1
            } else if (target != own && index(" " below[own] " ", " " target " ") == 0) {
                print "src/git/" substr(file, 3) " includes git/" included " from a room above its own"
                failed = 1
            }
        }
        END { exit failed }'
