#!/usr/bin/env bash
# The dev server's diff: the Markdown files under the doc roots changed since the branch left
# the base branch, committed or not, cut into change blocks; a repository whose only commit is
# empty, and one without commits.
source "$(dirname "$0")/dev_lib.sh"

P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - ./docs
'
printf 'baseBranch: main\n' >>"$P/project.yaml"
mkdir -p "$P/docs2"
printf 'one\ntwo\n\nthree\nfour\n' >"$P/docs/story.md"
printf 'x\n' >"$P/README.md"
printf 'x\n' >"$P/docs2/a.md"
git -C "$P" add -A
git -C "$P" -c user.name=t -c user.email=t@e commit -qm base
git -C "$P" checkout -q -b feature
printf 'a\nB\nc\n' >"$P/docs/guide.md"
git -C "$P" -c user.name=t -c user.email=t@e commit -qam "on the branch"
printf 'one\nTWO\n\nthree\nFOUR\n' >"$P/docs/story.md"
printf 'new\r\n' >"$P/docs/Page.MDX"
printf 'y\n' >>"$P/README.md"
printf 'y\n' >>"$P/docs2/a.md"
printf 'y\n' >"$P/docs/notes.mdown"
printf '\x89PNG\r\n\x1a\n' >"$P/docs/image.png"
HEAD=$(git -C "$P" rev-parse HEAD)
start_dev "$P" || finish

req GET /api/diff
block() { printf '{"oldStart":%s,"oldLines":%s,"newStart":%s,"newLines":%s,"changedNewStart":%s,"changedNewLines":%s,"oldText":"%s","newText":"%s"}' \
    "$1" "$2" "$3" "$4" "$3" "$4" "$5" "$6"; }
page="{\"path\":\"docs/Page.MDX\",\"status\":\"added\",\"hunks\":[$(block 0 0 1 1 '' new)]}"
guide="{\"path\":\"docs/guide.md\",\"status\":\"modified\",\"hunks\":[$(block 2 1 2 1 b B)]}"
story="{\"path\":\"docs/story.md\",\"status\":\"modified\",\"hunks\":[$(block 2 1 2 1 two TWO),$(block 5 1 5 1 four FOUR)]}"
answer "diff: Markdown under the roots, committed and not" 200 \
    "{\"files\":[$page,$guide,$story],\"headSha\":\"${HEAD:0:8}\"}"
stop_dev

# An empty first commit: the index holds no entry, and its cache tree the empty tree.
R="$E2E_ROOT/empty"
mkdir -p "$R/docs"
printf 'id: r1\nname: Empty\noverlay:\n  docRoots:\n    - docs\n' >"$R/project.yaml"
git -C "$R" init -q -b main
git -C "$R" -c user.name=t -c user.email=t@e commit -q --allow-empty -m init
printf 'new\n' >"$R/docs/new.md"
EMPTY_HEAD=$(git -C "$R" rev-parse HEAD)
start_dev "$R" || finish
req GET /api/diff
answer "diff: an empty first commit" 200 \
    "{\"files\":[{\"path\":\"docs/new.md\",\"status\":\"added\",\"hunks\":[$(block 0 0 1 1 '' new)]}],\"headSha\":\"${EMPTY_HEAD:0:8}\"}"
stop_dev

# No commits: nothing to take a merge base with.
Q="$E2E_ROOT/fresh"
mkdir -p "$Q/docs"
printf 'id: q1\nname: Fresh\noverlay:\n  docRoots:\n    - docs\n' >"$Q/project.yaml"
git -C "$Q" init -q -b main
start_dev "$Q" || finish
req GET /api/diff
answer_like "diff: no commits" 500 '^\{"error":"git diff failed: '
stop_dev
finish
