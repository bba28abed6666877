#!/usr/bin/env bash
# An origin on a local path whose newest loose object is damaged: someone else pushed a commit to
# the artifact branch, and the blob it added is cut short, or deflated again under a header
# claiming fewer bytes than it holds; or the blob is moved into a pack of its own whose entry
# claims 2^40 bytes, whose index names an offset past the pack's end or a large offset of 5 GiB,
# or whose entry is a delta on itself or on another delta whose base it is (git itself reads
# such a delta for ever). `artifact sync`, `stop-working` and `start-working` (in a clone that has
# not fetched that commit yet) each end within seconds with the object's error, naming origin's
# folder, and take nothing from origin: no branch made or moved, no worktree made or removed, the
# blob in no local repository.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/damage_lib.sh"
command -v timeout >/dev/null || missing timeout "every command runs under a time limit"

LIMIT=30
origin_with_their_blob
OBJECT="$B/objects/${BLOB:0:2}/${BLOB:2}"
check "origin holds the new blob as a loose object" test -f "$OBJECT"
for dir in "$C" "$B" "$K"; do cp -a "$dir" "$dir.orig"; done

restore() {
    local dir
    for dir in "$C" "$B" "$K"; do
        rm -rf "$dir"
        cp -a "$dir.orig" "$dir"
    done
}

# refs DIR: every reference of the repository with its id.
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)'; }

# Each command from where a person runs it: its folder, then its arguments.
declare -A COMMAND=(
    [sync]="$W artifact sync $ID"
    [stop-working]="$C artifact stop-working $ID"
    [start-working]="$K --project $P2 artifact start-working $ID"
)
for how in truncated fewer huge past-end large-offset self-delta cycle; do
    for command in sync stop-working start-working; do
        restore
        damage_object "$how" "$OBJECT"
        before_code=$(refs "$C") before_clone=$(refs "$K")
        read -r dir args <<<"${COMMAND[$command]}"
        # shellcheck disable=SC2086
        timed "$dir" $args
        name="$command, blob $how in origin"
        if [[ $STATUS == 124 || $STATUS == 137 ]]; then
            printf 'FAIL %s: still running after %s s\n' "$name" "$LIMIT"
            E2E_FAILED=1
            continue
        fi
        expect "$name" 1 "" "Error: Parse error: Cannot read the repository at $B: object $BLOB is damaged ($(damage_reason "$how"))"$'\n'
        check "$name: no reference of the code repository changed" test "$(refs "$C")" = "$before_code"
        check "$name: ... nor of the clone" test "$(refs "$K")" = "$before_clone"
        check "$name: the blob reached neither" \
            bash -c "! git -C '$C' cat-file -e $BLOB 2>/dev/null && ! git -C '$K' cat-file -e $BLOB 2>/dev/null"
        check "$name: the worktree stays" test -f "$W/notes.md"
        check "$name: the clone has no worktree of it" test ! -e "$K/.worktrees/$ID"
    done
done

# Whole again, every command does its work.
restore
timed "$W" artifact sync "$ID"
expect "sync from the undamaged origin" 0 "Synced $BRANCH (no local changes)"$'\n'
check "... takes their commit" test "$(git -C "$W" rev-parse HEAD)" = "$(git -C "$O" rev-parse HEAD)"
restore
timed "$K" --project "$P2" artifact start-working "$ID"
expect "start-working from the undamaged origin" 0 "Started working on $ID → branch $BRANCH at $K/.worktrees/$ID"$'\n'
check "... at their commit" test "$(git -C "$K" rev-parse "$BRANCH")" = "$(git -C "$O" rev-parse HEAD)"
finish
