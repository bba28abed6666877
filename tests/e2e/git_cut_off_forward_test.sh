#!/usr/bin/env bash
# sync cut off while it fast-forwards a worktree of ten thousand files, line ends written CRLF.
# The commands that would commit, discard, stop or start working refuse, naming the sync; plain
# git refuses to commit beside the index's lock the cut left; the sync run again finishes the
# checkout, keeping and naming the files changed since (a file it had not reached, given LF ends
# since, is its own to write). While the first sync still runs, a second one and a commit are
# refused as under way.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
many_files_project

ID=DEMO-ff0001
w=$(wt "$ID")
git -C "$C" config core.autocrlf true
run artifact start-working "$ID"
check "fast-forward: the files end their lines with CRLF" test "$(<"$w/src/f00000.txt")" = $'base 00000\r'
git -C "$w" push -q -u origin "artifact/$ID"
mark="$C/.git/worktrees/$ID/tarvic-checkout"
theirs=""
forwarding() { [[ -e $mark ]] && says "$w/src/f00000.txt" "$theirs 00000"$'\r'; }
forwarded() { says "$w/src/f$LAST.txt" "$theirs $LAST"$'\r'; }
# Origin moves on by a commit that changes every file.
origin_moves() {
    theirs=theirs$1
    many_files "refs/heads/artifact/$ID" "artifact/$ID" "$theirs"
    fetch_objects
}
if attempt fast-forward origin_moves cut_off KILL forwarding forwarded artifact sync "$ID"; then
    git_refused fast-forward "$w" "$C/.git/worktrees/$ID"
    meddle "$mark" "$w" "$theirs" $'\r\n'
    # A file the checkout had not reached, given LF ends since: git stores it as the version it
    # held, so it is the checkout's to write, not someone's.
    [[ $PARTIAL != "src/f$LAST.txt" ]] && sed -i 's/\r$//' "$w/src/f$LAST.txt"
    before=$(state "$w")
    text=$(refusal sync "$ID" "$w")
    for command in "commit -m wip" "discard" "stop-working" "start-working"; do
        run artifact $command "$ID"
        expect "fast-forward: $command refused" 1 "" "Error: Parse error: $text"$'\n'
    done
    run_in "$w" artifact commit -m wip
    expect "fast-forward: commit from the worktree refused" 1 "" "Error: Parse error: $text"$'\n'
    check "fast-forward: the refusals changed nothing" test "$(state "$w")" = "$before"
    run_in "$w" artifact sync
    expect "fast-forward: sync again finishes" 0 "Synced artifact/$ID (no local changes)"$'\n' \
        "$(finished sync "$ID" "$w" "${KEPT[@]}")"$'\n'
    check "fast-forward: at origin's tip" \
        test "$(git -C "$w" rev-parse HEAD)" = "$(git -C "$B" rev-parse "artifact/$ID")"
    check "fast-forward: every file is origin's but the three changed since" \
        test "$(files_saying "$w" "$theirs"):$(git -C "$w" status --porcelain)" = "$((FILES - 3)):$KEPT_STATUS"
    check "fast-forward: the half-written file is finished" \
        says "$w/$PARTIAL" "$theirs ${PARTIAL:5:5}"$'\r'
    check "fast-forward: the file given LF ends is written" says "$w/src/f$LAST.txt" "$theirs $LAST"$'\r'
    git -C "$w" checkout -q -- src
fi

# A second sync while the first one's checkout runs is refused, and so is a commit; the first
# goes on.
origin_moves_again() { origin_moves "again$1"; }
if attempt "two syncs" origin_moves_again stop_at forwarding forwarded artifact sync "$ID"; then
    run_in "$w" artifact sync
    expect "two syncs: the second refused" 1 "" "Error: Parse error: $(under_way sync "$ID")"$'\n'
    run --output json artifact commit -m wip "$ID"
    expect "two syncs: a commit refused (json)" 1 "" \
        "Error: {\"artifact_id\":\"$ID\",\"branch\":\"artifact/$ID\",\"message\":\"$(under_way sync "$ID")\",\"status\":\"under_way\"}"$'\n'
    kill -CONT "$CUT_PID"
    wait "$CUT_PID"
    check "two syncs: the first ends well" test "$?:$(<"$E2E_ROOT/cut.out")" = \
        "0:Synced artifact/$ID (no local changes)"
    check "two syncs: every file is origin's" \
        test "$(files_saying "$w" "$theirs"):$(git -C "$w" status --porcelain)" = "$FILES:"
fi
git -C "$C" config --unset core.autocrlf
finish
