#!/usr/bin/env bash
# sync cut off while it starts a rebase of a worktree of ten thousand files: a commit is refused,
# and the sync run again takes the start back, starts the rebase over and stops on the conflict,
# the branch where it was.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
many_files_project

ID=DEMO-rb0001
w=$(wt "$ID")
run artifact start-working "$ID"
git -C "$w" push -q -u origin "artifact/$ID"
commit_in "$w" shared.txt mine
mark="$C/.git/worktrees/$ID/tarvic-checkout"
rebasing() { [[ -e $mark ]] && says "$w/src/f00000.txt" "$theirs 00000"; }
rebased() { says "$w/src/f$LAST.txt" "$theirs $LAST"; }
# Origin moves on by a commit that changes every file and one that conflicts with the local one.
origin_diverges() {
    # A sync that ran past the moment left its rebase paused on the conflict.
    [[ -d $C/.git/worktrees/$ID/rebase-merge ]] && git -C "$w" rebase --abort
    theirs=rebased$1
    many_files "refs/heads/artifact/$ID" "artifact/$ID" "$theirs"
    other_push "artifact/$ID" shared.txt "theirs$1"
    fetch_objects
}
if attempt rebase origin_diverges cut_off INT rebasing rebased artifact sync "$ID"; then
    tip=$(git -C "$w" rev-parse HEAD)
    run_in "$w" artifact commit -m wip
    expect "rebase: commit refused" 1 "" "Error: Parse error: $(refusal sync "$ID" "$w")"$'\n'
    run_in "$w" artifact sync
    expect "rebase: sync again starts it over and stops on the conflict" 0 \
        "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n' \
        "$(finished sync "$ID" "$w")"$'\n'
    check "rebase: every file is origin's" test "$(files_saying "$w" "$theirs")" = "$FILES"
    check "rebase: paused on the conflicting commit" \
        test "$(git -C "$w" status --porcelain --untracked-files=no)" = "UU shared.txt"
    check "rebase: the branch is where it was" test "$(git -C "$C" rev-parse "artifact/$ID")" = "$tip"
fi
finish
