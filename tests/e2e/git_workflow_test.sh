#!/usr/bin/env bash
# The artifact git workflow commands against a bare origin made here: start-working in every
# case of origin (its copy of the branch, none, no origin at all, unreachable), sync in every
# divergence state with its text and JSON and the uncommitted work kept byte for byte, a conflict
# that pauses with its state on disk and is continued by the next sync or aborted by git, and
# stop-working with its refusals, refused ids leaving the code root as it was.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1

# --- start-working ---
run --project "$P" artifact start-working DEMO-aaa001
expect "start: cut from origin's main" 0 "Started working on DEMO-aaa001 → branch artifact/DEMO-aaa001 at $C/.worktrees/DEMO-aaa001"$'\n'
check "start: the worktree has the branch" \
    test "$(git -C "$(wt DEMO-aaa001)" rev-parse --abbrev-ref HEAD)" = artifact/DEMO-aaa001
check "start: fork point at main" \
    test "$(git -C "$C" rev-parse refs/tarvic/fork-point/DEMO-aaa001)" = "$(git -C "$C" rev-parse main)"
check "start: .worktrees excluded" grep -qx .worktrees "$C/.git/info/exclude"
check "start: the code root stays clean" test -z "$(git -C "$C" status --porcelain)"

run --project "$P" --output json artifact start-working DEMO-aaa001
expect "start: an existing worktree (json)" 0 "{\"artifact_id\":\"DEMO-aaa001\",\"base_branch\":\"main\",\"branch\":\"artifact/DEMO-aaa001\",\"offline_reason\":null,\"pulled_commits\":0,\"status\":\"ok\",\"switched_to_existing\":false,\"worktree_path\":\"$C/.worktrees/DEMO-aaa001\"}"$'\n'

# Origin's copy of the branch, two commits beyond main, is taken up.
other_push artifact/DEMO-ppp002 p1.txt "p one"
commit_in "$O" p2.txt "p two"
git -C "$O" push -q origin artifact/DEMO-ppp002
run --project "$P" --output json artifact start-working DEMO-ppp002 --base main
expect "start: origin's copy (json)" 0 "{\"artifact_id\":\"DEMO-ppp002\",\"base_branch\":\"main\",\"branch\":\"artifact/DEMO-ppp002\",\"offline_reason\":null,\"pulled_commits\":2,\"status\":\"ok\",\"switched_to_existing\":false,\"worktree_path\":\"$C/.worktrees/DEMO-ppp002\"}"$'\n'
check "start: origin's tip checked out" \
    test "$(git -C "$(wt DEMO-ppp002)" rev-parse HEAD)" = "$(git -C "$O" rev-parse HEAD)"

# No origin at all.
git -C "$C" remote rename origin upstream
run --project "$P" --output json artifact start-working DEMO-nnn003
expect "start: no remote (json)" 0 "{\"artifact_id\":\"DEMO-nnn003\",\"base_branch\":\"main\",\"branch\":\"artifact/DEMO-nnn003\",\"offline_reason\":\"noRemoteConfigured\",\"pulled_commits\":0,\"status\":\"ok\",\"switched_to_existing\":false,\"worktree_path\":\"$C/.worktrees/DEMO-nnn003\"}"$'\n'
run --project "$P" artifact start-working DEMO-nnn004 --path "$E2E_ROOT/trees"
expect "start: no remote, another folder" 0 "Started working on DEMO-nnn004 → branch artifact/DEMO-nnn004 at $E2E_ROOT/trees/DEMO-nnn004"$'\n'
git -C "$C" remote rename upstream origin

# Origin unreachable: nothing can be fetched, nothing is created.
git -C "$C" remote set-url origin http://127.0.0.1:1/origin.git
UNREACHABLE='failed to connect to 127.0.0.1: Connection refused'
run --project "$P" artifact start-working DEMO-uuu005
expect "start: origin unreachable" 1 "" "Error: Parse error: start-working failed: NetworkError { message: \"Failed to fetch: NetworkError { message: \\\"$UNREACHABLE\\\" }\" }"$'\n'
check "start: unreachable created no branch" test -z "$(git -C "$C" branch --list 'artifact/DEMO-uuu005')"
git -C "$C" remote set-url origin "$B"

run --project "$P" artifact start-working DEMO-bbb006 --base nowhere
expect "start: unknown base" 1 "" $'Error: Parse error: start-working failed: Unknown { message: "Could not find base branch \'nowhere\'" }\n'

# --- sync in every divergence state: the text from inside the worktree (id inferred), the JSON
# with the id from the code root; uncommitted work comes through byte for byte ---
DIRTY=$'not committed\n\ttab, \x01 and CRLF\r\n'
n=0
for state in up-to-date ahead behind rewritten no-remote-branch; do
    for form in human json; do
        n=$((n + 1))
        id=$(printf 'DEMO-s%05d' "$n")
        arrange "$state" "$id"
        w=$(wt "$id")
        printf '%s' "$DIRTY" >"$w/README.md"
        printf '%s' "$DIRTY" >"$w/untracked.txt"
        if [[ $form == human ]]; then
            run_in "$w" artifact sync
            expect "sync $state" 0 "Synced artifact/$id (no local changes)"$'\n'
        else
            run --output json artifact sync "$id"
            expect "sync $state (json)" 0 "$(synced_json "$id" "$w")"$'\n'
        fi
        check "sync $state: origin at the branch's tip" \
            test "$(git -C "$B" rev-parse "artifact/$id")" = "$(git -C "$w" rev-parse HEAD)"
        check "sync $state: tracked work kept" cmp -s "$w/README.md" <(printf '%s' "$DIRTY")
        check "sync $state: untracked work kept" cmp -s "$w/untracked.txt" <(printf '%s' "$DIRTY")
    done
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
before=$(git -C "$B" show-ref)
run_in "$w" artifact sync
expect "sync: conflicts" 0 $'Conflicts detected while syncing artifact/DEMO-ccc001. Resolve them and rerun.\n'
check "conflicts: state on disk" test -d "$C/.git/worktrees/DEMO-ccc001/rebase-merge"
check "conflicts: git sees the rebase" git -C "$w" status | grep -q "rebase in progress"
check "conflicts: nothing pushed" test "$(git -C "$B" show-ref)" = "$before"
run --output json artifact sync DEMO-ccc001
expect "sync: still unresolved (json)" 0 $'{"artifact_id":"DEMO-ccc001","branch":"artifact/DEMO-ccc001","message":"Rebase paused on conflicts. Resolve and run sync again.","status":"conflicts_detected"}\n'
printf 'resolved\n' >"$w/shared.txt"
run_in "$w" artifact sync
expect "sync: continued after resolving" 0 $'Synced artifact/DEMO-ccc001 (no local changes)\n'
check "continued: no rebase left" test ! -d "$C/.git/worktrees/DEMO-ccc001/rebase-merge"
check "continued: pushed" \
    test "$(git -C "$B" show artifact/DEMO-ccc001:shared.txt)" = resolved

conflicted DEMO-ccc002
w=$(wt DEMO-ccc002)
mine=$(git -C "$w" rev-parse HEAD)
run artifact sync DEMO-ccc002
expect "sync: conflicts again" 0 $'Conflicts detected while syncing artifact/DEMO-ccc002. Resolve them and rerun.\n'
check "aborted by git" git -C "$w" rebase --abort
check "aborted: the branch as it was" test "$(git -C "$w" rev-parse HEAD)" = "$mine"
check "aborted: its file as it was" test "$(cat "$w/shared.txt")" = MINE

# --- stop-working ---
run artifact stop-working DEMO-aaa001 --keep-branch --keep-worktree
expect "stop: both kept" 0 $'stop-working DEMO-aaa001 — no-op (both --keep flags set)\n'
run --output json artifact stop-working DEMO-aaa001 --keep-branch --keep-worktree
expect "stop: both kept (json)" 0 $'{"artifact_id":"DEMO-aaa001","deleted_branch":false,"removed_worktree":false,"status":"ok"}\n'

printf 'new\n' >"$(wt DEMO-aaa001)/new.txt"
run artifact stop-working DEMO-aaa001
expect "stop: untracked work refused" 1 "" $'Error: Parse error: Cannot remove worktree with uncommitted changes. Commit or stash your changes first.\n'
check "stop: the work is kept" test -f "$(wt DEMO-aaa001)/new.txt"
rm "$(wt DEMO-aaa001)/new.txt"
printf 'changed\n' >"$(wt DEMO-aaa001)/README.md"
run artifact stop-working DEMO-aaa001
expect "stop: modified work refused" 1 "" $'Error: Parse error: Cannot remove worktree with uncommitted changes. Commit or stash your changes first.\n'
git -C "$(wt DEMO-aaa001)" checkout -q README.md

run artifact stop-working DEMO-aaa001 --keep-worktree
expect "stop: the kept worktree holds the branch" 1 "" "Error: Parse error: Delete failed: Cannot delete branch 'refs/heads/artifact/DEMO-aaa001' as it is the current HEAD of a linked repository.; class=Reference (4)"$'\n'
run_in "$(wt DEMO-aaa001)" artifact stop-working
expect "stop: inferred inside the worktree" 0 $'Stopped working on DEMO-aaa001 (removed worktree, deleted branch)\n'
check "stop: worktree gone" test ! -e "$(wt DEMO-aaa001)"
check "stop: branch gone" test -z "$(git -C "$C" branch --list artifact/DEMO-aaa001)"
cd "$C" || exit 1
run --output json artifact stop-working DEMO-ppp002 --keep-branch
expect "stop: worktree only (json)" 0 $'{"artifact_id":"DEMO-ppp002","deleted_branch":false,"removed_worktree":true,"status":"ok"}\n'
run artifact stop-working DEMO-never1
expect "stop: nothing there" 0 $'Stopped working on DEMO-never1 (removed worktree, deleted branch)\n'

# The code root's own checkout on the branch: refused while dirty, else back to the updated base.
git -C "$C" checkout -q -b artifact/DEMO-mmm001
commit_in "$C" m.txt "m"
printf 'dirty\n' >"$C/README.md"
run artifact stop-working --keep-worktree
expect "stop: main checkout dirty" 1 "" $'Error: Parse error: Cannot delete branch with uncommitted changes. Commit or stash your changes first.\n'
git -C "$C" checkout -q README.md
other_push main later.txt "later on main"
run artifact stop-working --keep-worktree
expect "stop: main checkout clean" 0 $'Stopped working on DEMO-mmm001 (deleted branch)\n'
check "stop: back on main" test "$(git -C "$C" rev-parse --abbrev-ref HEAD)" = main
check "stop: main pulled" test "$(git -C "$C" rev-parse main)" = "$(git -C "$O" rev-parse main)"

# Refused ids touch nothing.
before=$(snapshot "$C")
for id in .. . a/b ../code "DEMO-$(printf '\001')"; do
    run artifact stop-working "$id"
    [[ $STATUS == 1 && $ERR == "Error: Parse error: Invalid artifact ID"* ]] ||
        { printf 'FAIL stop: refused id %q: %s\n' "$id" "$ERR"; E2E_FAILED=1; }
    run artifact start-working "$id"
    [[ $STATUS == 1 && $ERR == *"Invalid artifact ID"* ]] ||
        { printf 'FAIL start: refused id %q: %s\n' "$id" "$ERR"; E2E_FAILED=1; }
done
check "refused ids: the code root as it was" test "$(snapshot "$C")" = "$before"
check "refused ids: the code root's files" test -f "$C/README.md" -a -d "$C/.git"
finish
