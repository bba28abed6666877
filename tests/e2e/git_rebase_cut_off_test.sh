#!/usr/bin/env bash
# A sync cut off in a step of its rebase on disk: the step's checkout had written part of a local
# commit's 200 files. The other commands refuse the worktree as cut off; the sync run again
# takes the step back and the rebase takes it again, so the commit reaches origin whole, never
# half-written; a file changed since the cut is kept and named, and nothing of it is lost.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1
if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "a sync is killed with it in a rebase's step"
    finish
fi
mkdir -p "$C/src"
for i in $(seq -w 0 199); do printf 'base %s\n' "$i" >"$C/src/f00$i.txt"; done
git -C "$C" add . && git -C "$C" commit -q -m base && git -C "$C" push -q origin main

# cut_in_step ID: the artifact's branch holds a commit changing the 200 files and one that
# conflicts with origin's, and a sync is killed when the first step of its rebase on disk writes
# src/f00050.txt (the start of the rebase wrote it before, back to the base).
cut_in_step() {
    local w
    w=$(wt "$1")
    "$TARVIC" --project "$P" artifact start-working "$1" >/dev/null
    git -C "$w" push -q -u origin "artifact/$1"
    for i in $(seq -w 0 199); do printf 'mine %s\n' "$i" >"$w/src/f00$i.txt"; done
    git -C "$w" commit -q -am "mine on 200 files"
    commit_in "$w" shared.txt mine
    other_push "artifact/$1" shared.txt theirs
    {
        strace -f -qq -o /dev/null -P "$w/src/f00050.txt" -e trace=write \
            -e inject=write:signal=KILL:when=2 "$TARVIC" artifact sync "$1" </dev/null >/dev/null
    } 2>/dev/null
}

# whole_on_origin ID: origin's branch holds every file of the commit, and both sides' change.
whole_on_origin() {
    local i
    for i in 000 050 199; do
        [[ $(git -C "$B" show "artifact/$1:src/f00$i.txt") == "mine $i" ]] || return 1
    done
    [[ $(git -C "$B" log --format=%s "artifact/$1") == $'shared.txt: mine\nmine on 200 files\nshared.txt: theirs\nbase\nfirst' ]]
}

ID=DEMO-rst001
w=$(wt $ID)
cut_in_step $ID
check "killed in the step: its mark left" grep -q '^kind step$' "$C/.git/worktrees/$ID/tarvic-checkout"
run_in "$w" artifact commit -m "half"
expect "commit refuses the cut-off step" 1 "" \
    "Error: Parse error: A tarvic command was cut off while it changed the files of $w; run \`tarvic artifact sync $ID\` again to finish it. Nothing was changed."$'\n'
run_in "$w" artifact sync
expect "sync again takes the step back and pauses on the conflict" 0 \
    "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n' \
    "Finished the checkout of $w that a cut-off \`tarvic artifact sync $ID\` left half-way."$'\n'
printf 'mine and theirs\n' >"$w/shared.txt"
run_in "$w" artifact sync
expect "the resolved sync reaches origin" 0 "Synced artifact/$ID (no local changes)"$'\n'
check "origin holds the commit whole" whole_on_origin $ID
check "nothing left over" test ! -e "$C/.git/worktrees/$ID/tarvic-checkout" -a -z "$(git -C "$w" status --porcelain)"

# A file the step had not reached, rewritten after the cut: kept and named; the rebase goes on as
# git's continues, committing what the working tree holds, so the rewrite meets the step's own
# change of that file as a conflict to resolve, nothing of either lost, nothing pushed.
ID=DEMO-rst002
w=$(wt $ID)
cut_in_step $ID
printf 'my own\n' >"$w/src/f00199.txt"
run_in "$w" artifact sync
expect "the file changed since is kept and named" 0 \
    "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n' \
    "Finished the checkout of $w that a cut-off \`tarvic artifact sync $ID\` left half-way."$'\n'"Kept 1 file(s) changed since, as they are: src/f00199.txt"$'\n'
check "the rewrite there to resolve" grep -qx "my own" "$w/src/f00199.txt"
check "beside the step's own change" grep -qx "mine 199" "$w/src/f00199.txt"
check "nothing pushed" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$O" rev-parse "artifact/$ID")"
finish
