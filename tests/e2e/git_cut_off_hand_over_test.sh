#!/usr/bin/env bash
# The index's lock of a checkout stands from the first cut to the finished checkout, for
# start-working, stop-working's switch to the base and sync's fast-forward, each killed by strace
# at chosen system calls. The first run is cut off while it writes the files, or once the index is
# written and before HEAD or the branch moved. Every run after it is cut off again inside the
# hand-over: as it looks at the lock it takes over, while it reads or makes what it needs before
# it writes a file, as it puts the index it wrote in place, and as it lets the lock go. After
# every cut plain git refuses to commit and records nothing; the run that is not cut off finishes:
# the files whole, HEAD or the branch moved, and origin keeps its commit. start-working cut at
# each file of its entry it opens leaves git in the folder no moment to read the branch without
# the lock; stop-working and sync cut before they changed anything run afresh when run again.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
need_strace "commands are killed with it while they hand the index's lock over"
make_code_project
FILES=300
mkdir -p "$C/src"
for i in $(seq -w 0 299); do printf 'base 00%s\n' "$i" >"$C/src/f00$i.txt"; done
git -C "$C" add . && git -C "$C" commit -q -m base && git -C "$C" push -q origin main
cd "$C" || exit 1

# cut_at CALLS PATH WHEN ARGS...: runs tarvic ARGS and kills it at its WHEN-th call of CALLS on
# PATH; true when it was killed there (it did not end first).
cut_at() {
    local calls=$1 path=$2 when=$3
    shift 3
    {
        strace -f -qq -o /dev/null -P "$path" -e trace="$calls" \
            -e inject="$calls":signal=KILL:when="$when" "$TARVIC" "$@" </dev/null >/dev/null
    } 2>/dev/null
    (($? == 128 + 9))
}

# rewritten BRANCH FROM TEXT: the other clone makes BRANCH from origin's FROM, rewrites every file
# of src/ there to say "TEXT N", commits that as "TEXT" and pushes it.
rewritten() {
    git -C "$O" fetch -q origin
    git -C "$O" checkout -q -B "$1" "origin/$2"
    for i in $(seq -w 0 299); do printf '%s 00%s\n' "$3" "$i" >"$O/src/f00$i.txt"; done
    git -C "$O" commit -q -a -m "$3"
    git -C "$O" push -q origin "$1"
}

# What each command's rows need (ARRANGE sets them): the checkout it changes (DIR), its git
# directory (GD), the file that stands while its work is unfinished (MARK), what its files say
# once it finished (TEXT), what it then prints (DONE, and FINISHED on standard error), and where
# it reads or makes something between taking the lock over and writing a file (GAP: the calls,
# the path and which of them).
arrange_start-working() {
    DIR=$(wt "$ID") GD=$C/.git/worktrees/$ID MARK=$C/.git/worktrees/$ID/locked TEXT=base
    DONE="Started working on $ID → branch artifact/$ID at $DIR" FINISHED=""
    # The entry's files, written again.
    GAP="write|$GD/gitdir|1"
}
arrange_stop-working() {
    rewritten "artifact/$ID" main "on-$ID"
    git -C "$C" fetch -q origin
    git -C "$C" checkout -q "artifact/$ID"
    DIR=$C GD=$C/.git MARK=$C/.git/tarvic-checkout TEXT=base
    DONE="Stopped working on $ID (removed worktree, deleted branch)"
    FINISHED=$(finished stop-working "$ID" "$DIR")
    # A file read to tell what the cut left.
    GAP="openat|$DIR/src/f00000.txt|1"
}
arrange_sync() {
    "$TARVIC" artifact start-working "$ID" >/dev/null
    git -C "$(wt "$ID")" push -q -u origin "artifact/$ID"
    rewritten "artifact/$ID" "artifact/$ID" "theirs-$ID"
    DIR=$(wt "$ID") GD=$C/.git/worktrees/$ID MARK=$C/.git/worktrees/$ID/tarvic-checkout
    TEXT=theirs-$ID DONE="Synced artifact/$ID (no local changes)"
    FINISHED=$(finished sync "$ID" "$DIR")
    GAP="openat|$DIR/src/f00000.txt|1"
}

# where_it_ends ID COMMAND: HEAD and the branch where the finished command leaves them.
where_it_ends() {
    case $2 in
        start-working) [[ $(git -C "$DIR" rev-parse HEAD) == $(git -C "$C" rev-parse main) ]] ;;
        stop-working)
            [[ $(git -C "$C" symbolic-ref HEAD) == refs/heads/main &&
                -z $(git -C "$C" branch --list "artifact/$1") ]]
            ;;
        sync)
            [[ $(git -C "$DIR" rev-parse HEAD) == $(git -C "$B" rev-parse "artifact/$1") &&
                $(git -C "$B" log -1 --format=%s "artifact/$1") == "theirs-$1" ]]
            ;;
    esac
}

# the row's id | the command | the calls its first run is killed at | their path ({dir}: DIR,
# {gd}: GD, {id}: the id) | which of them
while IFS='|' read -r ID command first_calls first_path first_when; do
    "arrange_$command"
    first_path=${first_path//\{dir\}/$DIR}
    first_path=${first_path//\{gd\}/$GD}
    first_path=${first_path//\{id\}/$ID}
    name="$command, first cut at ${first_path##*/}"
    check "$name: killed" cut_at "$first_calls" "$first_path" "$first_when" artifact "$command" "$ID"
    check "$name: the lock and the mark are left" test -e "$GD/index.lock" -a -e "$MARK"
    git_refused "$name" "$DIR" "$GD"
    # The runs after it, each cut off inside the hand-over: the calls, their path, which of them.
    cuts=("newfstatat|$GD/index.lock|1" "$GAP" "rename,renameat,renameat2|$GD/tarvic-index|1"
        "unlink|$GD/index.lock|1")
    [[ $command != start-working ]] && cuts+=("newfstatat|$GD/index.lock|2")
    for cut in "${cuts[@]}"; do
        IFS='|' read -r calls path when <<<"$cut"
        at="$name, run again and cut at $calls of ${path##*/} ($when)"
        check "$at: killed" cut_at "$calls" "$path" "$when" artifact "$command" "$ID"
        check "$at: the lock and the mark stand" test -e "$GD/index.lock" -a -e "$MARK"
        git_refused "$at" "$DIR" "$GD"
    done
    said=""
    [[ -n $FINISHED ]] && said=$FINISHED$'\n'
    run_in "$DIR" artifact "$command" "$ID"
    expect "$name: run again, it finishes" 0 "$DONE"$'\n' "$said"
    check "$name: every file whole" test "$(files_saying "$DIR" "$TEXT"):$(git -C "$DIR" status --porcelain)" = "$FILES:"
    check "$name: the lock and the mark are gone" test ! -e "$GD/index.lock" -a ! -e "$MARK"
    check "$name: HEAD and the branch where the command leaves them" where_it_ends "$ID" "$command"
done <<EOT
DEMO-ho0001|start-working|openat|{dir}/src/f00120.txt|1
DEMO-ho0002|stop-working|openat|{dir}/src/f00120.txt|1
DEMO-ho0003|stop-working|openat|{gd}/HEAD.lock|1
DEMO-ho0004|sync|openat|{dir}/src/f00120.txt|1
DEMO-ho0005|sync|openat|$C/.git/refs/heads/artifact/{id}.lock|1
EOT

# start-working cut at each moment it opens a file of the worktree's entry (or the entry itself,
# to sync it) or the folder's .git file, from the entry's first file to the index written: git
# in the folder reads the branch only beside the index's lock, so that `git commit -a` there is
# refused (or, before the folder names the entry, finds no change of the code root's) and records
# nothing; the start run again gives the worktree back whole.
read_branch=0
for n in $(seq 1 40); do
    ID=DEMO-am$(printf '%04d' "$n")
    DIR=$(wt "$ID") GD=$C/.git/worktrees/$ID
    paths=(-P "$GD" -P "$DIR/.git")
    for file in locked tarvic-add index.lock gitdir commondir HEAD index tarvic-index tarvic-index.lock; do
        paths+=(-P "$GD/$file")
    done
    {
        strace -f -qq -o /dev/null "${paths[@]}" -e trace=openat \
            -e inject=openat:signal=KILL:when="$n" "$TARVIC" artifact start-working "$ID" \
            </dev/null >/dev/null
    } 2>/dev/null
    status=$?
    name="start-working, cut at its file opening $n of the entry"
    if ((status != 128 + 9)); then
        # No such moment: the start ran to its end.
        check "start-working, opening $n of the entry never came: the start ended well" \
            test "$status:$(files_saying "$DIR" base):$(git -C "$DIR" status --porcelain)" = "0:$FILES:"
        break
    fi
    if [[ $(git -C "$DIR" symbolic-ref -q HEAD 2>/dev/null) == "refs/heads/artifact/$ID" ]]; then
        read_branch=$((read_branch + 1))
        git_refused "$name" "$DIR" "$GD"
    else
        main=$(git -C "$C" rev-parse main)
        git -C "$DIR" commit -q -a -m 'user: one line' >/dev/null 2>&1
        # The branch is made once the start looked for an entry left behind.
        branch=$(git -C "$C" rev-parse -q --verify "artifact/$ID")
        check "$name: git there reads no branch of the worktree and records nothing" \
            test "$(git -C "$C" rev-parse main):${branch:-$main}" = "$main:$main"
    fi
    run artifact start-working "$ID"
    expect "$name: run again, it finishes" 0 "Started working on $ID → branch artifact/$ID at $DIR"$'\n'
    check "$name: every file whole" test "$(files_saying "$DIR" base):$(git -C "$DIR" status --porcelain)" = "$FILES:"
    check "$name: the locks are gone" test ! -e "$GD/index.lock" -a ! -e "$GD/locked"
done
check "start-working: git read the branch at several of the moments, each beside the lock" test "$read_branch" -ge 4

# stop-working and sync cut off once they marked the checkout and before they changed anything:
# at the first opening of the index's lock, or once they took it and recorded it (at their next
# write to the mark, which would begin the checkout's record). Whatever the user does meanwhile
# (git refuses to commit beside the lock that stands), the command run again is a fresh one:
# every check it makes before it changes anything comes first, a refusal changes nothing, and
# the mark and the lock go either way; nothing is said of a checkout finished.
user_commits() { commit_in "$DIR" mine.txt "mine"; }
user_edits() { printf 'mine\n' >"$DIR/src/f00000.txt"; }
git_commits() { git_refused "$name" "$DIR" "$GD"; }
nothing() { :; }
# Where the command run again leaves things: as they were (a refusal), or where it ends, its
# sync's rebase having put the user's commit on origin's.
unchanged() { [[ $(state "$DIR") == "$before" ]]; }
ends() { where_it_ends "$ID" "$command"; }
ends_on_theirs() {
    [[ $(git -C "$DIR" rev-parse HEAD) == $(git -C "$B" rev-parse "artifact/$ID") &&
        $(git -C "$B" log -2 --format=%s "artifact/$ID") == "mine.txt: mine"$'\n'"theirs-$ID" ]]
}
# the row's id | the command | the calls its first run is killed at | their path ({gd}: GD,
# {mark}: MARK) | which of them | what the user does after the cut | the status of the command run
# again | its output | its error ({id}: the id) | where it leaves things
while IFS='|' read -r ID command calls path when meddling status out error leaves; do
    "arrange_$command"
    path=${path//\{gd\}/$GD}
    path=${path//\{mark\}/$MARK}
    name="$command, cut before any change at ${path##*/} ($calls $when), then $meddling"
    check "$name: killed" cut_at "$calls" "$path" "$when" artifact "$command" "$ID"
    check "$name: the mark is left, recording no change" \
        test -e "$MARK" -a -z "$(grep -x checkout "$MARK")"
    $meddling
    before=$(state "$DIR")
    run_in "$DIR" artifact "$command" "$ID"
    out=${out//\{id\}/$ID} error=${error//\{id\}/$ID}
    expect "$name: run again, a fresh run" "$status" "${out:+$out$'\n'}" "${error:+$error$'\n'}"
    check "$name: the mark and the lock are gone" test ! -e "$GD/index.lock" -a ! -e "$MARK"
    check "$name: it leaves things $leaves" "$leaves"
    git -C "$C" checkout -q -f main
done <<EOT
DEMO-nc0001|stop-working|openat|{gd}/index.lock|1|user_commits|1||Error: Parse error: Branch artifact/{id} has 1 commit(s) that are not on main or origin. Push or merge them first, then stop working.|unchanged
DEMO-nc0002|stop-working|openat|{gd}/index.lock|1|user_edits|1||Error: Parse error: Cannot delete branch with uncommitted changes. Commit or stash your changes first.|unchanged
DEMO-nc0003|stop-working|openat|{gd}/index.lock|1|nothing|0|Stopped working on {id} (removed worktree, deleted branch)||ends
DEMO-nc0004|stop-working|write|{mark}|3|git_commits|0|Stopped working on {id} (removed worktree, deleted branch)||ends
DEMO-nc0005|sync|openat|{gd}/index.lock|1|user_edits|1||Error: Parse error: Sync failed: Unknown { message: "Cannot pull: you have uncommitted changes. Please commit them first." }|unchanged
DEMO-nc0006|sync|openat|{gd}/index.lock|1|user_commits|0|Synced artifact/{id} (no local changes)||ends_on_theirs
DEMO-nc0007|sync|write|{mark}|3|git_commits|0|Synced artifact/{id} (no local changes)||ends
EOT
finish
