#!/usr/bin/env bash
# artifact commit and sync while git has stopped a merge, cherry-pick or revert in the artifact's
# worktree (with conflicts or cleanly, waiting for its commit): each refused in both output forms,
# with or without a message, ahead of the conflicts text, and nothing changed (HEAD, index, files,
# git's own state of the operation, the refs here and on origin).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1

# stop OPERATION ID: starts work on ID (pushed, so that a sync would have something to do once
# its branch moves) and leaves OPERATION stopped in its worktree.
stop() {
    local w
    arrange up-to-date "$2"
    w=$(wt "$2")
    git -C "$w" checkout -q -b "side-$2"
    commit_in "$w" shared.txt THEIRS
    git -C "$w" checkout -q "artifact/$2"
    case $1 in
        merge-conflicted)
            commit_in "$w" shared.txt MINE
            git -C "$w" merge -q "side-$2" >/dev/null 2>&1
            ;;
        merge-clean) git -C "$w" merge -q --no-commit --no-ff "side-$2" >/dev/null 2>&1 ;;
        cherry-pick-conflicted)
            commit_in "$w" shared.txt MINE
            git -C "$w" cherry-pick "side-$2" >/dev/null 2>&1
            ;;
        cherry-pick-resolved)
            commit_in "$w" shared.txt MINE
            git -C "$w" cherry-pick "side-$2" >/dev/null 2>&1
            printf 'BOTH\n' >"$w/shared.txt"
            git -C "$w" add shared.txt
            ;;
        revert-conflicted)
            commit_in "$w" shared.txt MINE
            commit_in "$w" shared.txt MINE-AGAIN
            git -C "$w" revert --no-edit HEAD~1 >/dev/null 2>&1
            ;;
        revert-clean)
            commit_in "$w" r.txt "to revert"
            git -C "$w" revert --no-commit HEAD >/dev/null 2>&1
            ;;
    esac
}

# state ID: everything a refusal must leave as it was: the worktree's files, index and HEAD, git's
# files of the stopped operation, and the refs here and on origin.
state() {
    local w g f
    w=$(wt "$1")
    g=$(git -C "$w" rev-parse --absolute-git-dir)
    snapshot "$w"
    git -C "$w" ls-files -s
    git -C "$w" rev-parse HEAD
    for f in MERGE_HEAD MERGE_MSG MERGE_MODE CHERRY_PICK_HEAD REVERT_HEAD ORIG_HEAD; do
        [[ -e $g/$f ]] && printf '%s: %s\n' "$f" "$(cat "$g/$f")"
    done
    git -C "$B" show-ref
}

n=0
# operation | word in the text | git's file of the operation
while IFS='|' read -r operation word file; do
    n=$((n + 1))
    id=$(printf 'DEMO-op%04d' "$n")
    stop "$operation" "$id"
    w=$(wt "$id")
    check "$operation: git stopped it" test -e "$(git -C "$w" rev-parse --absolute-git-dir)/$file"
    message="artifact/$id has a $word in progress. Finish or abort it with git; nothing was committed."
    json="{\"artifact_id\":\"$id\",\"branch\":\"artifact/$id\",\"message\":\"$message\",\"status\":\"operation_in_progress\"}"
    before=$(state "$id")
    for command in commit sync-m sync; do
        case $command in
            commit) args=(commit -m work) ;;
            sync-m) args=(sync -m work) ;;
            sync) args=(sync) ;;
        esac
        run_in "$w" artifact "${args[@]}"
        expect "$operation: $command" 1 "" "Error: Parse error: $message"$'\n'
        run --output json artifact "${args[0]}" "$id" "${args[@]:1}"
        expect "$operation: $command (json)" 1 "" "Error: $json"$'\n'
    done
    check "$operation: nothing changed" test "$(state "$id")" = "$before"
done <<'EOT'
merge-conflicted|merge|MERGE_HEAD
merge-clean|merge|MERGE_HEAD
cherry-pick-conflicted|cherry-pick|CHERRY_PICK_HEAD
cherry-pick-resolved|cherry-pick|CHERRY_PICK_HEAD
revert-conflicted|revert|REVERT_HEAD
revert-clean|revert|REVERT_HEAD
EOT

# Once git has finished it, commit and sync work again.
w=$(wt DEMO-op0002)
git -C "$w" commit -q --no-edit
printf 'after\n' >"$w/after.txt"
run_in "$w" artifact sync -m "After the merge"
head=$(git -C "$w" rev-parse HEAD)
expect "after the merge: sync -m" 0 "Synced artifact/DEMO-op0002 (new commit ${head:0:7})"$'\n'
check "after the merge: pushed" test "$(git -C "$B" rev-parse artifact/DEMO-op0002)" = "$head"

# A merge stopped on another branch of the code root is not the artifact's: the refusals of that
# branch come first.
git -C "$C" checkout -q -b elsewhere
git -C "$C" merge -q --no-ff --no-commit origin/artifact/DEMO-op0001 >/dev/null 2>&1
check "another branch: git stopped the merge" test -e "$C/.git/MERGE_HEAD"
run artifact sync DEMO-zzz001
expect "another branch: sync" 1 "" $'Error: Parse error: Sync failed: Unknown { message: "Cannot sync: the current branch is \'elsewhere\', not \'artifact/DEMO-zzz001\'." }\n'
run artifact commit DEMO-zzz001 -m work
expect "another branch: commit" 1 "" $'Error: Parse error: Not on artifact branch. Current: elsewhere, expected: artifact/DEMO-zzz001\n'
git -C "$C" merge --abort
finish
