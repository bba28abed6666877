#!/usr/bin/env bash
# A rebase carried on after its conflict was resolved, by the MCP tool git_rebase_continue or by a
# sync, cut off inside the next step's checkout (at its first file, in its middle, at its index
# write) or at the end of its finish (the rename of the branch's lock, or of HEAD's as HEAD names
# the branch again), then carried on by the tool, by a sync, or aborted and synced again. Each ends
# as the run without a cut does: the step's commit made whole, never skipped as applied already
# nor made from half its files, and an abort leaves the branch and its reflog as they were, so that
# the next sync stops on the conflict again rather than push over origin's commit. A lock the cut
# left that the command run again cannot tell for its own is named, and removed as the text says.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
need_strace "a rebase is killed with it in a step's checkout and in its finish"
command -v python3 >/dev/null || missing python3 "the MCP tools' answers are read with it"
make_code_project
cd "$C" || exit 1

# paused ID: the artifact's branch holds two commits above origin's copy, L1 changing f.txt, which
# the other clone changed on origin too (Bo), and L2 adding twenty files; a sync stops on L1's
# conflict (its answer in OUT), and f.txt is resolved and added. Sets w and state.
paused() {
    w=$(wt "$1")
    state=$C/.git/worktrees/$1
    "$TARVIC" --project "$P" artifact start-working "$1" >/dev/null
    git -C "$w" push -q -u origin "artifact/$1"
    commit_in "$w" f.txt mine L1
    mkdir "$w/big"
    for i in $(seq -w 0 19); do printf 'new %s\n' "$i" >"$w/big/n$i.txt"; done
    git -C "$w" add big && git -C "$w" commit -q -m L2
    other_push "artifact/$1" f.txt theirs Bo
    pause_again "$1"
}

# pause_again ID: a sync stops on L1's conflict, which is then resolved and added.
pause_again() {
    run_in "$w" artifact sync
    expect "$1: the sync stops on the conflict" 0 \
        "Conflicts detected while syncing artifact/$1. Resolve them and rerun."$'\n'
    printf 'mine and theirs\n' >"$w/f.txt"
    git -C "$w" add f.txt
}

# tool NAME [COMMAND...]: the MCP tool NAME on the worktree $w, through tarvic's MCP server run
# under COMMAND; the text of its answer in OUT, ERR empty.
tool() {
    local name=$1
    shift
    OUT=$(printf '%s\n' \
        '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
        '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
        '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"'"$name"'","arguments":{"repo_path":"'"$w"'"}}}' |
        "$@" "$TARVIC" --project "$P" mcp serve 2>/dev/null |
        python3 -c 'import json, sys
for line in sys.stdin:
    answer = json.loads(line)
    if answer.get("id") == 2: print(answer["result"]["content"][0]["text"])')
    ERR=""
}

# cut_in CUT MOMENT: CUT (continue: the tool git_rebase_continue; sync) killed at MOMENT: the
# step's checkout opening its first file or its eleventh, the step writing the index (the third
# index the run writes, after the two of the resolution's staging), the finish's rename of the
# branch's lock, or of HEAD's lock as HEAD names the branch again (the third HEAD the run writes,
# after those of the two steps' commits).
cut_in() {
    local -a at
    case $2 in
        first) at=("$w/big/n00.txt" openat 1) ;;
        middle) at=("$w/big/n10.txt" openat 1) ;;
        index) at=("$state/index.lock" "$RENAME" 3) ;;
        branch) at=("$C/.git/refs/heads/artifact/$ID.lock" "$RENAME" 1) ;;
        head) at=("$state/HEAD.lock" "$RENAME" 3) ;;
    esac
    local -a killer=(strace -f -qq -o /dev/null -P "${at[0]}" -e trace="${at[1]}"
        -e inject="${at[1]}:signal=KILL:when=${at[2]}")
    if [[ $1 == sync ]]; then
        { "${killer[@]}" "$TARVIC" artifact sync "$ID" </dev/null >/dev/null; } 2>/dev/null
    else
        tool git_rebase_continue "${killer[@]}"
    fi
}

# cut_where MOMENT: the cut left what MOMENT leaves: a step under way, or a finish whose branch
# did not move (its reflog saying it did) or moved with HEAD not yet naming it.
cut_where() {
    case $1 in
        first | middle | index) grep -q '^step 2 ' "$state/tarvic-checkout" ;;
        branch)
            [[ $(git -C "$w" rev-parse "artifact/$ID") == "$tip" &&
                $(git -C "$w" log -g -1 --format=%gs "artifact/$ID") == "rebase finished: "* ]]
            ;;
        head)
            [[ $(git -C "$w" rev-parse "artifact/$ID") == $(git -C "$w" rev-parse HEAD) &&
                -z $(git -C "$w" symbolic-ref -q HEAD) ]]
            ;;
    esac
}

# past_locks COMMAND...: runs COMMAND (which sets OUT and ERR) again while its answer names a git
# lock, at most three times, each named lock (checked in the decided words) removed as the text
# says; the locks removed, below the git directory, in LOCKS.
past_locks() {
    local try lock
    LOCKS=""
    for try in 1 2 3; do
        "$@"
        lock=$(grep -o "[^ \"]*\.lock exists: a git command is running" <<<"$OUT$ERR" | head -n 1)
        [[ -z $lock ]] && return
        lock=${lock%% exists*}
        check "$ID: $* names $lock in the decided words" grep -qF "$(held "$lock" "$w")" <<<"$OUT$ERR"
        LOCKS+="${LOCKS:+ }${lock#"$C/.git/"}"
        rm -f -- "$lock"
    done
}

sync_in_w() { run_in "$w" artifact sync; }

# history: the branch's commits, by their trees and subjects; the same in every run.
history() { git -C "$w" log --format='%T %s' "artifact/$ID"; }

# Without a cut: the rebase carried on by the tool, and a sync publishing it.
ID=DEMO-rcc000
paused $ID
tip=$(git -C "$w" rev-parse "artifact/$ID")
tool git_rebase_continue
check "uncut: the tool completes the rebase" test "$OUT" = '{"message":"Rebase completed.","status":"ok"}'
sync_in_w
expect "uncut: a sync publishes it" 0 "Synced artifact/$ID (no local changes)"$'\n'
WHOLE=$(history)
check "uncut: the branch holds L2 on L1 on Bo's" test "$(cut -d' ' -f2- <<<"$WHOLE")" = $'L2\nL1\nBo\nfirst'

# done_as_uncut NAME: the branch holds the commits the run without a cut made, L2 whole, origin's
# copy the same, the reflog recording only the move the rebase made, nothing left over.
done_as_uncut() {
    check "$1: the branch holds the commits of the run without a cut" test "$(history)" = "$WHOLE"
    check "$1: ... and origin's copy is the branch" \
        test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$w" rev-parse "artifact/$ID")"
    check "$1: the reflog records the one move the branch made" \
        test "$(git -C "$w" log -g -2 --format=%H "artifact/$ID")" = "$(git -C "$w" rev-parse "artifact/$ID")"$'\n'"$tip"
    check "$1: nothing left over" test ! -e "$state/tarvic-checkout" -a ! -e "$state/rebase-merge" \
        -a -z "$(git -C "$w" status --porcelain)" -a "$(git -C "$w" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
}

# Carried on by the tool or by a sync.
# id | the command cut off | where | what goes on | the locks it names (index: where the lock
# the step left may be told for its own, or not)
while IFS='|' read -r ID cut moment again named; do
    paused "$ID"
    tip=$(git -C "$w" rev-parse "artifact/$ID")
    cut_in "$cut" "$moment"
    check "$ID: $cut cut off at $moment" cut_where "$moment"
    owner=sync
    [[ $cut == continue ]] && owner=git_rebase_continue
    if [[ $again == continue ]]; then
        past_locks tool git_rebase_continue
        check "$ID: the tool completes the rebase" \
            test "$OUT" = '{"kept":[],"message":"Rebase completed.","status":"ok"}'
        sync_in_w
        expect "$ID: a sync publishes it" 0 "Synced artifact/$ID (no local changes)"$'\n'
    else
        past_locks sync_in_w
        expect "$ID: the sync finishes the step and publishes" 0 \
            "Synced artifact/$ID (no local changes)"$'\n' "$(finished "$owner" "$ID" "$w")"$'\n'
    fi
    # The lock of the step's index, written whole, may not be told for the step's.
    [[ $named == "index?" && $LOCKS == "worktrees/$ID/index.lock" ]] && LOCKS=""
    [[ $named == "index?" ]] && named=""
    check "$ID: the locks named: ${named:-none}" test "$LOCKS" = "$named"
    done_as_uncut "$ID"
done <<EOT
DEMO-rcc001|continue|first|continue|
DEMO-rcc002|continue|first|sync|
DEMO-rcc003|continue|middle|continue|
DEMO-rcc004|continue|middle|sync|
DEMO-rcc005|continue|index|continue|index?
DEMO-rcc006|continue|index|sync|index?
DEMO-rcc007|continue|branch|continue|refs/heads/artifact/DEMO-rcc007.lock
DEMO-rcc008|continue|branch|sync|refs/heads/artifact/DEMO-rcc008.lock
DEMO-rcc009|continue|head|continue|worktrees/DEMO-rcc009/HEAD.lock
DEMO-rcc010|continue|head|sync|worktrees/DEMO-rcc010/HEAD.lock
DEMO-rcc011|sync|first|continue|
EOT

# Aborted, then synced again: the abort leaves the branch where it was and its reflog as it was,
# files of the step gone, and the sync stops on the conflict again, origin's copy untouched. One
# artifact goes through every row, starting without a cut: each sync pauses the rebase anew.
ID=DEMO-rcc100
paused $ID
tip=$(git -C "$w" rev-parse "artifact/$ID")
reflog=$(git -C "$w" log -g --format='%H %gs' "artifact/$ID")
theirs=$(git -C "$B" rev-parse "artifact/$ID")
# where | the command cut off | the locks the abort names
while IFS='|' read -r moment cut named; do
    row="abort after $cut cut off at $moment"
    if [[ $moment != uncut ]]; then
        cut_in "$cut" "$moment"
        check "$row: cut off there" cut_where "$moment"
    fi
    past_locks tool git_rebase_abort
    answer='{"kept":[],"message":"Rebase aborted.","status":"ok"}'
    [[ $moment == uncut ]] && answer='{"message":"Rebase aborted.","status":"ok"}'
    check "$row: the tool aborts" test "$OUT" = "$answer"
    [[ $named == "index?" && $LOCKS == "worktrees/$ID/index.lock" ]] && LOCKS=""
    [[ $named == "index?" ]] && named=""
    check "$row: the locks named: ${named:-none}" test "$LOCKS" = "$named"
    check "$row: the branch where it was, HEAD naming it" \
        test "$(git -C "$w" rev-parse "artifact/$ID")" = "$tip" -a "$(git -C "$w" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
    check "$row: its reflog as it was" test "$(git -C "$w" log -g --format='%H %gs' "artifact/$ID")" = "$reflog"
    check "$row: nothing left over" test ! -e "$state/tarvic-checkout" -a ! -e "$state/rebase-merge" \
        -a -z "$(git -C "$w" status --porcelain)"
    pause_again "$ID"
    check "$row: origin's copy untouched" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$theirs"
done <<EOT
uncut||
first|continue|
middle|continue|
index|continue|index?
branch|continue|refs/heads/artifact/DEMO-rcc100.lock
head|continue|worktrees/DEMO-rcc100/HEAD.lock
branch|sync|refs/heads/artifact/DEMO-rcc100.lock
EOT

# Sync's own rebase, no conflict on the way: L1 and L2 made again on Bo's commit, which adds twenty
# files, in memory, and the branch moved there by one checkout, cut off at Bo's first file, in its
# middle, as the index written apart goes in place, or at the rename of the branch's lock; the
# sync run again ends as the one without a cut. The branch's lock, written whole, may not be told
# for the sync's.

# diverged ID: L1 (g.txt) and L2 (twenty files) above origin's copy, Bo's commit on it. Sets w and
# state.
diverged() {
    w=$(wt "$1")
    state=$C/.git/worktrees/$1
    "$TARVIC" --project "$P" artifact start-working "$1" >/dev/null
    git -C "$w" push -q -u origin "artifact/$1"
    commit_in "$w" g.txt mine L1
    mkdir "$w/big"
    for i in $(seq -w 0 19); do printf 'new %s\n' "$i" >"$w/big/n$i.txt"; done
    git -C "$w" add big && git -C "$w" commit -q -m L2
    git -C "$O" fetch -q origin
    git -C "$O" checkout -q -B "artifact/$1" "origin/artifact/$1"
    mkdir -p "$O/bo"
    for i in $(seq -w 0 19); do printf 'bo %s\n' "$i" >"$O/bo/n$i.txt"; done
    git -C "$O" add bo && git -C "$O" commit -q -m Bo && git -C "$O" push -q origin "artifact/$1"
}
ID=DEMO-rcc300
diverged $ID
sync_in_w
expect "sync's own rebase, uncut: published" 0 "Synced artifact/$ID (no local changes)"$'\n'
ON_BO=$(history)
check "sync's own rebase, uncut: L2 on L1 on Bo's" test "$(cut -d' ' -f2- <<<"$ON_BO")" = $'L2\nL1\nBo\nfirst'
# id | where | the calls | which one | the locks the sync run again may name
while IFS='|' read -r ID file calls when named; do
    diverged "$ID"
    file=${file//\{w\}/$w}
    file=${file//\{state\}/$state}
    { strace -f -qq -o /dev/null -P "$file" -e trace="$calls" -e inject="$calls:signal=KILL:when=$when" \
        "$TARVIC" artifact sync "$ID" </dev/null >/dev/null; } 2>/dev/null
    check "$ID: sync's own rebase cut off at ${file##*/}" grep -q '^kind advance$' "$state/tarvic-checkout"
    past_locks sync_in_w
    expect "$ID: the sync run again finishes and publishes" 0 \
        "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
    [[ -n $named && $LOCKS == "$named" ]] && LOCKS=""
    check "$ID: no other lock named" test -z "$LOCKS"
    check "$ID: the branch holds the commits of the run without a cut" test "$(history)" = "$ON_BO"
    check "$ID: ... and origin's copy is the branch" \
        test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$w" rev-parse "artifact/$ID")"
    check "$ID: nothing left over" test ! -e "$state/tarvic-checkout" -a -z "$(git -C "$w" status --porcelain)"
done <<EOT
DEMO-rcc301|{w}/bo/n00.txt|openat|1|
DEMO-rcc302|{w}/bo/n10.txt|openat|1|
DEMO-rcc303|{state}/tarvic-index|rename|1|
DEMO-rcc304|$C/.git/refs/heads/artifact/DEMO-rcc304.lock|$RENAME|1|refs/heads/artifact/DEMO-rcc304.lock
EOT

# A file of the step written over after the cut: kept and named, and the rebase does not go on over
# it (it is no resolution of a stopped step) until it is put aside.
ID=DEMO-rcc200
paused $ID
tip=$(git -C "$w" rev-parse "artifact/$ID")
cut_in continue middle
printf 'my own\n' >"$w/big/n15.txt"
tool git_rebase_continue
check "the file written over is kept and named, the rebase not continued over it" test "$OUT" = \
    '{"artifact_id":"'$ID'","branch":"artifact/'$ID'","kept":["big/n15.txt"],"message":"Cannot continue the rebase: files were changed since the cut-off step was taken back. Put those changes aside (for instance with `git stash`) and run git_rebase_continue again.","status":"failed"}'
check "... as it is" test "$(cat "$w/big/n15.txt")" = "my own"
mv "$w/big/n15.txt" "$E2E_ROOT/n15.txt"
tool git_rebase_continue
check "put aside, the rebase completes" test "$OUT" = '{"message":"Rebase completed.","status":"ok"}'
sync_in_w
expect "... and a sync publishes it" 0 "Synced artifact/$ID (no local changes)"$'\n'
done_as_uncut "the file put aside"
finish
