# The rebase of the cut-off rebase tests: an artifact's branch with two commits above origin's
# copy, the first in conflict with one pushed there meanwhile; a sync that stops on it; the MCP
# tools that carry the rebase on or abort it; the moments a command carrying it on is killed at,
# and what it leaves there. Needs lib.sh, project_lib.sh, git_lib.sh and cut_off_lib.sh; its
# functions work in the code project make_code_project makes.
need_strace "a rebase is killed with it in a step's checkout and in its finish"
command -v python3 >/dev/null || missing python3 "the MCP tools' answers are read with it"

# two_commits ID FILE: work started on ID, its branch published, then two commits above origin's
# copy: L1 changing FILE, L2 adding twenty files under big/. Sets w and state.
two_commits() {
    w=$(wt "$1")
    state=$C/.git/worktrees/$1
    "$TARVIC" --project "$P" artifact start-working "$1" >/dev/null
    git -C "$w" push -q -u origin "artifact/$1"
    commit_in "$w" "$2" mine L1
    mkdir "$w/big"
    for i in $(seq -w 0 19); do printf 'new %s\n' "$i" >"$w/big/n$i.txt"; done
    git -C "$w" add big && git -C "$w" commit -q -m L2
}

# paused ID: two_commits, L1 changing f.txt, which the other clone changed on origin too (Bo); a
# sync stops on L1's conflict, and f.txt is resolved and added.
paused() {
    two_commits "$1" f.txt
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
# step's checkout opening its first file or its eleventh, the step's index, written apart, put in
# place (the resolution's staging writes the index through its own lock), the finish's rename of the
# branch's lock, or of HEAD's lock as HEAD names the branch again (the third HEAD the run writes,
# after those of the two steps' commits).
cut_in() {
    local -a at
    case $2 in
        first) at=("$w/big/n00.txt" openat 1) ;;
        middle) at=("$w/big/n10.txt" openat 1) ;;
        index) at=("$state/tarvic-index" rename 1) ;;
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

# cut_where MOMENT: the cut left what MOMENT leaves: a step under way (writing its index, the
# index's lock held), or a finish whose branch did not move (its lock written, its reflog not
# naming the move) or moved with HEAD not yet naming it (HEAD's lock written); the lock left
# recorded in the mark as the cut left it.
cut_where() {
    local mark=$state/tarvic-checkout lock=""
    case $1 in
        first | middle) grep -q '^step 2 ' "$mark" ;;
        index)
            grep -q '^step 2 ' "$mark" && grep -qx index "$mark" && [[ -e $state/index.lock ]] &&
                lock=index
            ;;
        branch)
            [[ $(git -C "$w" rev-parse "artifact/$ID") == "$tip" &&
                $(cat "$C/.git/refs/heads/artifact/$ID.lock") == $(git -C "$w" rev-parse HEAD) &&
                $(git -C "$w" log -g -1 --format=%gs "artifact/$ID") != "rebase finished: "* ]] &&
                lock=refs/heads/artifact/$ID
            ;;
        head)
            [[ $(git -C "$w" rev-parse "artifact/$ID") == $(git -C "$w" rev-parse HEAD) &&
                -z $(git -C "$w" symbolic-ref -q HEAD) &&
                $(cat "$state/HEAD.lock") == "ref: refs/heads/artifact/$ID" ]] && lock=HEAD
            ;;
    esac || return
    [[ -z $lock ]] || grep -q "^took $lock " "$mark"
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
