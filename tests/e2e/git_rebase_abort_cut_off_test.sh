#!/usr/bin/env bash
# A rebase cut off as git_rebase_continue or a sync carried it on (in a step's checkout, or at the
# end of its finish), then aborted by the MCP tool git_rebase_abort: the abort ends as one without
# a cut, the branch and its reflog as they were, so that the next sync stops on the conflict again
# rather than push over origin's commit; the lock the cut left, recorded in the mark, is taken over
# by the abort, none named. And sync's own rebase without a conflict, cut at each moment of its
# checkout, ends as the sync without a cut.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
source "$(dirname "$0")/rebase_cut_lib.sh"
make_code_project
cd "$C" || exit 1

# Aborted, then synced again: the abort leaves the branch where it was and its reflog as it was,
# files of the step gone, and the sync stops on the conflict again, origin's copy untouched. One
# artifact goes through every row, starting without a cut: each sync pauses the rebase anew.
ID=DEMO-rcc100
paused $ID
tip=$(git -C "$w" rev-parse "artifact/$ID")
reflog=$(git -C "$w" log -g --format='%H %gs' "artifact/$ID")
theirs=$(git -C "$B" rev-parse "artifact/$ID")
# where | the command cut off
while IFS='|' read -r moment cut; do
    row="abort after $cut cut off at $moment"
    if [[ $moment != uncut ]]; then
        cut_in "$cut" "$moment"
        check "$row: cut off there" cut_where "$moment"
    fi
    past_locks tool git_rebase_abort
    answer='{"kept":[],"message":"Rebase aborted.","status":"ok"}'
    [[ $moment == uncut ]] && answer='{"message":"Rebase aborted.","status":"ok"}'
    check "$row: the tool aborts" test "$OUT" = "$answer"
    check "$row: no lock named" test -z "$LOCKS"
    check "$row: the branch where it was, HEAD naming it" \
        test "$(git -C "$w" rev-parse "artifact/$ID")" = "$tip" -a "$(git -C "$w" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
    check "$row: its reflog as it was" test "$(git -C "$w" log -g --format='%H %gs' "artifact/$ID")" = "$reflog"
    check "$row: nothing left over" test ! -e "$state/tarvic-checkout" -a ! -e "$state/rebase-merge" \
        -a -z "$(git -C "$w" status --porcelain)"
    pause_again "$ID"
    check "$row: origin's copy untouched" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$theirs"
    check "$row: git fsck finds nothing" git -C "$w" fsck --no-progress --no-dangling
done <<EOT
uncut|
first|continue
middle|continue
index|continue
branch|continue
head|continue
index|sync
branch|sync
head|sync
EOT

# Sync's own rebase, no conflict on the way: L1 and L2 made again on Bo's commit, which adds twenty
# files, in memory, and the branch moved there by one checkout, cut off at Bo's first file, in its
# middle, as the index written apart goes in place, or at the rename of the branch's lock; the
# sync run again takes the lock the cut left over and ends as the one without a cut.

# diverged ID: two_commits, L1 changing g.txt, and Bo's commit on origin's copy.
diverged() {
    two_commits "$1" g.txt
    git -C "$O" fetch -q origin
    git -C "$O" checkout -q -B "artifact/$1" "origin/artifact/$1"
    mkdir -p "$O/bo"
    for i in $(seq -w 0 19); do printf 'bo %s\n' "$i" >"$O/bo/n$i.txt"; done
    git -C "$O" add bo && git -C "$O" commit -q -m Bo && git -C "$O" push -q origin "artifact/$1"
}
ID=DEMO-rcc300
diverged $ID
sync_in_w
expect "sync's own rebase, uncut: published" 0 "Synced artifact/$ID (no local changes)"$'\n'
ON_BO=$(history)
check "sync's own rebase, uncut: L2 on L1 on Bo's" test "$(cut -d' ' -f2- <<<"$ON_BO")" = $'L2\nL1\nBo\nfirst'
# id | where | the calls | which one
while IFS='|' read -r ID file calls when; do
    diverged "$ID"
    file=${file//\{w\}/$w}
    file=${file//\{state\}/$state}
    { strace -f -qq -o /dev/null -P "$file" -e trace="$calls" -e inject="$calls:signal=KILL:when=$when" \
        "$TARVIC" artifact sync "$ID" </dev/null >/dev/null; } 2>/dev/null
    check "$ID: sync's own rebase cut off at ${file##*/}" grep -q '^kind advance$' "$state/tarvic-checkout"
    past_locks sync_in_w
    expect "$ID: the sync run again finishes and publishes" 0 \
        "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
    check "$ID: no lock named" test -z "$LOCKS"
    check "$ID: the branch holds the commits of the run without a cut" test "$(history)" = "$ON_BO"
    check "$ID: ... and origin's copy is the branch" \
        test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$w" rev-parse "artifact/$ID")"
    check "$ID: nothing left over" test ! -e "$state/tarvic-checkout" -a -z "$(git -C "$w" status --porcelain)"
    check "$ID: git fsck finds nothing" git -C "$w" fsck --no-progress --no-dangling
done <<EOT
DEMO-rcc301|{w}/bo/n00.txt|openat|1
DEMO-rcc302|{w}/bo/n10.txt|openat|1
DEMO-rcc303|{state}/tarvic-index|rename|1
DEMO-rcc304|$C/.git/refs/heads/artifact/DEMO-rcc304.lock|$RENAME|1
EOT
finish
