#!/usr/bin/env bash
# artifact sync against a bare origin made here: every divergence state with its text and JSON
# and the uncommitted work kept byte for byte (behind by commits dated before their parents too),
# in a full clone and in clones cut at depth 1 or of one branch,
# no origin and an unreachable one, and a conflict that pauses with its state on disk, refuses
# commits meanwhile, and is continued by the next sync (a file left untracked meanwhile stays so)
# or aborted by git.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1

# --- sync in every divergence state: the text from inside the worktree (id inferred), the JSON
# with the id from the code root; uncommitted work comes through byte for byte. In a full clone,
# and in clones cut at depth 1 or of one branch, where git pull would do the same ---
DIRTY=$'not committed\n\ttab, \x01 and CRLF\r\n'
n=0
# sync_row KIND STATE FORM: one row of the table, in the code root as it is (a clone of KIND). A
# diverged branch is rebased, which needs the tracked files clean: only its untracked work.
sync_row() {
    local kind=$1 state=$2 form=$3 name id w pushed
    name="sync $state${kind:+ ($kind clone)}"
    n=$((n + 1))
    id=$(printf 'DEMO-s%05d' "$n")
    arrange "$state" "$id"
    w=$(wt "$id")
    pushed=$(git -C "$B" rev-parse -q --verify "artifact/$id")
    [[ $state == diverged ]] || printf '%s' "$DIRTY" >"$w/README.md"
    printf '%s' "$DIRTY" >"$w/untracked.txt"
    if [[ $form == human ]]; then
        run_in "$w" artifact sync
        expect "$name" 0 "Synced artifact/$id (no local changes)"$'\n'
    else
        run --output json artifact sync "$id"
        expect "$name (json)" 0 "$(synced_json "$id" "$w")"$'\n'
    fi
    check "$name: origin at the branch's tip" \
        test "$(git -C "$B" rev-parse "artifact/$id")" = "$(git -C "$w" rev-parse HEAD)"
    check "$name: nothing apart from origin's copy, as git counts" \
        test "$(git -C "$w" rev-list --left-right --count "HEAD...origin/artifact/$id")" = $'0\t0'
    [[ $state == *behind* ]] && check "$name: fast-forwarded, origin kept" \
        test "$(git -C "$B" rev-parse "artifact/$id")" = "$pushed"
    [[ $state == diverged ]] && check "$name: rebased onto their commit" \
        git -C "$w" merge-base --is-ancestor "$pushed" HEAD
    [[ $state == diverged ]] || check "$name: tracked work kept" \
        cmp -s "$w/README.md" <(printf '%s' "$DIRTY")
    check "$name: untracked work kept" cmp -s "$w/untracked.txt" <(printf '%s' "$DIRTY")
}
for state in up-to-date ahead behind rewritten no-remote-branch behind-dated-back-3 \
    behind-dated-back-40; do
    for form in human json; do sync_row "" "$state" "$form"; done
done
check "sync behind: fast-forwarded to their commit" test -f "$(wt DEMO-s00005)/theirs.txt"
check "sync no-remote-branch: upstream set" \
    test "$(git -C "$(wt DEMO-s00009)" rev-parse --abbrev-ref '@{u}')" = origin/artifact/DEMO-s00009

# Diverged: a rebase never runs over uncommitted work; once it is committed, sync rebases and
# pushes, -m committing it first.
arrange diverged DEMO-ddd001
w=$(wt DEMO-ddd001)
printf '%s' "$DIRTY" >"$w/README.md"
before=$(git -C "$B" show-ref)
run_in "$w" artifact sync
expect "sync diverged over uncommitted work" 1 "" $'Error: Parse error: Sync failed: Unknown { message: "Cannot pull: you have uncommitted changes. Please commit them first." }\n'
check "sync diverged: work kept" cmp -s "$w/README.md" <(printf '%s' "$DIRTY")
check "sync diverged: origin untouched" test "$(git -C "$B" show-ref)" = "$before"
run_in "$w" artifact sync -m "Keep the readme"
head=$(git -C "$w" rev-parse HEAD)
expect "sync diverged -m" 0 "Synced artifact/DEMO-ddd001 (new commit ${head:0:7})"$'\n'
check "sync diverged: rebased onto their commit" \
    git -C "$w" merge-base --is-ancestor "$(git -C "$O" rev-parse HEAD)" HEAD
check "sync diverged: pushed" test "$(git -C "$B" rev-parse artifact/DEMO-ddd001)" = "$head"
check "sync diverged: the commit carries the trailer" \
    test "$(git -C "$w" log -1 --format=%B | tail -n 2)" = $'\nArtifact-Id: DEMO-ddd001'
arrange diverged DEMO-ddd002
run --output json artifact sync DEMO-ddd002 -m "Both"
expect "sync diverged -m (json)" 0 "$(synced_json DEMO-ddd002 "$(wt DEMO-ddd002)" | sed 's/"committed":false/"committed":true/')"$'\n'

# Not on the artifact's branch (its worktree gone, the code root elsewhere).
run artifact sync DEMO-zzz009 -m "nope"
expect "sync -m off the branch" 1 "" $'Error: Parse error: Not on artifact branch. Current: main, expected: artifact/DEMO-zzz009\n'
run artifact sync DEMO-zzz009
expect "sync off the branch" 1 "" $'Error: Parse error: Sync failed: Unknown { message: "Cannot sync: the current branch is \'main\', not \'artifact/DEMO-zzz009\'." }\n'

# No origin, and origin unreachable.
git -C "$C" remote rename origin upstream
run artifact sync DEMO-s00001
expect "sync: no remote" 1 "" $'Error: Parse error: Sync failed: NoRemote\n'
git -C "$C" remote rename upstream origin
git -C "$C" remote set-url origin http://127.0.0.1:1/origin.git
run artifact sync DEMO-s00001
expect "sync: origin unreachable" 1 "" "Error: Parse error: Sync failed: NetworkError { message: \"$UNREACHABLE\" }"$'\n'
git -C "$C" remote set-url origin "$B"

# --- conflicts: the rebase pauses (exit 0) with its state in the worktree's git directory ---
conflicted() {
    arrange diverged "$1"
    other_push "artifact/$1" shared.txt "THEIRS"
    commit_in "$(wt "$1")" shared.txt "MINE"
}
conflicted DEMO-ccc001
w=$(wt DEMO-ccc001)
mine=$(git -C "$w" rev-parse HEAD)
before=$(git -C "$B" show-ref)
run_in "$w" artifact sync
expect "sync: conflicts" 0 $'Conflicts detected while syncing artifact/DEMO-ccc001. Resolve them and rerun.\n'
check "conflicts: state on disk" test -d "$C/.git/worktrees/DEMO-ccc001/rebase-merge"
check "conflicts: git sees the rebase" git -C "$w" status | grep -q "rebase in progress"
check "conflicts: nothing pushed" test "$(git -C "$B" show-ref)" = "$before"
run --output json artifact sync DEMO-ccc001
expect "sync: still unresolved (json)" 0 $'{"artifact_id":"DEMO-ccc001","branch":"artifact/DEMO-ccc001","message":"Rebase paused on conflicts. Resolve and run sync again.","status":"conflicts_detected"}\n'

# Committing while the rebase is paused is refused, unresolved or resolved and staged: nothing
# is committed or pushed, the replayed commit stays on the branch, the rebase stays paused.
printf '%s' "$DIRTY" >"$w/notes.txt"
paused_state() { git -C "$w" ls-files -s; git -C "$w" status --porcelain; git -C "$C" show-ref; }
unresolved='artifact/DEMO-ccc001 has unresolved conflicts. Resolve them, then run sync without a message to continue (or abort the rebase); nothing was committed.'
in_progress='artifact/DEMO-ccc001 has a rebase in progress. Run sync without a message to continue it (or abort the rebase); nothing was committed.'
# refusal NAME TEXT STATUS: sync -m and commit -m, in both output forms, refused with TEXT.
refusal() {
    local state
    state=$(paused_state)
    for command in sync commit; do
        run_in "$w" artifact "$command" -m oops
        expect "$command -m: $1" 1 "" "Error: Parse error: $2"$'\n'
        run --output json artifact "$command" DEMO-ccc001 -m oops
        expect "$command -m: $1 (json)" 1 "" "Error: {\"artifact_id\":\"DEMO-ccc001\",\"branch\":\"artifact/DEMO-ccc001\",\"message\":\"$2\",\"status\":\"$3\"}"$'\n'
    done
    check "$1: nothing committed or staged" test "$(paused_state)" = "$state"
    check "$1: nothing pushed" test "$(git -C "$B" show-ref)" = "$before"
    check "$1: the replayed commit on the branch" \
        test "$(git -C "$C" rev-parse artifact/DEMO-ccc001)" = "$mine"
    check "$1: the rebase still paused" test -d "$C/.git/worktrees/DEMO-ccc001/rebase-merge"
}
refusal "unresolved" "$unresolved" conflicts_unresolved
printf 'resolved\n' >"$w/shared.txt"
git -C "$w" add shared.txt
refusal "in progress" "$in_progress" rebase_in_progress
run_in "$w" artifact sync
expect "sync: continued after resolving" 0 $'Synced artifact/DEMO-ccc001 (no local changes)\n'
check "continued: no rebase left" test ! -d "$C/.git/worktrees/DEMO-ccc001/rebase-merge"
check "continued: pushed" \
    test "$(git -C "$B" show artifact/DEMO-ccc001:shared.txt)" = resolved
check "continued: the untracked file in no commit" \
    test -z "$(git -C "$B" log --format=%h artifact/DEMO-ccc001 -- notes.txt)"
check "continued: the untracked file kept as it was" cmp -s "$w/notes.txt" <(printf '%s' "$DIRTY")
check "continued: still untracked" test "$(git -C "$w" status --porcelain)" = "?? notes.txt"
rm "$w/notes.txt"

conflicted DEMO-ccc002
w=$(wt DEMO-ccc002)
mine=$(git -C "$w" rev-parse HEAD)
run artifact sync DEMO-ccc002
expect "sync: conflicts again" 0 $'Conflicts detected while syncing artifact/DEMO-ccc002. Resolve them and rerun.\n'
check "aborted by git" git -C "$w" rebase --abort
check "aborted: the branch as it was" test "$(git -C "$w" rev-parse HEAD)" = "$mine"
check "aborted: its file as it was" test "$(cat "$w/shared.txt")" = MINE

# --- the rows of the sync table in clones of each other kind (the code root cloned again) ---
for kind in "${CLONE_KINDS[@]}"; do
    # The first row's branch is origin's before the clone, forked from where the clone ends.
    made_elsewhere "$(printf 'DEMO-s%05d' $((n + 1)))"
    clone_code_root "$kind"
    cut=$(cat "$C/.git/shallow" 2>/dev/null)
    forms=(human json)
    for state in taken-behind up-to-date ahead behind diverged rewritten no-remote-branch; do
        sync_row "$kind" "$state" "${forms[n % 2]}"
    done
    last=$(printf 'DEMO-s%05d' "$n")
    # As git's push -u sets it, also where no fetch refspec of the clone names origin's branch.
    check "sync ($kind clone): the new branch's upstream set" \
        test "$(git -C "$C" config "branch.artifact/$last.remote"):$(git -C "$C" config \
            "branch.artifact/$last.merge")" = "origin:refs/heads/artifact/$last"
    check "sync ($kind clone): the history cut where the clone cut it" \
        test "$(cat "$C/.git/shallow" 2>/dev/null)" = "$cut"
    check "sync ($kind clone): git finds the repository whole" git -C "$C" fsck --no-progress --no-dangling
done

finish
