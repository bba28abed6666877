#!/usr/bin/env bash
# The layer check on a small tree of its own: each row plants one file and says whether the check
# passes it or names it. Every spelling of an include the compiler reads counts.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/git_layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for header in handles.h objects/pack_index.h objects/loose_backend.h diff/hunks.h \
    queries/status.h workflow/sync.h; do
    mkdir -p "$tree/src/git/$(dirname "$header")"
    echo '#pragma once' >"$tree/src/git/$header"
done
mkdir -p "$tree/src/base" && echo '#pragma once' >"$tree/src/base/result.h"

bash "$check" "$tree" >/dev/null || { echo "the tree without a planted file fails the check"; exit 1; }

# expected | planted file below src/git | its lines (printf escapes: \t a tab, \n a new line)
rows='
fails  | diff/a.cc          | #include "git/workflow/sync.h"
fails  | diff/a.cc          | # include "git/workflow/sync.h"
fails  | diff/a.cc          |     #include "git/workflow/sync.h"
fails  | diff/a.h           | #include\t"git/workflow/sync.h"
fails  | diff/a.cc          | #\tinclude "git/workflow/sync.h"  // why
fails  | diff/a.cc          | #include <git/workflow/sync.h>
fails  | diff/a.cc          | #include "../workflow/sync.h"
fails  | diff/a.cc          | #include "git/diff/../workflow/sync.h"
fails  | diff/a.cc          | #include "./../../git/queries/status.h"
fails  | diff/a.cc          | #include \\\n    "git/workflow/sync.h"
fails  | diff/a.cc          | #include_next <git/workflow/sync.h>
fails  | diff/a.cc          | %:include "git/workflow/sync.h"
fails  | diff/a.cc          | #define HEADER "git/workflow/sync.h"\n#include HEADER
fails  | a.cc               | #include "workflow/sync.h"
fails  | a.cc               | #include "objects/pack_index.h"
fails  | repo.cc            | #include "git/objects/pack_index.h"
fails  | a.h                | #include "objects/loose_backend.h"
fails  | extra/a.cc         | #include "git/handles.h"
fails  | objects/a.inc      | #include "../diff/hunks.h"
passes | diff/a.cc          | #include "hunks.h"\n#include "../objects/pack_index.h"\n#include "../handles.h"
passes | diff/a.cc          | #include "base/result.h"\n#include <vector>\n#include "missing.h"
passes | diff/a.cc          | // #include "git/workflow/sync.h"\n#includes "git/workflow/sync.h"
passes | objects/a.cc       | #include "git/handles.h"\n#include "../handles.h"
passes | repo.cc            | #include "git/objects/loose_backend.h"\n#include "objects/loose_backend.h"
passes | workflow/a.cc      | #include "sync.h"\n#include "git/queries/status.h"\n#include <git/diff/hunks.h>
passes | diff/a_test.cc     | #include "git/workflow/sync.h"
passes | diff/test_a.h      | #include "git/workflow/sync.h"
passes | fuzz/a.cc          | #include "git/workflow/sync.h"
'
failures=0
while IFS='|' read -r expected planted text; do
    [ -n "$expected" ] || continue
    expected=${expected//[[:space:]]/}
    planted=${planted//[[:space:]]/}
    text=${text# }
    mkdir -p "$tree/src/git/$(dirname "$planted")"
    printf '%b\n' "$text" >"$tree/src/git/$planted"
    status=0
    output=$(bash "$check" "$tree") || status=$?
    rm "$tree/src/git/$planted"
    if [ "$expected" = fails ] && { [ "$status" = 0 ] || [[ $output != *"src/git/$planted"* ]]; }; then
        echo "not named: src/git/$planted with: $text"
        failures=$((failures + 1))
    elif [ "$expected" = passes ] && [ "$status" != 0 ]; then
        echo "refused: src/git/$planted with: $text"
        echo "$output"
        failures=$((failures + 1))
    fi
done <<<"$rows"
[ "$failures" = 0 ] || exit 1
echo "every row as expected"
