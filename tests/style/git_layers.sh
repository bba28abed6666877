#!/usr/bin/env bash
# The rooms of src/git depend one way: each source (tests and their fixtures aside) includes only
# its own room's headers and those of the rooms below it.
#   the repository itself (src/git/*.h)                the base: ids, handles, errors, opening
#   objects/                                           on the root: the object store
#   fetch/, recovery/, diff/                           on both
#   github/                                            on fetch/ (its credentials)
#   queries/                                           on diff/ and fetch/
#   workflow/                                          on everything below
# objects/ stands on the root and the root never includes objects/, but for one edge: repo.cc
# opens every repository handle through objects/loose_backend.h, which installs the strict reader
# of loose objects ahead of libgit2's own.
#
# Every include the compiler reads counts, whatever its spelling: spaces or tabs around the `#`
# and the directive, "…" or <…>, a line continued with a backslash, `include_next` and `import`.
# A quoted name is looked for in the including file's folder first, then in src/ (the include
# path of every library), as the compiler looks for it; <…> in src/ only. Names that resolve to no
# file of src/ are the system's and libraries' headers. An include by a macro, which this check
# cannot resolve, fails it.
#   tests/style/git_layers.sh [TREE]     (default: this checkout; TREE holds src/git)
set -euo pipefail
tree="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
cd "$tree"
mapfile -d '' sources < <(find src/git -path src/git/fuzz -prune -o \
    \( -name '*.cc' -o -name '*.h' -o -name '*.inc' \) ! -name '*_test.cc' \
    ! -name '*fixture*.h' ! -name 'test_*.h' ! -name '*_test_*.h' -type f -print0)
# The first input lists every file of src/, for resolving names; the sources follow.
find src -type f | awk '
    BEGIN {
        below["."] = ""
        below["objects"] = "."
        below["fetch"] = ". objects"
        below["recovery"] = ". objects"
        below["diff"] = ". objects"
        below["github"] = ". objects fetch"
        below["queries"] = ". objects fetch diff"
        below["workflow"] = ". objects fetch recovery diff queries github"
        allowed["repo.cc objects/loose_backend.h"] = 1
    }
    # `path` with its "." and ".." steps taken; "" where it climbs above the tree.
    function normal(path,    parts, n, k, out, depth) {
        n = split(path, parts, "/")
        depth = 0
        for (k = 1; k <= n; k++) {
            if (parts[k] == "" || parts[k] == ".") continue
            if (parts[k] == "..") {
                if (depth == 0) return ""
                depth--
            } else {
                kept[++depth] = parts[k]
            }
        }
        if (depth == 0) return ""
        out = kept[1]
        for (k = 2; k <= depth; k++) out = out "/" kept[k]
        return out
    }
    # The room of a path below src/git.
    function room(path) {
        return path ~ /\// ? substr(path, 1, index(path, "/") - 1) : "."
    }
    function fail(message) {
        print FILENAME ":" FNR ": " message
        failed = 1
    }
    NR == FNR { exists[$0] = 1; next }
    FNR == 1 {
        pending = ""
        own = room(substr(FILENAME, 9))
        if (!(own in below)) {
            print FILENAME ": a room the layers do not know"
            failed = 1
        }
    }
    {
        line = pending $0
        pending = ""
        if (line ~ /\\$/) {
            pending = substr(line, 1, length(line) - 1)
            next
        }
        if (!match(line, /^[ \t]*(#|%:)[ \t]*(include_next|include|import)/)) next
        rest = substr(line, RLENGTH + 1)
        # Another directive whose name starts the same.
        if (rest !~ /^([ \t"<]|$)/) next
        sub(/^[ \t]*/, "", rest)
        opening = substr(rest, 1, 1)
        closing = opening == "\"" ? "\"" : ">"
        name = substr(rest, 2)
        if ((opening != "\"" && opening != "<") || index(name, closing) == 0) {
            fail("an include this check cannot resolve: " line)
            next
        }
        name = substr(name, 1, index(name, closing) - 1)
        folder = FILENAME
        sub(/\/[^\/]*$/, "", folder)
        target = ""
        if (opening == "\"") target = normal(folder "/" name)
        if (!(target in exists)) target = normal("src/" name)
        if (!(target in exists) || target !~ /^src\/git\//) next
        included = substr(target, 9)
        target_room = room(included)
        if (own in below && target_room != own &&
            index(" " below[own] " ", " " target_room " ") == 0 &&
            !((substr(FILENAME, 9) " " included) in allowed)) {
            fail("includes " name " (" target ") from a room above its own")
        }
    }
    END { exit failed }' - "${sources[@]}"
