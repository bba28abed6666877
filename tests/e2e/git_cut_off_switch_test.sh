#!/usr/bin/env bash
# stop-working cut off while it switches the main checkout of ten thousand files to the base. No
# later command takes the half-changed files for the user's work: the commands that would
# commit, sync, discard or stop working refuse, naming the command to run again, and that command
# finishes the switch: the file it was writing is written whole, files shortened, emptied or
# rewritten since are kept and named. Plain git refuses to commit the half-changed files: the
# checkout's index lock stays. While the first stop-working still runs, a second one is refused
# as under way.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
many_files_project

ID=DEMO-sw0001
many_files "refs/heads/artifact/$ID" main switched
git -C "$C" fetch -q origin
mark="$C/.git/tarvic-checkout"
switching() { [[ -e $mark ]] && says "$C/src/f00000.txt" "base 00000"; }
switched() { says "$C/src/f$LAST.txt" "base $LAST"; }
on_artifact() { git -C "$C" checkout -q "artifact/$ID"; }
if attempt switch on_artifact cut_off TERM switching switched artifact stop-working "$ID"; then
    check "switch: HEAD stayed on the artifact" test "$(git -C "$C" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
    check "switch: the files are half switched" \
        test "$(files_saying "$C" base)" -gt 0 -a "$(files_saying "$C" switched)" -gt 0
    git_refused switch "$C" "$C/.git"
    meddle "$mark" "$C" base
    before=$(state "$C")
    text=$(refusal stop-working "$ID" "$C")
    for command in "commit -m wip" "sync" "sync -m wip" "discard"; do
        run artifact $command "$ID"
        expect "switch: $command refused" 1 "" "Error: Parse error: $text"$'\n'
    done
    run --output json artifact commit -m wip "$ID"
    expect "switch: commit refused (json)" 1 "" \
        "Error: {\"artifact_id\":\"$ID\",\"branch\":\"artifact/$ID\",\"message\":\"$text\",\"status\":\"checkout_cut_off\"}"$'\n'
    run artifact stop-working DEMO-other01 --keep-worktree
    expect "switch: another artifact's stop-working refused" 1 "" "Error: Parse error: $text"$'\n'
    check "switch: the refusals changed nothing" test "$(state "$C")" = "$before"
    run artifact stop-working "$ID"
    expect "switch: stop-working again finishes" 0 \
        "Stopped working on $ID (removed worktree, deleted branch)"$'\n' \
        "$(finished stop-working "$ID" "$C" "${KEPT[@]}")"$'\n'
    check "switch: on the base" test "$(git -C "$C" symbolic-ref HEAD)" = refs/heads/main
    check "switch: every file is the base's but the three changed since" \
        test "$(files_saying "$C" base):$(git -C "$C" status --porcelain)" = "$((FILES - 3)):$KEPT_STATUS"
    check "switch: the half-written file is finished" says "$C/$PARTIAL" "base ${PARTIAL:5:5}"
    check "switch: the branch is gone" test -z "$(git -C "$C" branch --list "artifact/$ID")"
    check "switch: no mark is left" test ! -e "$mark"
    git -C "$C" checkout -q -- src
fi

# A second stop-working while the first one's switch runs is refused; the first goes on.
ID=DEMO-sw0002
many_files "refs/heads/artifact/$ID" main switched2
git -C "$C" fetch -q origin
if attempt "two stop-workings" on_artifact stop_at switching switched artifact stop-working "$ID"; then
    run artifact stop-working "$ID"
    expect "two stop-workings: the second refused" 1 "" "Error: Parse error: $(under_way stop-working "$ID")"$'\n'
    kill -CONT "$CUT_PID"
    wait "$CUT_PID"
    check "two stop-workings: the first ends well" test "$?:$(<"$E2E_ROOT/cut.out")" = \
        "0:Stopped working on $ID (removed worktree, deleted branch)"
    check "two stop-workings: on the base, whole" whole "$C" base
    check "two stop-workings: the branch is gone" test -z "$(git -C "$C" branch --list "artifact/$ID")"
fi
finish
