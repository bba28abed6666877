#!/usr/bin/env bash
# A sparse working tree (git's cone mode: the files outside the cone absent, their entries marked
# skip-worktree) through the artifact commands: status clean in text and JSON and counting only
# what changed; sync fast-forwarding it as `git merge --ff-only` does a twin sparse checkout and
# rebasing local work onto origin's, the files outside the cone left absent with their entries
# origin's; the refusals that name the sparse checkout, nothing changed (patterns not in cone mode
# meeting a file origin adds; a rebase that stops at a conflict); stop-working removing such a
# worktree, switching a sparse code root to the base and bringing that up to date as git does.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1

NONE='{"files":0,"additions":0,"deletions":0}'

# sparse_state DIR: every file outside .git (and the artifacts' worktrees) with its content's
# hash, the index as git lists it (flags, mode, blob, stage, path) and git's status.
sparse_state() {
    (cd "$1" && find . \( -path ./.git -o -path ./.worktrees \) -prune -o -type f -print0 |
        sort -z | xargs -0 sha1sum
        git ls-files -s -v
        git status --porcelain)
}

# left_alone DIR: no mark, no index lock, and git sees nothing to commit.
left_alone() {
    local gitdir
    gitdir=$(git -C "$1" rev-parse --absolute-git-dir)
    test ! -e "$gitdir/tarvic-checkout" -a ! -e "$gitdir/index.lock" \
        -a -z "$(git -C "$1" status --porcelain)"
}

# refused_sync NAME TEXT: a sync in $W is refused with "Cannot pull: TEXT", nothing changed: the
# files, the index and HEAD as they were, no mark and no lock left.
refused_sync() {
    local before head
    before=$(sparse_state "$W")
    head=$(git -C "$W" rev-parse HEAD)
    run_in "$W" artifact sync
    expect "$1" 1 "" "Error: Parse error: Sync failed: Unknown { message: \"Cannot pull: $2\" }"$'\n'
    check "$1: nothing changed" \
        test "$(sparse_state "$W"):$(git -C "$W" rev-parse HEAD)" = "$before:$head"
    check "$1: no mark, no lock" left_alone "$W"
}

# sparse_artifact ID CONE...: starts work on ID, commits files in sub/ and other/ and pushes them,
# then makes the worktree sparse with the cone given (`git sparse-checkout set` arguments).
sparse_artifact() {
    local id=$1 w
    shift
    "$TARVIC" --project "$P" artifact start-working "$id" >/dev/null
    w=$(wt "$id")
    mkdir -p "$w/sub" "$w/other"
    printf 's\n' >"$w/sub/s.txt"
    printf 'o1\no2\n' >"$w/other/o.txt"
    printf 'p1\np2\np3\n' >"$w/other/p.txt"
    git -C "$w" add . && git -C "$w" commit -q -m "files of $id"
    git -C "$w" push -q -u origin "artifact/$id"
    git -C "$w" sparse-checkout set "$@"
}

# theirs ID: the other clone changes origin's artifact/ID in and out of the cone "sub": a file
# changed and one removed in other/, one added there and one in a new folder, one changed in the
# cone and one added at the top.
theirs() {
    git -C "$O" fetch -q origin
    git -C "$O" checkout -q -B "artifact/$1" "origin/artifact/$1"
    printf 'o3\n' >>"$O/other/o.txt"
    git -C "$O" rm -q other/p.txt
    mkdir -p "$O/other/deep" "$O/newdir"
    printf 'n\n' >"$O/other/deep/n.txt"
    printf 'x\n' >"$O/newdir/x.txt"
    printf 's2\n' >>"$O/sub/s.txt"
    printf 'top\n' >"$O/top.txt"
    git -C "$O" add -A && git -C "$O" commit -q -m "theirs on $1"
    git -C "$O" push -q origin "artifact/$1"
}

# --- status: a clean sparse worktree is clean in both forms; a change in the cone is the only
# one counted ---
ID=DEMO-sp0001
sparse_artifact "$ID" --cone sub
W=$(wt "$ID")
check "setup: other/ is outside the cone" test ! -e "$W/other"
run_in "$W" artifact status
check "status: clean" grep -qxF "  working tree clean" <<<"$OUT"
run --output json artifact status "$ID"
check "status (json): nothing uncommitted" grep -qF \
    "\"hasUncommittedChanges\":false,\"uncommittedCount\":0," <<<"$OUT"
check "status (json): no uncommitted statistics" grep -qF "\"uncommittedStats\":$NONE," <<<"$OUT"
printf 'mine\n' >>"$W/sub/s.txt"
run_in "$W" artifact status
check "status: the change in the cone alone" \
    grep -qxF "  uncommitted: 1 file(s) 1 file(s), +1 -0" <<<"$OUT"
run --output json artifact status "$ID"
check "status (json): ... counted" grep -qF "\"uncommittedCount\":1," <<<"$OUT"
check "status (json): ... in the statistics" grep -qF \
    '"uncommittedStats":{"files":1,"additions":1,"deletions":0,"filesList":[{"path":"sub/s.txt","status":"modified","additions":0,"deletions":0}]},' \
    <<<"$OUT"
git -C "$W" checkout -q -- sub/s.txt

# --- sync behind origin: the worktree ends as `git merge --ff-only` leaves a twin sparse
# checkout of the same branch ---
git clone -q "$B" "$E2E_ROOT/twin"
git -C "$E2E_ROOT/twin" checkout -q "artifact/$ID"
git -C "$E2E_ROOT/twin" sparse-checkout set --cone sub
theirs "$ID"
run_in "$W" artifact sync
expect "sync behind" 0 "Synced artifact/$ID (no local changes)"$'\n'
git -C "$E2E_ROOT/twin" fetch -q origin
git -C "$E2E_ROOT/twin" merge -q --ff-only "origin/artifact/$ID"
check "sync behind: at origin's tip" \
    test "$(git -C "$W" rev-parse HEAD)" = "$(git -C "$O" rev-parse HEAD)"
check "sync behind: files, index and status as git merge --ff-only leaves them" \
    test "$(sparse_state "$W")" = "$(sparse_state "$E2E_ROOT/twin")"
check "sync behind: outside the cone nothing written" test ! -e "$W/other" -a ! -e "$W/newdir"
check "sync behind: git sees nothing to commit" left_alone "$W"
run_in "$W" artifact status
check "sync behind: status clean" grep -qxF "  working tree clean" <<<"$OUT"

# --- sync diverged: work committed in the cone is rebased onto origin's change outside it and
# pushed; outside the cone stays absent ---
printf 'mine\n' >"$W/sub/mine.txt"
git -C "$W" add sub/mine.txt && git -C "$W" commit -q -m mine
git -C "$O" pull -q --ff-only
printf 'o4\n' >>"$O/other/o.txt"
git -C "$O" commit -q -a -m "theirs again" && git -C "$O" push -q origin "artifact/$ID"
run_in "$W" artifact sync
expect "sync diverged" 0 "Synced artifact/$ID (no local changes)"$'\n'
check "sync diverged: pushed on top of theirs" test "$(git -C "$B" rev-parse "artifact/$ID~1")" = \
    "$(git -C "$O" rev-parse HEAD)"
check "sync diverged: outside the cone nothing written" test ! -e "$W/other"
check "sync diverged: ... its entry origin's, kept out" test \
    "$(git -C "$W" ls-files -s -v other/o.txt)" = \
    "S 100644 $(git -C "$O" rev-parse HEAD:other/o.txt) 0	other/o.txt"
check "sync diverged: git sees nothing to commit" left_alone "$W"

# --- a rebase that stops at a conflict is refused in a sparse worktree, nothing changed ---
printf 'mine\nmore\n' >"$W/sub/mine.txt"
git -C "$W" commit -q -a -m "mine again"
git -C "$O" pull -q --ff-only
printf 'theirs\n' >"$O/sub/mine.txt"
git -C "$O" commit -q -a -m "theirs on mine" && git -C "$O" push -q origin "artifact/$ID"
refused_sync "sync conflicting" "the rebase stops at a conflict, and $W is a sparse checkout, whose files left out a rebase here would write. Nothing was changed; run \`git pull --rebase\` in $W and resolve the conflict there, or run \`git sparse-checkout disable\` and try again."
git -C "$W" reset -q --hard "origin/artifact/$ID"

# --- stop-working removes a sparse worktree: the files outside the cone are no work ---
run artifact stop-working "$ID"
expect "stop-working" 0 "Stopped working on $ID (removed worktree, deleted branch)"$'\n'
check "stop-working: the worktree is gone" test ! -e "$W"

# --- patterns not in cone mode: a change to a file they leave out is synced, a file origin adds
# is refused, nothing changed ---
ID=DEMO-sp0002
sparse_artifact "$ID" --no-cone '/*' '!/other/'
W=$(wt "$ID")
git -C "$O" fetch -q origin
git -C "$O" checkout -q -B "artifact/$ID" "origin/artifact/$ID"
printf 'o3\n' >>"$O/other/o.txt"
git -C "$O" commit -q -a -m changed && git -C "$O" push -q origin "artifact/$ID"
run_in "$W" artifact sync
expect "no cone: sync of a change" 0 "Synced artifact/$ID (no local changes)"$'\n'
check "no cone: ... left out" test ! -e "$W/other" -a "$(git -C "$W" ls-files -v other/o.txt)" = \
    "S other/o.txt"
printf 'n\n' >"$O/other/new.txt"
git -C "$O" add -A && git -C "$O" commit -q -m added && git -C "$O" push -q origin "artifact/$ID"
refused_sync "no cone: sync of a file added" "$W is a sparse checkout whose patterns are not in cone mode: this program cannot tell which of the files the checkout adds they leave out. Nothing was changed; set it up in cone mode (\`git sparse-checkout set --cone\` with the folders to keep) or run \`git sparse-checkout disable\`, and try again."
git -C "$W" sparse-checkout set --cone sub
run_in "$W" artifact sync
expect "no cone: in cone mode the sync goes through" 0 \
    "Synced artifact/$ID (no local changes)"$'\n'
check "no cone: ... the file added left out" test ! -e "$W/other/new.txt"

# --- stop-working in a sparse code root standing on the artifact branch: switched to main and
# main brought up to date as `git pull --ff-only` brings a twin, outside the cone left out ---
ID=DEMO-sp0003
git -C "$C" checkout -q -b "artifact/$ID"
git -C "$C" sparse-checkout set --cone sub
git clone -q "$B" "$E2E_ROOT/twin-root"
git -C "$E2E_ROOT/twin-root" sparse-checkout set --cone sub
git -C "$O" fetch -q origin
git -C "$O" checkout -q -B main origin/main
mkdir -p "$O/lib" "$O/sub"
printf 'l\n' >"$O/lib/l.txt"
printf 's\n' >"$O/sub/s.txt"
git -C "$O" add -A && git -C "$O" commit -q -m "main grows" && git -C "$O" push -q origin main
run artifact stop-working "$ID"
expect "stop-working, sparse code root" 0 \
    "Stopped working on $ID (removed worktree, deleted branch)"$'\n'
git -C "$E2E_ROOT/twin-root" pull -q --ff-only
check "stop-working, sparse code root: on main at origin's" \
    test "$(git -C "$C" rev-parse --abbrev-ref HEAD):$(git -C "$C" rev-parse HEAD)" = \
    "main:$(git -C "$O" rev-parse HEAD)"
check "stop-working, sparse code root: as git pull --ff-only leaves a twin" \
    test "$(sparse_state "$C")" = "$(sparse_state "$E2E_ROOT/twin-root")"
check "stop-working, sparse code root: lib/ left out" test ! -e "$C/lib"

finish
