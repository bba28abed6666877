#!/usr/bin/env bash
# stop-working cut off (SIGKILL, SIGTERM, SIGINT) while it deletes a worktree of ten thousand
# files: the folder goes whole and its entry is pruned, the branch stays, and the next
# start-working gives a whole worktree whose first commit deletes nothing.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
many_files_project

ID=DEMO-rm0001
w=$(wt "$ID")
# The files the deletion of the moved folder takes first and last (it goes in directory order).
first="" last=""
deleting() {
    if [[ -z $first ]]; then
        local moved=("$C"/.worktrees/..tarvic-removing-*) names
        [[ -d ${moved[0]}/src ]] || return 1
        kill -STOP "$CUT_PID"
        mapfile -t names < <(ls -U "${moved[0]}/src")
        kill -CONT "$CUT_PID"
        ((${#names[@]} > 1)) || return 1
        first=${moved[0]}/src/${names[0]} last=${moved[0]}/src/${names[-1]}
    fi
    [[ ! -e $first ]]
}
deleted() { [[ ! -e $last ]]; }
start_removal() {
    first="" last=""
    [[ -d $w ]] || "$TARVIC" artifact start-working "$ID" >/dev/null
}
for round in KILL:--keep-branch TERM: INT:--keep-branch; do
    signal=${round%%:*}
    keep=${round#*:}
    attempt "removal $signal" start_removal cut_off "$signal" deleting deleted \
        artifact stop-working "$ID" $keep || continue
    check "removal $signal: the folder is gone whole" test ! -e "$w"
    check "removal $signal: its entry is pruned" test ! -e "$C/.git/worktrees/$ID"
    check "removal $signal: the branch stays" git -C "$C" show-ref -q --verify "refs/heads/artifact/$ID"
    run artifact start-working "$ID"
    expect "removal $signal: started again" 0 "Started working on $ID → branch artifact/$ID at $w"$'\n'
    check "removal $signal: the new worktree is whole" whole "$w" base
    check "removal $signal: what the removal left is deleted" test "$(ls -A "$C/.worktrees")" = "$ID"
    run_in "$w" artifact commit -m "after $signal"
    check "removal $signal: a commit deletes nothing" test -z "$(git -C "$w" diff --name-only HEAD~1 HEAD)"
    git -C "$w" push -q origin "artifact/$ID"
done

# Killed as it locked the record of the folder it was to move aside (its second flock, the
# artifact's own lock taking the first), stop-working leaves the record made and empty, naming no
# folder, and the worktree where it was. Once its maker is gone beyond doubt (it has stood empty
# and unlocked past the time a maker takes to lock it), the next stop-working or start-working
# removes it.
if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "stop-working is killed with it at a flock"
else
    for next in "stop-working --keep-branch" start-working; do
        name="an empty record, then $next"
        [[ -d $w ]] || "$TARVIC" artifact start-working "$ID" >/dev/null
        {
            strace -f -qq -o /dev/null -e trace=flock -e inject=flock:signal=KILL:when=2 \
                "$TARVIC" artifact stop-working "$ID" --keep-branch </dev/null >/dev/null
        } 2>/dev/null
        left=("$C/.git/tarvic-removing"/..tarvic-removing-*)
        check "$name: left by the kill, empty" test "${#left[@]}" = 1 -a -f "${left[0]}" -a ! -s "${left[0]}"
        check "$name: the worktree where it was" test "$(ls -A "$C/.worktrees")" = "$ID"
        touch -d '2 minutes ago' "${left[0]}"
        # shellcheck disable=SC2086 # the command's words
        run artifact $next "$ID"
        check "$name: $next works" test "$STATUS" = 0
        check "$name: ... and removes the record" test ! -e "${left[0]}"
    done
fi
finish
