#!/usr/bin/env bash
# git's lock files where a sync or stop-working changes a checkout. A lock a kill under the mark
# left is taken over by the command run again when the mark proves it the command's own (taken by
# a call of its own, its identity recorded, the file still that one), and gone once that command
# finished; any other (one the command was killed inside the call that takes it, one a running git
# holds, made after the user removed the stale one) is named and left, nothing changed, and the
# command run again once it is gone finishes. The new file of the artifact's own lock that a kill
# left before it was placed goes with the next command of the artifact.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
many_files_project

ID=DEMO-lk0001
w=$(wt "$ID")
run artifact start-working "$ID"
git -C "$w" push -q -u origin "artifact/$ID"
own="$C/.git/worktrees/$ID"
S=DEMO-lk0002
git -C "$C" checkout -q -b "artifact/$S" main
commit_in "$C" shared.txt "on $S"
git -C "$C" push -q -u origin "artifact/$S"
git -C "$C" checkout -q main

if ! command -v strace >/dev/null; then
    missing_part strace "a command is killed with it while it holds a git lock"
elif ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "a command is killed with it while it holds a git lock"
else
    # Locks taken by a call of the command's own and held, killed before they went: the branch's,
    # killed before the move wrote to it and as it was renamed over the branch (the value written),
    # in a first run and in a run finishing an earlier kill (one at the same rename, one while the
    # index was written); and the index's, held through the checkout and killed while the index was
    # written beside it (tarvic-index). The mark holds their identity as the kill left them: plain
    # git refuses to commit beside the index's lock, and the sync run again takes them over,
    # finishes and lets them go, leaving what a sync never killed leaves: the branch at origin's
    # tip, origin as it was.
    # the lock | the mark's name for it | the calls killed | their path | the path and calls of an
    # earlier kill the killed run finishes
    ref_lock=$C/.git/refs/heads/artifact/$ID.lock
    while IFS='|' read -r lock file calls path earlier earlier_calls; do
        name="own ${lock##*/} at ${calls%%,*}${earlier:+, finishing a kill at ${earlier##*/}}"
        other_push "artifact/$ID" shared.txt "theirs at $name"
        origin=$(git -C "$B" rev-parse "artifact/$ID")
        if [[ -n $earlier ]]; then
            killed_at "$earlier" "$earlier_calls" artifact sync "$ID"
            check "$name: the earlier kill left the mark" test -e "$own/tarvic-checkout"
        fi
        killed_at "$path" "$calls" artifact sync "$ID"
        check "$name: left by a kill under the mark" test -e "$lock" -a -e "$own/tarvic-checkout"
        check "$name: its identity recorded" grep -q "^took $file " "$own/tarvic-checkout"
        [[ $file == index ]] && git_refused "$name" "$w" "$own"
        run_in "$w" artifact sync
        expect "$name: sync again finishes" 0 "Synced artifact/$ID (no local changes)"$'\n' \
            "$(finished sync "$ID" "$w")"$'\n'
        check "$name: removed" test ! -e "$lock"
        check "$name: at origin's tip, nothing changed" \
            test "$(git -C "$w" rev-parse HEAD):$(git -C "$w" status --porcelain)" = \
            "$(git -C "$B" rev-parse "artifact/$ID"):"
        check "$name: origin as it was" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$origin"
    done <<EOT
$ref_lock|refs/heads/artifact/$ID|write|$ref_lock||
$ref_lock|refs/heads/artifact/$ID|$RENAME|$ref_lock||
$ref_lock|refs/heads/artifact/$ID|$RENAME|$ref_lock|$ref_lock|$RENAME
$ref_lock|refs/heads/artifact/$ID|$RENAME|$ref_lock|$own/tarvic-index|$RENAME
$own/index.lock|index|$RENAME|$own/tarvic-index||
EOT
    check "own locks: git fsck finds nothing after the kills" git -C "$C" fsck --no-progress --no-dangling

    # A lock taken and let go within one call of libgit2 (HEAD's), killed as it is renamed into
    # place: only announced in the mark, it may be a running git's. So is origin's reference lock,
    # taken by the push of a sync that commits (origin on a local path), where no mark is left. The
    # command run again (without a message) names the lock, in the repository it is in, and
    # changes nothing; the user removes it as advised, and the command run again finishes.
    git -C "$C" checkout -q "artifact/$S"
    printf 'two\n' >"$w/two.txt"
    # lock | the command | the checkout it works in | the repository the lock is in | the mark
    # left (none: empty) | the output it ends with
    while IFS='|' read -r lock command dir named mark done; do
        name=${lock##*/}
        again=${command%% -m *}
        target=$([[ $again == sync ]] && echo "$ID" || echo "$S")
        # shellcheck disable=SC2086 # the command's words
        killed_at "$lock" "$RENAME" artifact $command "$target"
        check "$name: left by a kill" test -e "$lock"
        [[ -z $mark ]] || check "$name: ... under the mark" test -e "$mark"
        before=$(state "$dir")
        run_in "$dir" artifact "$again" "$target"
        expect "$name: $again again names it" 1 "" "Error: Parse error: $(held "$lock" "$named")"$'\n'
        check "$name: ... changes nothing" test "$(state "$dir")" = "$before"
        check "$name: ... and leaves it" test -e "$lock"
        rm "$lock"
        run_in "$dir" artifact "$again" "$target"
        expect "$name: removed, $again again finishes" 0 "$done"$'\n' \
            "${mark:+$(finished "$again" "$target" "$dir")$'\n'}"
        check "$name: nothing changed since" test -z "$(git -C "$dir" status --porcelain)"
    done <<EOT
$C/.git/HEAD.lock|stop-working|$C|$C|$C/.git/tarvic-checkout|Stopped working on $S (removed worktree, deleted branch)
$B/refs/heads/artifact/$ID.lock|sync -m two|$w|$B||Synced artifact/$ID (no local changes)
EOT
    check "origin's lock: the commit reached origin" \
        test "$(git -C "$B" log -1 --format=%s "artifact/$ID")" = two
    check "HEAD.lock: on the base" test "$(git -C "$C" symbolic-ref HEAD)" = "refs/heads/main"

    # Killed as it was to make the index's lock: the mark announces a lock that is not there. The
    # user runs a git commit whose editor waits: the lock it holds is a running git's, named and
    # left, nothing changed; once git ended, the sync run again runs afresh, as the one killed had
    # changed nothing, and syncs.
    lock=$own/index.lock
    other_push "artifact/$ID" shared.txt "theirs while a git commit runs"
    killed_at "$lock" open,openat artifact sync "$ID"
    check "announced: killed under the mark, no lock left" test ! -e "$lock" -a -e "$own/tarvic-checkout"
    editor=$E2E_ROOT/editor-announced
    mkfifo "$editor"
    GIT_EDITOR="read -r _ <'$editor'; false" git -C "$w" commit -q -a --allow-empty >/dev/null 2>&1 &
    editing=$!
    check "announced: git holds the index's lock" await_lock "$lock" "$editing"
    before=$(state "$w")
    run_in "$w" artifact sync
    expect "announced: the running git's lock is named" 1 "" "Error: Parse error: $(held "$lock" "$w")"$'\n'
    check "announced: ... nothing changed" test "$(state "$w")" = "$before"
    check "announced: ... and git's lock left" test -e "$lock"
    printf '\n' 1<>"$editor"
    wait "$editing"
    run_in "$w" artifact sync
    expect "announced: once git ended, sync again syncs afresh" 0 "Synced artifact/$ID (no local changes)"$'\n'
    check "announced: ... its mark gone" test ! -e "$own/tarvic-checkout"
    check "announced: at origin's tip, nothing changed" \
        test "$(git -C "$w" rev-parse HEAD):$(git -C "$w" status --porcelain)" = \
        "$(git -C "$B" rev-parse "artifact/$ID"):"

    # The artifact's own lock killed as its new file, written, was put in place: the file is left
    # beside the lock's place. The next command of the artifact removes it, and leaves one that a
    # live command is making (it holds it).
    locks=$C/.git/tarvic-locks
    killed_at "$locks/$ID" "$RENAME" artifact sync "$ID"
    left=("$locks/$ID".new-*)
    check "a new lock file: left by the kill, written" test "${#left[@]}" = 1 -a -s "${left[0]}"
    making=$locks/$ID.new-Mak1ng
    printf 'commit' >"$making"
    exec {maker}<"$making"
    flock -x -n "$maker"
    run_in "$w" artifact sync
    expect "a new lock file: the next sync syncs" 0 "Synced artifact/$ID (no local changes)"$'\n'
    check "a new lock file: ... and removes the one left" test ! -e "${left[0]}"
    check "a new lock file: ... but not the one a live command makes" test -e "$making"
    exec {maker}<&-
    rm "$making"

    # stop-working on the branch checked out in the code root, origin's base ahead: killed as the
    # base's lock, written, was renamed over the base it brings up to date under its mark. Run
    # again, it takes the lock over and finishes: on the base at origin's tip, the branch deleted.
    git -C "$C" checkout -q -B "artifact/$S" "origin/artifact/$S"
    other_push main shared.txt "the base moved on"
    base_lock=$C/.git/refs/heads/main.lock
    killed_at "$base_lock" "$RENAME" artifact stop-working "$S"
    check "the base's lock: left by a kill under the mark" test -e "$base_lock" -a -e "$C/.git/tarvic-checkout"
    run artifact stop-working "$S"
    expect "the base's lock: stop-working again finishes" 0 \
        "Stopped working on $S (removed worktree, deleted branch)"$'\n' "$(finished stop-working "$S" "$C")"$'\n'
    check "the base's lock: removed" test ! -e "$base_lock"
    check "the base's lock: on the base at origin's tip, nothing changed" \
        test "$(git -C "$C" symbolic-ref HEAD):$(git -C "$C" rev-parse HEAD):$(git -C "$C" status --porcelain)" = \
        "refs/heads/main:$(git -C "$B" rev-parse main):"
fi
git -C "$C" checkout -q -B "artifact/$S" "origin/artifact/$S"

# A git commit whose editor waits holds the index's lock: sync and stop-working name it, change
# nothing and leave it; once git ended they work.
fifo=$E2E_ROOT/editor
mkfifo "$fifo"
other_push "artifact/$ID" shared.txt "theirs while git runs"
for case in "sync:$w:$own" "stop-working:$C:$C/.git"; do
    IFS=: read -r command dir git_dir <<<"$case"
    target=$([[ $command == sync ]] && echo "$ID" || echo "$S")
    GIT_EDITOR="read -r _ <'$fifo'; :" git -C "$dir" commit -q -a --allow-empty >/dev/null 2>&1 &
    editing=$!
    until [[ -e $git_dir/index.lock ]] || ! kill -0 "$editing" 2>/dev/null; do :; done
    before=$(state "$dir")
    run_in "$dir" artifact "$command" "$target"
    expect "a running git's lock: $command refused" 1 "" \
        "Error: Parse error: $(held "$git_dir/index.lock" "$dir")"$'\n'
    check "a running git's lock: $command changed nothing" test "$(state "$dir")" = "$before"
    check "a running git's lock: $command left it" test -e "$git_dir/index.lock"
    # Opened for reading too, the fifo takes the line even where git ended early.
    printf '\n' 1<>"$fifo"
    wait "$editing"
    run_in "$dir" artifact "$command" "$target"
    check "a running git's lock: $command works once git ended" test "$STATUS" = 0
done
finish
