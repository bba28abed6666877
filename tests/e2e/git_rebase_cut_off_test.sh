#!/usr/bin/env bash
# A sync cut off in its rebase on disk. In a step (the first, or the second), its checkout having
# written part of a local commit's 200 files: the other commands refuse the worktree as cut off,
# and the sync run again removes the index's lock the step held (its identity recorded once the
# step took it), takes the step back and the rebase takes it again, so the commit reaches origin
# whole, never half-written. In the finish of a rebase resumed after a resolved conflict (by a
# sync, or the MCP tool git_rebase_continue): the sync or the tool run again carries it through. A file changed since the cut is kept and named, and the
# rebase does not go on over it until it is put aside.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
need_strace "a sync is killed with it in a rebase's step"
make_code_project
cd "$C" || exit 1
mkdir -p "$C/src"
for i in $(seq -w 0 199); do printf 'base %s\n' "$i" >"$C/src/f00$i.txt"; done
git -C "$C" add . && git -C "$C" commit -q -m base && git -C "$C" push -q origin main

# cut_in_step ID [LEAD]: the artifact's branch holds a commit changing the 200 files (after one
# changing README.md with LEAD, so that it is the rebase's second step) and one that conflicts
# with origin's, and a sync is killed when its step of the rebase on disk writes src/f00050.txt
# (the start of the rebase wrote it before, back to the base).
cut_in_step() {
    local w
    w=$(wt "$1")
    "$TARVIC" --project "$P" artifact start-working "$1" >/dev/null
    git -C "$w" push -q -u origin "artifact/$1"
    [[ -n ${2-} ]] && commit_in "$w" README.md "$2"
    for i in $(seq -w 0 199); do printf 'mine %s\n' "$i" >"$w/src/f00$i.txt"; done
    git -C "$w" commit -q -am "mine on 200 files"
    commit_in "$w" shared.txt mine
    other_push "artifact/$1" shared.txt theirs
    {
        strace -f -qq -o /dev/null -P "$w/src/f00050.txt" -e trace=write \
            -e inject=write:signal=KILL:when=2 "$TARVIC" artifact sync "$1" </dev/null >/dev/null
    } 2>/dev/null
}

# whole_on_origin ID SUBJECTS: origin's branch holds every file of the commit, and the commits
# SUBJECTS (newest first, one a line).
whole_on_origin() {
    local i
    for i in 000 050 199; do
        [[ $(git -C "$B" show "artifact/$1:src/f00$i.txt") == "mine $i" ]] || return 1
    done
    [[ $(git -C "$B" log --format=%s "artifact/$1") == "$2" ]]
}

# In the first step, and in the second.
for entry in "DEMO-rst001|" "DEMO-rst002|a lead"; do
    IFS='|' read -r ID lead <<<"$entry"
    w=$(wt "$ID")
    subjects=$'shared.txt: mine\nmine on 200 files\n'${lead:+$'README.md: a lead\n'}$'shared.txt: theirs\nbase\nfirst'
    cut_in_step "$ID" "$lead"
    check "$ID: killed in the step, its mark left" grep -q '^kind step$' "$C/.git/worktrees/$ID/tarvic-checkout"
    check "$ID: ... with the index's lock the step held, its identity recorded" \
        test -e "$C/.git/worktrees/$ID/index.lock" -a \
        -n "$(grep '^took index ' "$C/.git/worktrees/$ID/tarvic-checkout")"
    # What a run cut off while it wrote the step's count back may have left beside it.
    [[ -z $lead ]] || : >"$C/.git/worktrees/$ID/rebase-merge/msgnum.tarvic"
    run_in "$w" artifact commit -m "half"
    expect "$ID: commit refuses the cut-off step" 1 "" "Error: Parse error: $(refusal sync "$ID" "$w")"$'\n'
    run_in "$w" artifact sync
    expect "$ID: sync again takes the step back and pauses on the conflict" 0 \
        "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n' \
        "$(finished sync "$ID" "$w")"$'\n'
    printf 'mine and theirs\n' >"$w/shared.txt"
    run_in "$w" artifact sync
    expect "$ID: the resolved sync reaches origin" 0 "Synced artifact/$ID (no local changes)"$'\n'
    check "$ID: origin holds the commit whole" whole_on_origin "$ID" "$subjects"
    check "$ID: nothing left over" test ! -e "$C/.git/worktrees/$ID/tarvic-checkout" -a -z "$(git -C "$w" status --porcelain)"
done

# continue [COMMAND...]: the MCP tool git_rebase_continue on the worktree $w, through tarvic's MCP
# server run under COMMAND (strace, say); its answer in OUT.
continue_in_w() {
    OUT=$(printf '%s\n' \
        '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
        '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
        '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"git_rebase_continue","arguments":{"repo_path":"'"$w"'"}}}' |
        "$@" "$TARVIC" --project "$P" mcp serve 2>/dev/null)
}

# The finish of a rebase resumed after its conflict was resolved (by a sync, or the MCP tool
# git_rebase_continue), cut off once the branch moved (as HEAD is made to name it again) or while
# the rebase's state goes: the command run again (sync, or the tool) carries the finish through,
# replaying nothing, and a sync publishes. HEAD's lock, written and recorded in the mark as the
# cut left it, is the command's own: the command run again takes it over, naming none.
# id | the file the cut is at | the call | which one | the command cut off | the command run again
while IFS='|' read -r ID file call when cut again; do
    w=$(wt "$ID")
    state=$C/.git/worktrees/$ID
    "$TARVIC" --project "$P" artifact start-working "$ID" >/dev/null
    git -C "$w" push -q -u origin "artifact/$ID"
    commit_in "$w" a.txt a
    commit_in "$w" shared.txt mine
    other_push "artifact/$ID" shared.txt theirs
    run_in "$w" artifact sync
    printf 'mine and theirs\n' >"$w/shared.txt"
    killer=(strace -f -qq -o /dev/null -P "$state/$file" -e trace="$call"
        -e inject="$call:signal=KILL:when=$when")
    if [[ $cut == sync ]]; then
        { "${killer[@]}" "$TARVIC" artifact sync "$ID" </dev/null >/dev/null; } 2>/dev/null
        check "$ID: killed in the finish at $file" grep -qx finish "$state/tarvic-checkout"
    else
        continue_in_w "${killer[@]}" 2>/dev/null
        check "$ID: killed in the finish at $file, once the branch moved" \
            test -d "$state/rebase-merge" -a "$(git -C "$w" rev-parse "artifact/$ID")" = "$(git -C "$w" rev-parse HEAD)" \
            -a -z "$(git -C "$w" symbolic-ref -q HEAD)"
    fi
    # What the sync run again says on standard error: the command cut off left its mark.
    finishing=$(finished sync "$ID" "$w")
    [[ $cut == sync ]] || finishing=$(finished git_rebase_continue "$ID" "$w")
    if [[ $file == *.lock ]]; then
        check "$ID: $file left, recorded as written" \
            test "$(cat "$state/$file")" = "ref: refs/heads/artifact/$ID" -a -n "$(grep '^took HEAD ' "$state/tarvic-checkout")"
    fi
    if [[ $again == sync ]]; then
        run_in "$w" artifact sync
        expect "$ID: sync again carries the finish through" 0 "Synced artifact/$ID (no local changes)"$'\n' \
            "$finishing"$'\n'
    else
        continue_in_w
        check "$ID: git_rebase_continue again carries the finish through" \
            grep -qF '{\"kept\":[],\"message\":\"Rebase completed.\",\"status\":\"ok\"}' <<<"$OUT"
        run_in "$w" artifact sync
        expect "$ID: a sync then publishes" 0 "Synced artifact/$ID (no local changes)"$'\n'
    fi
    check "$ID: origin has the resolution" test "$(git -C "$B" show "artifact/$ID:shared.txt")" = "mine and theirs"
    check "$ID: ... on the commits replayed once" \
        test "$(git -C "$B" log --format=%s "artifact/$ID")" = $'shared.txt: mine\na.txt: a\nshared.txt: theirs\nbase\nfirst'
    check "$ID: no rebase left, no lock" test ! -e "$state/rebase-merge" -a ! -e "$state/HEAD.lock" \
        -a "$(git -C "$w" symbolic-ref HEAD)" = "refs/heads/artifact/$ID"
done <<EOT
DEMO-rst005|HEAD.lock|rename|2|sync|sync
DEMO-rst006|rebase-merge|unlinkat|1|sync|sync
DEMO-rst007|HEAD.lock|rename|2|continue|continue
DEMO-rst008|HEAD.lock|rename|2|continue|sync
EOT

# A file the step had not reached, rewritten after the cut: kept and named; the rebase does not
# go on over it (it is no resolution of a stopped step, and nothing of it may be committed under a
# step's name): the sync refuses until it is put aside, and then goes on.
ID=DEMO-rst004
w=$(wt $ID)
cut_in_step $ID
printf 'my own\n' >"$w/src/f00199.txt"
run_in "$w" artifact sync
expect "the file changed since is kept and named, the rebase not continued over it" 1 "" \
    "$(finished sync "$ID" "$w" src/f00199.txt)"$'\n'"Error: Parse error: Sync failed: Unknown { message: \"Cannot continue the rebase: files were changed since the cut-off sync was finished. Put those changes aside (for instance with \`git stash\`) and run sync again.\" }"$'\n'
check "the rewrite is there" test "$(cat "$w/src/f00199.txt")" = "my own"
check "nothing pushed" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$(git -C "$O" rev-parse "artifact/$ID")"
git -C "$w" stash -q
run_in "$w" artifact sync
expect "put aside, the sync goes on" 0 "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n'
finish
