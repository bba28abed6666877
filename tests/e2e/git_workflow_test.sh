#!/usr/bin/env bash
# The artifact git workflow commands against a bare origin made here: start-working in every
# case of origin (its copy of the branch, none, no origin at all, unreachable), and stop-working
# with its refusals (work in the worktree, a worktree it cannot check, commits nobody else has,
# origin asked first, commits only a detached HEAD in the worktree holds), a worktree started in a folder of its own removed as well, refused ids
# leaving the code root as it was (sync: git_sync_test.sh). A project reached only with --project:
# the refusals of what a cut-off command left advise a command that works when pasted in the
# worktree, and status names that state first. Commands that take no mark name a git lock file
# (commit too). One command of an artifact at a time, each for its whole run: start and stop
# refuse each other, a commit is refused while sync -m stages, and the sync names the commit it
# made. A start cut off as it records the fork point or FETCH_HEAD names the lock it left, and
# once it is removed records the fork point. The workflow from start to stop in clones cut at
# depth 1 or of one branch gives what it gives in a full clone.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1

# held LOCK DIR: the refusal of a git lock that may be a running git command's, in DIR.
held() {
    printf '%s exists: a git command is running in %s, or one was cut off. If none is running, remove %s and run the command again.' \
        "$1" "$2" "$1"
}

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
run --project "$P" artifact start-working DEMO-uuu005
expect "start: origin unreachable" 1 "" "Error: Parse error: start-working failed: NetworkError { message: \"Failed to fetch: NetworkError { message: \\\"$UNREACHABLE\\\" }\" }"$'\n'
check "start: unreachable created no branch" test -z "$(git -C "$C" branch --list 'artifact/DEMO-uuu005')"
git -C "$C" remote set-url origin "$B"

run --project "$P" artifact start-working DEMO-bbb006 --base nowhere
expect "start: unknown base" 1 "" $'Error: Parse error: start-working failed: Unknown { message: "Could not find base branch \'nowhere\'" }\n'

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

# A worktree started in a folder of its own: the folder git registers for the branch goes too.
run --project "$P" artifact start-working DEMO-fff001 --path "$E2E_ROOT/elsewhere"
expect "stop: a worktree elsewhere started" 0 "Started working on DEMO-fff001 → branch artifact/DEMO-fff001 at $E2E_ROOT/elsewhere/DEMO-fff001"$'\n'
printf 'beside\n' >"$E2E_ROOT/elsewhere/beside.txt"
run artifact stop-working DEMO-fff001 --keep-worktree
expect "stop: a kept worktree elsewhere holds the branch" 1 "" "Error: Parse error: Delete failed: Cannot delete branch 'refs/heads/artifact/DEMO-fff001' as it is the current HEAD of a linked repository.; class=Reference (4)"$'\n'
run artifact stop-working DEMO-fff001
expect "stop: a worktree elsewhere" 0 $'Stopped working on DEMO-fff001 (removed worktree, deleted branch)\n'
check "stop: the folder elsewhere gone" test ! -e "$E2E_ROOT/elsewhere/DEMO-fff001"
check "stop: only that folder" test "$(cat "$E2E_ROOT/elsewhere/beside.txt")" = beside
check "stop: its branch gone" test -z "$(git -C "$C" branch --list artifact/DEMO-fff001)"
check "stop: git lists no worktree elsewhere" \
    test -z "$(git -C "$C" worktree list --porcelain | grep -e elsewhere -e prunable)"

# Commits that exist only on the branch: nothing is removed until they are pushed.
run --project "$P" artifact start-working DEMO-uuu010
w=$(wt DEMO-uuu010)
commit_in "$w" u.txt "only here"
before=$(snapshot "$C"; snapshot "$w")
run artifact stop-working DEMO-uuu010
expect "stop: unpushed commit refused" 1 "" $'Error: Parse error: Branch artifact/DEMO-uuu010 has 1 commit(s) that are not on main or origin. Push or merge them first, then stop working.\n'
run --output json artifact stop-working DEMO-uuu010 --keep-worktree
expect "stop: unpushed commit refused (json)" 1 "" $'Error: {"artifact_id":"DEMO-uuu010","branch":"artifact/DEMO-uuu010","count":1,"message":"Branch artifact/DEMO-uuu010 has 1 commit(s) that are not on main or origin. Push or merge them first, then stop working.","status":"unpushed_commits"}\n'
check "stop: unpushed: worktree and branch as they were" test "$(snapshot "$C"; snapshot "$w")" = "$before"
git -C "$w" push -q origin artifact/DEMO-uuu010
run artifact stop-working DEMO-uuu010
expect "stop: pushed, then stopped" 0 $'Stopped working on DEMO-uuu010 (removed worktree, deleted branch)\n'
check "stop: pushed: worktree gone" test ! -e "$w"
check "stop: pushed: branch gone" test -z "$(git -C "$C" branch --list artifact/DEMO-uuu010)"

# Origin is asked how its copy stands now: a branch deleted there after the sync leaves its
# commits unpushed (its stale remote-tracking branch goes); an origin that cannot be reached says
# so; work a squash merge brought into the base counts as merged.
run --project "$P" artifact start-working DEMO-ooo001
w=$(wt DEMO-ooo001)
commit_in "$w" o.txt "pushed, then deleted there"
run_in "$w" artifact sync
expect "stop: synced before the deletion" 0 $'Synced artifact/DEMO-ooo001 (no local changes)\n'
git -C "$O" push -q origin --delete artifact/DEMO-ooo001
before=$(snapshot "$C"; snapshot "$w")
run artifact stop-working DEMO-ooo001
expect "stop: deleted on origin" 1 "" $'Error: Parse error: Branch artifact/DEMO-ooo001 has 1 commit(s) that are not on main or origin. Push or merge them first, then stop working.\n'
check "stop: deleted on origin: the stale copy gone" \
    test -z "$(git -C "$C" branch -r --list origin/artifact/DEMO-ooo001)"
check "stop: deleted on origin: worktree and branch as they were" \
    test "$(snapshot "$C" | grep -v refs/remotes/origin/artifact/DEMO-ooo001; snapshot "$w")" = \
    "$(grep -v refs/remotes/origin/artifact/DEMO-ooo001 <<<"$before")"
git -C "$w" push -q origin artifact/DEMO-ooo001
git -C "$C" remote set-url origin http://127.0.0.1:1/origin.git
run --output json artifact stop-working DEMO-ooo001
expect "stop: origin unreachable (json)" 1 "" "Error: {\"artifact_id\":\"DEMO-ooo001\",\"branch\":\"artifact/DEMO-ooo001\",\"count\":1,\"message\":\"Branch artifact/DEMO-ooo001 has 1 commit(s) that are not on main or origin. Push or merge them first, then stop working. (origin could not be reached: $UNREACHABLE)\",\"status\":\"unpushed_commits\"}"$'\n'
check "stop: origin unreachable: the worktree kept" test -f "$w/o.txt"
git -C "$C" remote set-url origin "$B"
git -C "$O" fetch -q origin
git -C "$O" checkout -q main
git -C "$O" reset -q --hard origin/main
git -C "$O" merge -q --squash origin/artifact/DEMO-ooo001 >/dev/null
git -C "$O" commit -q -m "DEMO-ooo001, squashed"
commit_in "$O" after.txt "main moved on"
git -C "$O" push -q origin main
git -C "$O" push -q origin --delete artifact/DEMO-ooo001
run artifact stop-working DEMO-ooo001
expect "stop: squash-merged, deleted on origin" 0 $'Stopped working on DEMO-ooo001 (removed worktree, deleted branch)\n'
check "stop: squash-merged: branch gone" test -z "$(git -C "$C" branch --list artifact/DEMO-ooo001)"

# A worktree whose index cannot be read is never taken for clean.
run --project "$P" artifact start-working DEMO-iii001
w=$(wt DEMO-iii001)
printf 'work\n' >"$w/work.txt"
printf 'not an index, only a line of text to read\n' >"$C/.git/worktrees/DEMO-iii001/index"
run artifact stop-working DEMO-iii001
expect "stop: index unreadable" 1 "" $'Error: Parse error: Cannot check artifact/DEMO-iii001 for uncommitted changes: invalid data in index - incorrect header signature; class=Index (10); nothing was removed.\n'
check "stop: index unreadable: the files kept" test "$(cat "$w/work.txt")" = work
check "stop: index unreadable: the branch kept" \
    test -n "$(git -C "$C" branch --list artifact/DEMO-iii001)"
rm "$C/.git/worktrees/DEMO-iii001/index"

# Commits made on a detached HEAD in the worktree are kept only by its own HEAD and reflog, which
# go with its folder: nothing is removed until a branch or origin has them all.
run --project "$P" artifact start-working DEMO-ddd001
w=$(wt DEMO-ddd001)
git -C "$w" checkout -q --detach
commit_in "$w" d1.txt "detached one"
commit_in "$w" d2.txt "detached two"
tip=$(git -C "$w" rev-parse HEAD)
detached() {
    printf 'The worktree of DEMO-ddd001 holds %s commit(s) on a detached HEAD (%s) that no branch holds; put them on a branch first; nothing was removed.' "$1" "${tip:0:7}"
}
before=$(snapshot "$C"; snapshot "$w"; git -C "$w" rev-parse HEAD)
run artifact stop-working DEMO-ddd001
expect "stop: detached commits refused" 1 "" "Error: Parse error: $(detached 2)"$'\n'
run --output json artifact stop-working DEMO-ddd001 --keep-branch
expect "stop: detached commits refused (json)" 1 "" "Error: {\"artifact_id\":\"DEMO-ddd001\",\"branch\":\"artifact/DEMO-ddd001\",\"count\":2,\"message\":\"$(detached 2)\",\"status\":\"detached_commits\"}"$'\n'
check "stop: detached: worktree, branch and commits as they were" \
    test "$(snapshot "$C"; snapshot "$w"; git -C "$w" rev-parse HEAD)" = "$before"
git -C "$C" branch -q keep-ddd001 "$tip~1"
run artifact stop-working DEMO-ddd001
expect "stop: one detached commit on no branch" 1 "" "Error: Parse error: $(detached 1)"$'\n'
git -C "$C" branch -q -f keep-ddd001 "$tip"
run artifact stop-working DEMO-ddd001
expect "stop: detached commits on a branch" 0 $'Stopped working on DEMO-ddd001 (removed worktree, deleted branch)\n'
check "stop: detached on a branch: worktree gone" test ! -e "$w"
check "stop: detached on a branch: the commits kept" \
    test "$(git -C "$C" rev-parse keep-ddd001)" = "$tip"
# Pushed from the detached HEAD: origin's copy, as the remote-tracking branch shows, holds them.
run --project "$P" artifact start-working DEMO-ddd002
w=$(wt DEMO-ddd002)
git -C "$w" checkout -q --detach
commit_in "$w" d3.txt "detached, then pushed"
tip=$(git -C "$w" rev-parse HEAD)
git -C "$w" push -q origin HEAD:refs/heads/saved-ddd002
run artifact stop-working DEMO-ddd002
expect "stop: detached commits pushed" 0 $'Stopped working on DEMO-ddd002 (removed worktree, deleted branch)\n'
check "stop: detached pushed: worktree gone" test ! -e "$w"
check "stop: detached pushed: on origin" test "$(git -C "$B" rev-parse saved-ddd002)" = "$tip"

# The code root's own checkout on the branch: refused while dirty, else back to the updated base.
git -C "$C" checkout -q -b artifact/DEMO-mmm001
commit_in "$C" m.txt "m"
git -C "$C" push -q origin artifact/DEMO-mmm001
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

# --- start-working and stop-working of one artifact at once ---
# Each is held by strace the moment it has changed something (stop-working: its worktree moved
# aside; start-working: its branch made, the worktree's entry made next); the other is refused at
# once, naming the one under way, and the held one ends well once let go.
PAUSED=
trap '[[ -n $PAUSED ]] && kill -KILL "$PAUSED" 2>/dev/null; rm -rf "$E2E_ROOT"' EXIT
# paused_at PATH SYSCALLS ARGS...: tarvic ARGS in the background (its output in paused.out), stopped
# (SIGSTOP) right after its first call of SYSCALLS on PATH; PAUSED is strace's pid.
paused_at() {
    local path=$1 calls=$2
    shift 2
    strace -f -qq -o /dev/null -P "$path" -e trace="$calls" -e inject="$calls":signal=STOP:when=1 \
        "$TARVIC" "$@" </dev/null >"$E2E_ROOT/paused.out" 2>&1 &
    PAUSED=$!
}
# let_go: lets the paused command go on and waits for it; its status in STATUS.
let_go() {
    local child
    for child in $(cat /proc/"$PAUSED"/task/*/children); do kill -CONT "$child"; done
    wait "$PAUSED"
    STATUS=$?
    PAUSED=
}
# await COMMAND...: true once COMMAND succeeds, false when the paused command ended first.
await() {
    until "$@"; do kill -0 "$PAUSED" 2>/dev/null || return 1; done
}
moved_aside() { [[ ! -e $1 ]] && compgen -G "$C/.worktrees/..tarvic-removing-*" >/dev/null; }
under_way() { printf '%s of %s is under way in another process; try again when it ends.' "$1" "$2"; }
if ! command -v strace >/dev/null; then
    missing_part strace "a command is held with it while another of the artifact runs"
elif ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "a command is held with it while another of the artifact runs"
else
    id=DEMO-rac001
    w=$(wt "$id")
    run --project "$P" artifact start-working "$id"
    paused_at "$w" rename,renameat,renameat2 --project "$P" artifact stop-working "$id"
    if await moved_aside "$w"; then
        run --project "$P" artifact start-working "$id"
        expect "at once: start-working while stop-working runs" 1 "" "Error: Parse error: $(under_way stop-working "$id")"$'\n'
        run --project "$P" artifact stop-working "$id"
        expect "at once: a second stop-working" 1 "" "Error: Parse error: $(under_way stop-working "$id")"$'\n'
        # Someone's own worktree made meanwhile where the moved one was: the stop leaves its entry.
        git -C "$C" worktree prune
        git -C "$C" worktree add -q -b mine-rac001 "$w"
        let_go
        check "at once: stop-working ends well" test "$STATUS:$(<"$E2E_ROOT/paused.out")" = \
            "0:Stopped working on $id (removed worktree, deleted branch)"
        check "at once: the worktree made meanwhile is git's still" \
            test "$(git -C "$w" rev-parse --abbrev-ref HEAD)" = mine-rac001 -a -e "$C/.git/worktrees/$id/gitdir"
        git -C "$C" worktree remove "$w"
    else
        printf 'FAIL at once: stop-working ended before it moved the worktree: %s\n' "$(<"$E2E_ROOT/paused.out")"
        E2E_FAILED=1
    fi

    id=DEMO-rac002
    paused_at "$C/.git/worktrees/$id" mkdir,mkdirat --project "$P" artifact start-working "$id"
    if await test -d "$C/.git/worktrees/$id"; then
        run --project "$P" artifact stop-working "$id"
        expect "at once: stop-working while start-working runs" 1 "" "Error: Parse error: $(under_way start-working "$id")"$'\n'
        run --project "$P" --output json artifact stop-working "$id"
        expect "at once: ... (json)" 1 "" "Error: {\"artifact_id\":\"$id\",\"branch\":\"artifact/$id\",\"message\":\"$(under_way start-working "$id")\",\"status\":\"under_way\"}"$'\n'
        let_go
        check "at once: start-working ends well" test "$STATUS:$(<"$E2E_ROOT/paused.out")" = \
            "0:Started working on $id → branch artifact/$id at $(wt "$id")"
        check "at once: its branch kept" git -C "$C" show-ref -q --verify "refs/heads/artifact/$id"
    else
        printf 'FAIL at once: start-working ended before it made the entry: %s\n' "$(<"$E2E_ROOT/paused.out")"
        E2E_FAILED=1
    fi

    # stop-working killed while libgit2 prunes the entry, its folder moved aside: the next one
    # removes what is left of the entry, and the artifact starts again.
    id=DEMO-rac003
    run --project "$P" artifact start-working "$id"
    {
        strace -f -qq -o /dev/null -P "$C/.git/worktrees/$id/index" -e trace=unlink,unlinkat \
            -e inject=unlink,unlinkat:signal=KILL "$TARVIC" --project "$P" artifact stop-working "$id" \
            </dev/null >/dev/null
    } 2>/dev/null
    check "cut prune: killed with the entry half pruned" test -d "$C/.git/worktrees/$id" -a ! -e "$(wt "$id")"
    run --project "$P" artifact stop-working "$id" --keep-branch
    expect "cut prune: stop-working again" 0 "Stopped working on $id (removed worktree)"$'\n'
    check "cut prune: the entry is gone" test ! -e "$C/.git/worktrees/$id"
    run --project "$P" artifact start-working "$id"
    expect "cut prune: started again" 0 "Started working on $id → branch artifact/$id at $(wt "$id")"$'\n'

    # A commit while sync -m stages (held as it takes the index's lock to write what it staged):
    # the sync holds the artifact's lock from before its staging to its end, so the commit is
    # refused at once and changes nothing; the sync pushes, and names, the commit it made itself.
    id=DEMO-rac004
    w=$(wt "$id")
    run --project "$P" artifact start-working "$id"
    for n in 1 2 3; do printf 'batch %s\n' "$n" >"$w/batch$n.txt"; done
    lock=$C/.git/worktrees/$id/index.lock
    paused_at "$lock" open,openat --project "$P" artifact sync -m "third batch" "$id"
    if await test -e "$lock"; then
        printf 'concurrent\n' >"$w/concurrent.txt"
        before=$(snapshot "$w")
        run --project "$P" artifact commit -m concurrent "$id"
        expect "staging: a commit while sync -m stages" 1 "" "Error: Parse error: $(under_way sync "$id")"$'\n'
        check "staging: ... changes nothing" test "$(snapshot "$w")" = "$before"
        let_go
        made=$(git -C "$B" rev-parse "artifact/$id")
        check "staging: the sync ends well, naming the commit it pushed" \
            test "$STATUS:$(<"$E2E_ROOT/paused.out")" = "0:Synced artifact/$id (new commit ${made:0:7})"
        check "staging: ... its own" test "$(git -C "$B" log -1 --format=%s "artifact/$id")" = "third batch"
        check "staging: ... of what it staged" \
            test "$(git -C "$w" show --name-only --format= "$made" | tr '\n' ' ')" = "batch1.txt batch2.txt batch3.txt "
        check "staging: the file written meanwhile is left as it is" \
            test "$(git -C "$w" status --porcelain)" = "?? concurrent.txt"
        rm "$w/concurrent.txt"
    else
        printf 'FAIL staging: sync -m ended before it wrote the index: %s\n' "$(<"$E2E_ROOT/paused.out")"
        E2E_FAILED=1
    fi

    # start-working killed as it put the fork point's reference, or FETCH_HEAD, in place: the lock
    # it left was taken and let go within one call of libgit2, so the start run again names it and
    # makes nothing; once the user removed it, the start makes the branch with its fork point.
    while IFS='|' read -r id lock; do
        name=${lock##*/}
        {
            strace -f -qq -o /dev/null -P "$lock" -e trace=link,linkat,rename,renameat,renameat2 \
                -e inject=link,linkat,rename,renameat,renameat2:signal=KILL:when=1 \
                "$TARVIC" --project "$P" artifact start-working "$id" </dev/null >/dev/null
        } 2>/dev/null
        check "$name: start-working killed as it put it in place" \
            test -e "$lock" -a ! -e "$(wt "$id")" -a -z "$(git -C "$C" branch --list "artifact/$id")"
        before=$(snapshot "$C")
        run --project "$P" artifact start-working "$id"
        expect "$name: named by the start run again" 1 "" "Error: Parse error: $(held "$lock" "$C")"$'\n'
        check "$name: ... which makes nothing" test "$(snapshot "$C")" = "$before" -a ! -e "$(wt "$id")"
        rm "$lock"
        run --project "$P" artifact start-working "$id"
        expect "$name: removed, the start runs" 0 "Started working on $id → branch artifact/$id at $(wt "$id")"$'\n'
        check "$name: ... recording the fork point" \
            test "$(git -C "$C" rev-parse "refs/tarvic/fork-point/$id")" = "$(git -C "$C" rev-parse origin/main)"
    done <<EOT
DEMO-frk001|$C/.git/refs/tarvic/fork-point/DEMO-frk001.lock
DEMO-frk002|$C/.git/FETCH_HEAD.lock
EOT
fi

# --- a project reached with --project only ---
# Not registered, its code in its own folder: from the worktree the refusals' advice is pasted as
# given, and it works; status names the state on standard error first.
U="$E2E_ROOT/my proj"
git clone -q "$B" "$U"
make_project "$U" solo
tarvic() { "$TARVIC" "$@"; }
# paste_in DIR: runs the command the last refusal advises (between its backquotes) in DIR.
paste_in() {
    local advice=${ERR#*\`}
    advice=${advice%%\`*}
    pushd "$1" >/dev/null || return
    eval "run ${advice#tarvic }"
    popd >/dev/null || return
}
# status_says TEXT: the last status ran, with TEXT alone on standard error.
status_says() { [[ $STATUS == 0 && $ERR == "$1" ]]; }
run --project "$U" artifact start-working DEMO-pst001
w="$U/.worktrees/DEMO-pst001"
entry="$U/.git/worktrees/DEMO-pst001"
advise="tarvic --project '$U' artifact"
# A start-working cut off: its entry locked "initializing" by no process.
printf 'initializing' >"$entry/locked"
line="The worktree of DEMO-pst001 was never finished; run \`$advise start-working DEMO-pst001\` again."
run_in "$w" --project "$U" artifact commit -m wip
expect "--project: unfinished worktree refused" 1 "" "Error: Parse error: $line Nothing was changed."$'\n'
run_in "$w" --project "$U" artifact status
check "--project: status names the unfinished worktree" status_says "$line"$'\n'
run_in "$w" --project "$U" artifact commit -m wip
paste_in "$w"
expect "--project: the advice pasted" 0 "Started working on DEMO-pst001 → branch artifact/DEMO-pst001 at $w"$'\n'
run_in "$w" --project "$U" artifact status
check "--project: status says nothing more" status_says ""
report=$OUT
# A sync cut off: its mark in the worktree's git directory.
head=$(git -C "$w" rev-parse HEAD)
printf 'command sync\nartifact DEMO-pst001\nkind advance\nfrom %s\nto %s\nfrom-head refs/heads/artifact/DEMO-pst001\nhead refs/heads/artifact/DEMO-pst001\n' \
    "$head" "$head" >"$entry/tarvic-checkout"
line="A tarvic command was cut off while it changed the files of $w; run \`$advise sync DEMO-pst001\` again to finish it."
run_in "$w" --project "$U" artifact status
check "--project: status names the cut-off sync" status_says "$line"$'\n'
check "--project: its report as before" test "$OUT" = "$report"
run_in "$w" --project "$U" artifact discard
expect "--project: cut-off sync refused" 1 "" "Error: Parse error: $line Nothing was changed."$'\n'
paste_in "$w"
expect "--project: the sync pasted finishes" 0 "Synced artifact/DEMO-pst001 (no local changes)"$'\n' \
    "Finished the checkout of $w that a cut-off \`tarvic artifact sync DEMO-pst001\` left half-way."$'\n'

# --- commands without a mark meet a git lock file ---
# Named before anything changes, left to the user; the command works once it is gone.
printf 'mine\n' >"$w/README.md"
# The branch's entries of the configuration, which its deletion removes under the config's lock.
git -C "$U" config branch.artifact/DEMO-pst001.merge refs/heads/artifact/DEMO-pst001
# command | lock | checkout named | whether it is run again once the lock is gone
while IFS='|' read -r command lock named again; do
    before=$(snapshot "$U"; snapshot "$w")
    : >"$lock"
    run --project "$U" artifact $command DEMO-pst001
    expect "lock: $command refused (${lock##*/})" 1 "" "Error: Parse error: $(held "$lock" "$named")"$'\n'
    check "lock: $command changed nothing (${lock##*/})" test "$(snapshot "$U"; snapshot "$w")" = "$before"
    rm "$lock"
    [[ -n $again ]] || continue
    run --project "$U" artifact $command DEMO-pst001
    check "lock: $command works once it is gone" test "$STATUS" = 0
done <<EOT
commit -m wip|$entry/index.lock|$w|
commit -m wip|$U/.git/refs/heads/artifact/DEMO-pst001.lock|$w|
discard|$entry/index.lock|$w|again
stop-working|$entry/index.lock|$w|
stop-working|$entry/HEAD.lock|$w|
stop-working|$U/.git/config.lock|$U|
stop-working|$U/.git/refs/heads/artifact/DEMO-pst001.lock|$U|again
EOT
check "lock: discarded, then stopped" test ! -e "$w" -a -z "$(git -C "$U" branch --list 'artifact/DEMO-pst001')"

# --- the workflow in a full clone and in clones cut at depth 1 or of one branch, as git works
# there (the code root cloned again for each): start-working takes origin's copy of a branch
# (made before the clone, from a commit a clone of depth 1 lacks) or cuts one from main, a commit
# is counted and measured, the first sync pushes the new branch, and stop-working removes it,
# also from the code root's own checkout, which it switches to main brought up to date ---
n=0
for kind in full "${CLONE_KINDS[@]}"; do
    n=$((n + 1))
    taken=DEMO-tkn00$n
    id=DEMO-knd00$n
    made_elsewhere "$taken"
    clone_code_root "$kind"
    cut=$(cat "$C/.git/shallow" 2>/dev/null)
    run --project "$P" artifact start-working "$taken"
    expect "$kind clone: start on origin's copy" 0 "Started working on $taken → branch artifact/$taken at $(wt "$taken")"$'\n'
    check "$kind clone: origin's copy checked out" \
        test "$(git -C "$(wt "$taken")" rev-parse HEAD)" = "$(git -C "$B" rev-parse "artifact/$taken")"
    run --project "$P" artifact start-working "$id"
    expect "$kind clone: start from main" 0 "Started working on $id → branch artifact/$id at $(wt "$id")"$'\n'
    w=$(wt "$id")
    printf 'w\n' >"$w/w.txt"
    run_in "$w" artifact commit -m w
    check "$kind clone: commit" test "$STATUS" = 0
    # status_report AHEAD_OF_ORIGIN: the report of $id with its one commit.
    status_report() {
        printf 'Artifact %s (branch artifact/%s)\n  base branch: main\n  worktree: %s/\n' "$id" "$id" "$w"
        printf '  ahead of base: 1    behind base: 0\n  ahead of origin: %s  behind origin: 0\n' "$1"
        printf '  working tree clean\n  committed:   1 file(s), +1 -0\n'
        printf '  scope (vs main): 1 file(s), +1 -0\n  last commit: %s w\n' "$(git -C "$w" rev-parse --short HEAD)"
    }
    run_in "$w" artifact status
    expect "$kind clone: status of the commit" 0 "$(status_report 1)"$'\n'
    run_in "$w" artifact sync
    expect "$kind clone: the first sync pushes" 0 "Synced artifact/$id (no local changes)"$'\n'
    check "$kind clone: on origin" test "$(git -C "$B" rev-parse "artifact/$id")" = "$(git -C "$w" rev-parse HEAD)"
    run_in "$w" artifact status
    expect "$kind clone: status once pushed" 0 "$(status_report 0)"$'\n'
    run artifact stop-working "$id"
    expect "$kind clone: stop" 0 "Stopped working on $id (removed worktree, deleted branch)"$'\n'
    # The code root's own checkout on a branch origin has, main moved on meanwhile.
    git -C "$C" checkout -q -b "artifact/$id"
    other_push main "later-$id.txt" "later on main"
    run artifact stop-working --keep-worktree
    expect "$kind clone: stop in the code root" 0 "Stopped working on $id (deleted branch)"$'\n'
    check "$kind clone: back on main, pulled" \
        test "$(git -C "$C" rev-parse --abbrev-ref HEAD):$(git -C "$C" rev-parse main)" = \
        "main:$(git -C "$B" rev-parse main)"
    check "$kind clone: the history cut where the clone cut it" \
        test "$(cat "$C/.git/shallow" 2>/dev/null)" = "$cut"
    check "$kind clone: git finds the repository whole" git -C "$C" fsck --no-progress --no-dangling
done
finish
