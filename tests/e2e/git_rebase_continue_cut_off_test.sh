#!/usr/bin/env bash
# A rebase carried on after its conflict was resolved, by the MCP tool git_rebase_continue or by a
# sync, cut off inside the next step's checkout (at its first file, in its middle, at its index
# write) or at the end of its finish (the rename of the branch's lock, or of HEAD's as HEAD names
# the branch again), then carried on by the tool or by a sync: each ends as the run without a cut
# does, the step's commit made whole, never skipped as applied already nor made from half its
# files, and the branch's reflog recording the one move the rebase made, git fsck clean. The lock
# the cut left (the index's, the branch's, HEAD's), recorded in the mark as the cut left it, is
# taken over by the command run again: none is named. A file written over since is kept and named.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
source "$(dirname "$0")/rebase_cut_lib.sh"
make_code_project
cd "$C" || exit 1

# Without a cut: the rebase carried on by the tool, and a sync publishing it.
ID=DEMO-rcc000
paused $ID
tip=$(git -C "$w" rev-parse "artifact/$ID")
tool git_rebase_continue
check "uncut: the tool completes the rebase" test "$OUT" = '{"message":"Rebase completed.","status":"ok"}'
sync_in_w
expect "uncut: a sync publishes it" 0 "Synced artifact/$ID (no local changes)"$'\n'
WHOLE=$(history)
check "uncut: the branch holds L2 on L1 on Bo's" test "$(cut -d' ' -f2- <<<"$WHOLE")" = $'L2\nL1\nBo\nfirst'

# done_as_uncut NAME: the branch holds the commits the run without a cut made, L2 whole, origin's
# copy the same, the reflog recording only the move the rebase made, nothing left over (no lock,
# nor the index written apart).
done_as_uncut() {
    check "$1: the branch holds the commits of the run without a cut" test "$(history)" = "$WHOLE"
    check "$1: ... and origin's copy is the branch" \
        test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$w" rev-parse "artifact/$ID")"
    check "$1: the reflog records the one move the branch made" \
        test "$(git -C "$w" log -g -2 --format=%H "artifact/$ID")" = "$(git -C "$w" rev-parse "artifact/$ID")"$'\n'"$tip"
    check "$1: nothing left over" test ! -e "$state/tarvic-checkout" -a ! -e "$state/rebase-merge" \
        -a -z "$(git -C "$w" status --porcelain)" -a "$(git -C "$w" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
    check "$1: ... no lock, nor the index written apart" test -z "$(cd "$C/.git" &&
        ls -d "worktrees/$ID"/*.lock "worktrees/$ID"/tarvic-index* refs/heads/artifact/*.lock 2>/dev/null)"
}

# Carried on by the tool or by a sync.
# id | the command cut off | where | what goes on
while IFS='|' read -r ID cut moment again; do
    paused "$ID"
    tip=$(git -C "$w" rev-parse "artifact/$ID")
    cut_in "$cut" "$moment"
    check "$ID: $cut cut off at $moment" cut_where "$moment"
    owner=sync
    [[ $cut == continue ]] && owner=git_rebase_continue
    if [[ $again == continue ]]; then
        past_locks tool git_rebase_continue
        check "$ID: the tool completes the rebase" \
            test "$OUT" = '{"kept":[],"message":"Rebase completed.","status":"ok"}'
        sync_in_w
        expect "$ID: a sync publishes it" 0 "Synced artifact/$ID (no local changes)"$'\n'
    else
        past_locks sync_in_w
        expect "$ID: the sync finishes the step and publishes" 0 \
            "Synced artifact/$ID (no local changes)"$'\n' "$(finished "$owner" "$ID" "$w")"$'\n'
    fi
    check "$ID: no lock named" test -z "$LOCKS"
    done_as_uncut "$ID"
    check "$ID: git fsck finds nothing" git -C "$w" fsck --no-progress --no-dangling
done <<EOT
DEMO-rcc001|continue|first|continue
DEMO-rcc002|continue|first|sync
DEMO-rcc003|continue|middle|continue
DEMO-rcc004|continue|middle|sync
DEMO-rcc005|continue|index|continue
DEMO-rcc006|continue|index|sync
DEMO-rcc007|continue|branch|continue
DEMO-rcc008|continue|branch|sync
DEMO-rcc009|continue|head|continue
DEMO-rcc010|continue|head|sync
DEMO-rcc011|sync|first|continue
DEMO-rcc012|sync|index|continue
DEMO-rcc013|sync|branch|sync
DEMO-rcc014|sync|head|continue
EOT

# A file of the step written over after the cut: kept and named, and the rebase does not go on over
# it (it is no resolution of a stopped step) until it is put aside.
ID=DEMO-rcc200
paused $ID
tip=$(git -C "$w" rev-parse "artifact/$ID")
cut_in continue middle
printf 'my own\n' >"$w/big/n15.txt"
tool git_rebase_continue
check "the file written over is kept and named, the rebase not continued over it" test "$OUT" = \
    '{"artifact_id":"'$ID'","branch":"artifact/'$ID'","kept":["big/n15.txt"],"message":"Cannot continue the rebase: files were changed since the cut-off step was taken back. Put those changes aside (for instance with `git stash`) and run git_rebase_continue again.","status":"failed"}'
check "... as it is" test "$(cat "$w/big/n15.txt")" = "my own"
mv "$w/big/n15.txt" "$E2E_ROOT/n15.txt"
tool git_rebase_continue
check "put aside, the rebase completes" test "$OUT" = '{"message":"Rebase completed.","status":"ok"}'
sync_in_w
expect "... and a sync publishes it" 0 "Synced artifact/$ID (no local changes)"$'\n'
done_as_uncut "the file put aside"
finish
