#!/usr/bin/env bash
# A sync cut off in its rebase on disk. In a step (the first, or the second), its checkout having
# written part of a local commit's 200 files: the other commands refuse the worktree as cut off,
# and the sync run again removes the index's lock the step held (its identity recorded once the
# step took it), takes the step back and the rebase takes it again, so the commit reaches origin
# whole, never half-written. In the finish of a rebase resumed after a resolved conflict:
# the sync run again carries it through. A file changed since the cut is kept and named, and the
# rebase does not go on over it until it is put aside.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
need_strace "a sync is killed with it in a rebase's step"
make_code_project
cd "$C" || exit 1
mkdir -p "$C/src"
for i in $(seq -w 0 199); do printf 'base %s\n' "$i" >"$C/src/f00$i.txt"; done
git -C "$C" add . && git -C "$C" commit -q -m base && git -C "$C" push -q origin main

# cut_in_step ID [LEAD]: the artifact's branch holds a commit changing the 200 files (after one
# changing README.md with LEAD, so that it is the rebase's second step) and one that conflicts
# with origin's, and a sync is killed when its step of the rebase on disk writes src/f00050.txt
# (the start of the rebase wrote it before, back to the base).
cut_in_step() {
    local w
    w=$(wt "$1")
    "$TARVIC" --project "$P" artifact start-working "$1" >/dev/null
    git -C "$w" push -q -u origin "artifact/$1"
    [[ -n ${2-} ]] && commit_in "$w" README.md "$2"
    for i in $(seq -w 0 199); do printf 'mine %s\n' "$i" >"$w/src/f00$i.txt"; done
    git -C "$w" commit -q -am "mine on 200 files"
    commit_in "$w" shared.txt mine
    other_push "artifact/$1" shared.txt theirs
    {
        strace -f -qq -o /dev/null -P "$w/src/f00050.txt" -e trace=write \
            -e inject=write:signal=KILL:when=2 "$TARVIC" artifact sync "$1" </dev/null >/dev/null
    } 2>/dev/null
}

# whole_on_origin ID SUBJECTS: origin's branch holds every file of the commit, and the commits
# SUBJECTS (newest first, one a line).
whole_on_origin() {
    local i
    for i in 000 050 199; do
        [[ $(git -C "$B" show "artifact/$1:src/f00$i.txt") == "mine $i" ]] || return 1
    done
    [[ $(git -C "$B" log --format=%s "artifact/$1") == "$2" ]]
}

# In the first step, and in the second.
for entry in "DEMO-rst001|" "DEMO-rst002|a lead"; do
    IFS='|' read -r ID lead <<<"$entry"
    w=$(wt "$ID")
    subjects=$'shared.txt: mine\nmine on 200 files\n'${lead:+$'README.md: a lead\n'}$'shared.txt: theirs\nbase\nfirst'
    cut_in_step "$ID" "$lead"
    check "$ID: killed in the step, its mark left" grep -q '^kind step$' "$C/.git/worktrees/$ID/tarvic-checkout"
    check "$ID: ... with the index's lock the step held, its identity recorded" \
        test -e "$C/.git/worktrees/$ID/index.lock" -a \
        -n "$(grep '^took index ' "$C/.git/worktrees/$ID/tarvic-checkout")"
    # What a run cut off while it wrote the step's count back may have left beside it.
    [[ -z $lead ]] || : >"$C/.git/worktrees/$ID/rebase-merge/msgnum.tarvic"
    run_in "$w" artifact commit -m "half"
    expect "$ID: commit refuses the cut-off step" 1 "" "Error: Parse error: $(refusal sync "$ID" "$w")"$'\n'
    run_in "$w" artifact sync
    expect "$ID: sync again takes the step back and pauses on the conflict" 0 \
        "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n' \
        "$(finished sync "$ID" "$w")"$'\n'
    printf 'mine and theirs\n' >"$w/shared.txt"
    run_in "$w" artifact sync
    expect "$ID: the resolved sync reaches origin" 0 "Synced artifact/$ID (no local changes)"$'\n'
    check "$ID: origin holds the commit whole" whole_on_origin "$ID" "$subjects"
    check "$ID: nothing left over" test ! -e "$C/.git/worktrees/$ID/tarvic-checkout" -a -z "$(git -C "$w" status --porcelain)"
done

# The finish of a rebase resumed after its conflict was resolved, cut off once the branch moved
# (as HEAD is made to name it again) or while the rebase's state goes: the sync run again
# carries the finish through and publishes. HEAD's lock, which libgit2 took and would have let go
# within its one call, may be a running git's: the sync run again names it first, and finishes
# once the user removed it.
for entry in "DEMO-rst005|HEAD.lock|rename|2" "DEMO-rst006|rebase-merge/onto|unlink|1"; do
    IFS='|' read -r ID file call when <<<"$entry"
    w=$(wt "$ID")
    "$TARVIC" --project "$P" artifact start-working "$ID" >/dev/null
    git -C "$w" push -q -u origin "artifact/$ID"
    commit_in "$w" a.txt a
    commit_in "$w" shared.txt mine
    other_push "artifact/$ID" shared.txt theirs
    run_in "$w" artifact sync
    printf 'mine and theirs\n' >"$w/shared.txt"
    {
        strace -f -qq -o /dev/null -P "$C/.git/worktrees/$ID/$file" -e trace="$call" \
            -e inject="$call:signal=KILL:when=$when" "$TARVIC" artifact sync "$ID" </dev/null >/dev/null
    } 2>/dev/null
    check "$ID: killed in the finish at $file" grep -qx finish "$C/.git/worktrees/$ID/tarvic-checkout"
    if [[ $file == *.lock ]]; then
        lock=$C/.git/worktrees/$ID/$file
        run_in "$w" artifact sync
        expect "$ID: sync again names $file" 1 "" "Error: Parse error: $(held "$lock" "$w")"$'\n'
        rm "$lock"
    fi
    run_in "$w" artifact sync
    expect "$ID: sync again carries the finish through" 0 "Synced artifact/$ID (no local changes)"$'\n' \
        "$(finished sync "$ID" "$w")"$'\n'
    check "$ID: origin has the resolution" test "$(git -C "$B" show "artifact/$ID:shared.txt")" = "mine and theirs"
    check "$ID: no rebase left" test ! -e "$C/.git/worktrees/$ID/rebase-merge" -a "$(git -C "$w" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
done

# A file the step had not reached, rewritten after the cut: kept and named; the rebase does not
# go on over it (it is no resolution of a stopped step, and nothing of it may be committed under a
# step's name): the sync refuses until it is put aside, and then goes on.
ID=DEMO-rst004
w=$(wt $ID)
cut_in_step $ID
printf 'my own\n' >"$w/src/f00199.txt"
run_in "$w" artifact sync
expect "the file changed since is kept and named, the rebase not continued over it" 1 "" \
    "$(finished sync "$ID" "$w" src/f00199.txt)"$'\n'"Error: Parse error: Sync failed: Unknown { message: \"Cannot continue the rebase: files were changed since the cut-off sync was finished. Put those changes aside (for instance with \`git stash\`) and run sync again.\" }"$'\n'
check "the rewrite is there" test "$(cat "$w/src/f00199.txt")" = "my own"
check "nothing pushed" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$O" rev-parse "artifact/$ID")"
git -C "$w" stash -q
run_in "$w" artifact sync
expect "put aside, the sync goes on" 0 "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n'
finish
