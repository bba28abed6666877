#!/usr/bin/env bash
# Git commands cut off (SIGKILL, SIGTERM, SIGINT) while they change a checkout of ten thousand
# files: stop-working while it deletes the worktree, stop-working while it switches the main
# checkout to the base, sync while it fast-forwards (line ends written CRLF) and while it starts a
# rebase. No later command takes the half-changed files for the user's work: the next
# start-working gives a whole worktree, the commands that would commit, sync, discard, stop or
# start working refuse, naming the command to run again, and that command finishes the checkout:
# the file it was writing is written whole, files shortened, emptied or rewritten since are kept
# and named (also one git is told not to look at), and a sync asked to commit then commits
# nothing. Plain git refuses to commit the half-changed files: the checkout's index lock stays.
# While the first command still runs, a second one of the artifact is refused as under
# way. A git lock a kill under the mark left is removed by the command run again when the mark
# proves it the command's own (taken by a call of its own, its identity recorded, the file still
# that one); any other (one the command was killed inside the call that takes it, one a running
# git holds, made after the user removed the stale one) is named and left, nothing changed, and
# the command run again once it is gone finishes.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
# Git gives memory back to the system after every object it writes and takes it again for the
# next; where taking it is slow (a loaded virtual machine), writing the fixtures' ten thousand
# objects took minutes. The fixtures' git keeps what it took; the commands under test run as
# they are.
git() {
    GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864 command git "$@"
}
make_code_project
FILES=10000
LAST=$(printf '%05d' $((FILES - 1)))

# many_files REF FROM TEXT: a commit on origin's REF, after FROM, whose src/ holds FILES files,
# file N saying "TEXT N".
many_files() {
    {
        printf 'commit %s\ncommitter T <t@example.com> 1700000000 +0000\ndata 5\nmany\n' "$1"
        printf 'from %s\n' "$(git -C "$B" rev-parse "$2")"
        awk -v text="$3" -v files="$FILES" 'BEGIN {
            for (i = 0; i < files; i++) {
                line = sprintf("%s %05d\n", text, i)
                printf "M 100644 inline src/f%05d.txt\ndata %d\n%s", i, length(line), line
            }
        }'
    } | git -C "$B" fast-import --quiet --force
}

# says FILE TEXT: whether the file's one line is TEXT (read without starting a process, as the
# waits below read files thousands of times).
says() {
    local line=""
    { IFS= read -r line <"$1"; } 2>/dev/null
    [[ $line == "$2" ]]
}

# stop_at UNDER_WAY DONE ARGS...: runs tarvic ARGS in the background (its pid in CUT_PID, its
# output in cut.out and cut.err) and, once the command UNDER_WAY succeeds (polled for at most
# 300 s), stops it and checks that DONE does not succeed yet (the work is under way, not over).
# Fails, the command ended, when the moment was missed: the command ended first, or DONE already
# holds.
stop_at() {
    local under_way=$1 done=$2 deadline=$((SECONDS + 300))
    shift 2
    # A shell's background job ignores SIGINT; the command gets the default back.
    env --default-signal=INT,TERM "$TARVIC" "$@" </dev/null >"$E2E_ROOT/cut.out" 2>"$E2E_ROOT/cut.err" &
    CUT_PID=$!
    until $under_way; do
        if ! kill -0 "$CUT_PID" 2>/dev/null || ((SECONDS > deadline)); then
            kill -KILL "$CUT_PID" 2>/dev/null
            { wait "$CUT_PID"; } 2>/dev/null
            printf '  (missed: %s ended first: %s)\n' "$*" "$(cat "$E2E_ROOT/cut.out" "$E2E_ROOT/cut.err")"
            return 1
        fi
    done
    kill -STOP "$CUT_PID" 2>/dev/null
    if $done; then
        kill -KILL "$CUT_PID" 2>/dev/null
        { wait "$CUT_PID"; } 2>/dev/null
        printf '  (missed: %s was over before it was stopped)\n' "$*"
        return 1
    fi
}

# cut_off SIGNAL UNDER_WAY DONE ARGS...: stop_at, then ends the command with SIGNAL.
cut_off() {
    local signal=$1 status
    shift
    stop_at "$@" || return 1
    shift 2
    kill "-$signal" "$CUT_PID"
    kill -CONT "$CUT_PID"
    { wait "$CUT_PID"; } 2>/dev/null
    status=$?
    check "$signal ends $*" test "$status" = "$((128 + $(kill -l "$signal")))"
}

# attempt NAME ARRANGE COMMAND...: ARRANGE, then COMMAND (cut_off or stop_at and its arguments), at
# most three times while the moment is missed (a loaded machine may run the command past it
# between two looks).
attempt() {
    local name=$1 arrange=$2 try
    shift 2
    for try in 1 2 3; do
        $arrange "$try"
        "$@" && return 0
    done
    printf 'FAIL %s: cut off at no moment of three\n' "$name"
    E2E_FAILED=1
    return 1
}

# files_saying DIR TEXT: how many files of DIR/src say "TEXT N".
files_saying() { grep -rl "^$2 " "$1/src" 2>/dev/null | wc -l; }

# whole DIR TEXT: every file of DIR/src is there and says "TEXT N", and git sees no change.
whole() {
    local files=("$1"/src/*)
    [[ ${#files[@]} == "$FILES" && $(files_saying "$1" "$2") == "$FILES" &&
        -z $(git -C "$1" status --porcelain) ]]
}

# refusal COMMAND ID PATH: the refusal of a checkout that COMMAND of ID left half-way in PATH.
refusal() {
    printf 'A tarvic command was cut off while it changed the files of %s; run `tarvic artifact %s %s` again to finish it. Nothing was changed.' \
        "$3" "$1" "$2"
}

# finished COMMAND ID PATH [KEPT...]: what the command run again says on standard error.
finished() {
    printf 'Finished the checkout of %s that a cut-off `tarvic artifact %s %s` left half-way.\n' \
        "$3" "$1" "$2"
    shift 3
    (($#)) || return 0
    local list
    list=$(printf '%s, ' "$@")
    printf 'Kept %s file(s) changed since, as they are: %s\n' "$#" "${list%, }"
}

# meddle MARK DIR TEXT [EOL]: what may happen after a cut. The file the checkout was writing, the
# first its record in MARK names and does not report written (its path in PARTIAL), holds only a
# start of what it was writing, "TEXT N" and the line end EOL but its last byte; then someone
# shortens a file to its first 4 bytes, empties one and rewrites one (their paths in KEPT, and
# what `git status` then says of them in KEPT_STATUS).
meddle() {
    local file
    PARTIAL=$(awk '/^checkout$/ { n = 0; d = 0 } /^write / { f[++n] = $3 } /^done$/ { d++ }
        END { print f[d + 1] }' "$1")
    local number=${PARTIAL#src/f} eol=${4-$'\n'}
    printf '%s %s%s' "$3" "${number%.txt}" "${eol%?}" >"$2/$PARTIAL"
    KEPT=()
    for file in src/f00001.txt src/f00002.txt src/f00003.txt src/f00004.txt; do
        [[ $file != "$PARTIAL" ]] && KEPT+=("$file")
    done
    KEPT=("${KEPT[@]:0:3}")
    truncate -s 4 "$2/${KEPT[0]}"
    : >"$2/${KEPT[1]}"
    printf 'mine\n' >"$2/${KEPT[2]}"
    KEPT_STATUS=$(printf ' M %s\n' "${KEPT[@]}")
}

# held LOCK DIR: the refusal of a git lock that may be a running git command's, in DIR.
held() {
    printf '%s exists: a git command is running in %s, or one was cut off. If none is running, remove %s and run the command again.' \
        "$1" "$2" "$1"
}

# git_refused NAME DIR GIT_DIR: a plain `git commit -a` in DIR is refused on the index's lock in
# GIT_DIR, as after a cut-off `git checkout`, and records nothing.
git_refused() {
    local head answer status
    head=$(git -C "$2" rev-parse HEAD)
    answer=$(git -C "$2" commit -q -a -m 'user: one line' 2>&1)
    status=$?
    check "$1: git commit -a is refused" \
        test "$status:${answer%%$'\n'*}" = "128:fatal: Unable to create '$3/index.lock': File exists."
    check "$1: ... and records nothing" test "$(git -C "$2" rev-parse HEAD)" = "$head"
}

# under_way COMMAND ID: the refusal while another command of the artifact runs.
under_way() { printf '%s of %s is under way in another process; try again when it ends.' "$1" "$2"; }

# state DIR: what a refusal must leave as it was: files, index, HEAD and refs.
state() {
    snapshot "$1"
    git -C "$1" ls-files -s | sha1sum
    git -C "$1" rev-parse HEAD
}

# fetch_objects: origin's new objects fetched into the code root by git, which keeps them packed;
# the command under test then fetches nothing new and reads them from the pack.
fetch_objects() { git -C "$C" fetch -q origin; }

# The base has the ten thousand files; the code root follows it.
many_files refs/heads/main main base
git -C "$C" pull -q --ff-only
cd "$C" || exit 1

# --- stop-working cut off while it deletes the worktree -----------------------------------------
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

# --- stop-working cut off while it switches the main checkout to the base -----------------------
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

# --- sync cut off while it fast-forwards, line ends written CRLF -----------------------------------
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

# --- sync cut off while it starts a rebase --------------------------------------------------------
ID=DEMO-rb0001
w=$(wt "$ID")
run artifact start-working "$ID"
git -C "$w" push -q -u origin "artifact/$ID"
commit_in "$w" shared.txt mine
mark="$C/.git/worktrees/$ID/tarvic-checkout"
rebasing() { [[ -e $mark ]] && says "$w/src/f00000.txt" "$theirs 00000"; }
rebased() { says "$w/src/f$LAST.txt" "$theirs $LAST"; }
# Origin moves on by a commit that changes every file and one that conflicts with the local one.
origin_diverges() {
    # A sync that ran past the moment left its rebase paused on the conflict.
    [[ -d $C/.git/worktrees/$ID/rebase-merge ]] && git -C "$w" rebase --abort
    theirs=rebased$1
    many_files "refs/heads/artifact/$ID" "artifact/$ID" "$theirs"
    other_push "artifact/$ID" shared.txt "theirs$1"
    fetch_objects
}
if attempt rebase origin_diverges cut_off INT rebasing rebased artifact sync "$ID"; then
    tip=$(git -C "$w" rev-parse HEAD)
    run_in "$w" artifact commit -m wip
    expect "rebase: commit refused" 1 "" "Error: Parse error: $(refusal sync "$ID" "$w")"$'\n'
    run_in "$w" artifact sync
    expect "rebase: sync again starts it over and stops on the conflict" 0 \
        "Conflicts detected while syncing artifact/$ID. Resolve them and rerun."$'\n' \
        "$(finished sync "$ID" "$w")"$'\n'
    check "rebase: every file is origin's" test "$(files_saying "$w" "$theirs")" = "$FILES"
    check "rebase: paused on the conflicting commit" \
        test "$(git -C "$w" status --porcelain --untracked-files=no)" = "UU shared.txt"
    check "rebase: the branch is where it was" test "$(git -C "$C" rev-parse "artifact/$ID")" = "$tip"
fi

# --- git's locks: left by a kill under the mark, or held by a running git ------------------------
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

# killed_at LOCK CALLS ARGS...: runs tarvic ARGS and kills it at its first call of CALLS on LOCK:
# at the rename that puts a lock written whole into place, as a kill while git holds it leaves
# it; at its write, before it wrote anything; at its creation, before the lock is there.
killed_at() {
    local lock=$1 calls=$2
    shift 2
    {
        strace -f -qq -o /dev/null -P "$lock" -e trace="$calls" \
            -e inject="$calls":signal=KILL:when=1 "$TARVIC" "$@" </dev/null >/dev/null
    } 2>/dev/null
}
RENAME=rename,renameat,renameat2,link,linkat
# await_lock LOCK PID: true once LOCK exists while PID runs.
await_lock() { until [[ -e $1 ]] || ! kill -0 "$2" 2>/dev/null; do :; done; [[ -e $1 ]]; }
if ! command -v strace >/dev/null; then
    missing_part strace "a command is killed with it while it holds a git lock"
elif ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "a command is killed with it while it holds a git lock"
else
    # Locks taken by a call of the command's own and held, killed before they went: the branch's,
    # killed before the move wrote to it, and the index's, held through the checkout and killed
    # while the index was written beside it (tarvic-index). The mark holds their identity: plain git
    # refuses to commit beside the index's lock, and the sync run again removes it and finishes.
    # the lock | the mark's name for it | the calls killed | their path
    while IFS='|' read -r lock file calls path; do
        name="own ${lock##*/}"
        other_push "artifact/$ID" shared.txt "theirs at $name"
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
    done <<EOT
$C/.git/refs/heads/artifact/$ID.lock|refs/heads/artifact/$ID|write|$C/.git/refs/heads/artifact/$ID.lock
$own/index.lock|index|$RENAME|$own/tarvic-index
EOT

    # A lock taken and let go within one call of libgit2 (HEAD's), killed as it is renamed into
    # place: only announced in the mark, it may be a running git's. The command run again names
    # the lock and changes nothing; the user removes it as advised, and the command run again
    # finishes.
    git -C "$C" checkout -q "artifact/$S"
    # lock | the command | the checkout it works in | its git directory | the output it ends with
    while IFS='|' read -r lock command dir git_dir done; do
        name=${lock##*/}
        target=$([[ $command == sync ]] && echo "$ID" || echo "$S")
        killed_at "$lock" "$RENAME" artifact "$command" "$target"
        check "$name: left by a kill under the mark" test -e "$lock" -a -e "$git_dir/tarvic-checkout"
        before=$(state "$dir")
        run_in "$dir" artifact "$command" "$target"
        expect "$name: $command again names it" 1 "" "Error: Parse error: $(held "$lock" "$dir")"$'\n'
        check "$name: ... changes nothing" test "$(state "$dir")" = "$before"
        check "$name: ... and leaves it" test -e "$lock"
        rm "$lock"
        run_in "$dir" artifact "$command" "$target"
        expect "$name: removed, $command again finishes" 0 "$done"$'\n' "$(finished "$command" "$target" "$dir")"$'\n'
        check "$name: nothing changed since" test -z "$(git -C "$dir" status --porcelain)"
    done <<EOT
$C/.git/HEAD.lock|stop-working|$C|$C/.git|Stopped working on $S (removed worktree, deleted branch)
EOT
    check "HEAD.lock: on the base" test "$(git -C "$C" symbolic-ref HEAD)" = "refs/heads/main"

    # Killed as it was to make the index's lock: the mark announces a lock that is not there. The
    # user runs a git commit whose editor waits: the lock it holds is a running git's, named and
    # left, nothing changed; once git ended, the sync run again finishes.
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
    expect "announced: once git ended, sync again finishes" 0 "Synced artifact/$ID (no local changes)"$'\n' \
        "$(finished sync "$ID" "$w")"$'\n'
    check "announced: at origin's tip, nothing changed" \
        test "$(git -C "$w" rev-parse HEAD):$(git -C "$w" status --porcelain)" = \
        "$(git -C "$B" rev-parse "artifact/$ID"):"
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

# --- sync cut off between a removal and the write of the same path --------------------------------
# Each commit of origin's branch below changes a.txt and b.txt and flips their executable bit,
# turns the link `one` into a file and the file `two` into a link (or back), points the link
# `moved` elsewhere, and changes c.txt in place: libgit2 removes every one of them but c.txt
# before it writes any. A sync killed between a removal and the write of the same path (a file
# whose mode changes, a link becoming a file, a file becoming a link): the sync run again writes
# each of them, names none, and a sync with a message then pushes no change of a file.
# The attributes that arrive in a checkout (`*.txt text eol=crlf` in w/, with a line added to every
# w/src file and new files in w/gen) make no file the checkout had not reached someone's.
# killed_in CALLS PATH ARGS...: runs tarvic ARGS and kills it at its first system call of CALLS on
# PATH.
killed_in() {
    local calls=$1 path=$2
    shift 2
    {
        strace -f -qq -o /dev/null -P "$path" -e trace="$calls" -e inject="$calls":signal=KILL \
            "$TARVIC" "$@" </dev/null >/dev/null
    } 2>/dev/null
}
ID=DEMO-mo0001
w=$(wt "$ID")
own="$C/.git/worktrees/$ID"
# flip N: the commit of round N in the other clone, pushed: in odd rounds a.txt and b.txt are
# executable, `one` a file and `two` a link; in even rounds the other way round.
flip() {
    local n=$1 o=$O link file mode=-x
    if (($1 % 2)); then link=two file=one mode=+x; else link=one file=two; fi
    git -C "$o" fetch -q origin
    git -C "$o" checkout -q -B "artifact/$ID" "origin/artifact/$ID"
    printf 'a, round %s\n' "$n" >"$o/a.txt"
    printf 'b, round %s\n' "$n" >"$o/b.txt"
    printf 'c, round %s\n' "$n" >"$o/c.txt"
    chmod "$mode" "$o/a.txt" "$o/b.txt"
    rm -f "$o/one" "$o/two" "$o/moved"
    printf '%s, a file in round %s\n' "$file" "$n" >"$o/$file"
    ln -s README.md "$o/$link"
    ln -s "c.txt.$n" "$o/moved"
    git -C "$o" add -A
    git -C "$o" commit -q -m "round $n"
    git -C "$o" push -q origin "artifact/$ID"
}
# retyped N: the worktree holds round N whole, as origin's branch does, and git sees no change.
retyped() {
    local file=two link=one
    (($1 % 2)) && file=one link=two
    [[ $(git -C "$w" rev-parse HEAD) == $(git -C "$B" rev-parse "artifact/$ID") &&
        -z $(git -C "$w" status --porcelain) && $(<"$w/b.txt") == "b, round $1" &&
        -f $w/$file && ! -L $w/$file && $(readlink "$w/$link") == README.md &&
        $(readlink "$w/moved") == "c.txt.$1" ]] || return 1
    if (($1 % 2)); then [[ -x $w/a.txt && -x $w/b.txt ]]; else [[ ! -x $w/a.txt && ! -x $w/b.txt ]]; fi
}
if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "a sync is killed with it between a removal and a write"
else
    run artifact start-working "$ID"
    git -C "$w" push -q -u origin "artifact/$ID"
    flip 0
    run_in "$w" artifact sync
    check "removals: round 0 synced" retyped 0
    # Round, the call killed and its path: a.txt's first write (a.txt made executable, removed
    # and opened again; b.txt removed too, not yet opened), the link `one` made where a file was,
    # the file `one` written where a link was.
    for cut in "1:write:a.txt" "2:symlink,symlinkat:one" "3:write:one"; do
        IFS=: read -r round calls path <<<"$cut"
        flip "$round"
        killed_in "$calls" "$w/$path" artifact sync "$ID"
        check "removals, round $round: killed at $path, its mark left" test -e "$own/tarvic-checkout"
        # Recording the half-way state would record the removed entries as deleted, which the
        # rebase of the sync run again would meet as conflicts nobody made.
        git_refused "removals, round $round" "$w" "$own"
        run_in "$w" artifact sync
        expect "removals, round $round: sync again finishes, keeping nothing" 0 \
            "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
        check "removals, round $round: every entry is origin's" retyped "$round"
        tip=$(git -C "$B" rev-parse "artifact/$ID")
        run_in "$w" artifact sync -m "my work"
        check "removals, round $round: a sync with a message pushes no change of a file" \
            test "$STATUS:$(git -C "$B" diff --name-only "$tip" "artifact/$ID")" = "0:"
    done

    # Killed at a.txt's first write, before c.txt was reached; then c.txt is changed. Where a
    # setting made before tells git not to look at it (skip-worktree, assume-unchanged: git and
    # libgit2 then take its entry for unchanged whatever it holds), the sync run again keeps and
    # names it, the setting kept, as the same sync not cut off refuses to write over it (the
    # index's lock the cut left keeps git from changing settings meanwhile). Asked to commit, the
    # run that finished the checkout commits and pushes nothing, and says why (the command it
    # advises carries --project when the refused one had it); the next run commits as asked.
    # the round | how c.txt is changed | the command run again (from the worktree) | its status
    while IFS='|' read -r round change again status; do
        flip "$round"
        [[ $change != append ]] && git -C "$w" update-index "--$change" c.txt
        killed_in write "$w/a.txt" artifact sync "$ID"
        check "round $round: killed before c.txt" \
            test -e "$own/tarvic-checkout" -a "$(cat "$w/c.txt")" = "$(git -C "$w" show HEAD:c.txt)"
        printf 'mine\n' >>"$w/c.txt"
        read -a words <<<"$again"
        tip=$(git -C "$B" rev-parse "artifact/$ID")
        run_in "$w" "${words[@]}"
        if ((status == 0)); then
            expect "round $round, $change: sync again keeps c.txt" 0 \
                "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w" c.txt)"$'\n'
            check "round $round, $change: ... and its setting" \
                test "$(git -C "$w" ls-files -v c.txt)" = "$([[ $change == skip-worktree ]] && echo S || echo h) c.txt"
            git -C "$w" update-index "--no-$change" c.txt
        else
            program=tarvic
            [[ ${words[0]} == --project ]] && program="tarvic --project $P"
            expect "round $round: ${words[*]} commits nothing" 1 "" \
                "$(finished sync "$ID" "$w" c.txt)"$'\n'"Error: Parse error: Nothing was committed: the files above hold neither the version before nor the one after the cut-off sync; look at them, then run \`$program artifact sync -m 'my work' $ID\` again."$'\n'
            check "round $round: ... pushes nothing" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$tip"
            check "round $round: ... and stands at origin's tip" test "$(git -C "$w" rev-parse HEAD)" = "$tip"
            run_in "$w" "${words[@]}"
            check "round $round: the next run commits" test "$STATUS" = 0
            check "round $round: ... of c.txt as it is" \
                test "$(git -C "$B" diff --name-only "$tip" "artifact/$ID"):$(git -C "$B" show "artifact/$ID:c.txt")" = \
                "c.txt:$(cat "$w/c.txt")"
        fi
        check "round $round: c.txt is the user's" test "$(tail -n1 "$w/c.txt")" = mine
        git -C "$w" checkout -q -- c.txt
    done <<EOT
6|skip-worktree|artifact sync|0
7|assume-unchanged|artifact sync|0
8|append|artifact sync -m my\ work|1
9|append|--project $P artifact sync $ID -m my\ work|1
EOT

    # Line ends the configuration no longer asks for: round 4 written with CRLF ends under
    # core.autocrlf=true, unset since; git, trusting the index's stat data, sees no change. A sync
    # killed at b.txt's write had not reached c.txt: the sync run again writes it too.
    git -C "$C" config core.autocrlf true
    flip 4
    run_in "$w" artifact sync
    touch -d '1 hour ago' "$w/a.txt" "$w/b.txt" "$w/c.txt" "$w/two"
    git -C "$w" update-index -q --refresh
    git -C "$C" config --unset core.autocrlf
    check "line ends: CRLF files git sees unchanged once core.autocrlf is unset" \
        test "$(git -C "$w" status --porcelain):$(cat "$w/c.txt")" = $':c, round 4\r'
    flip 5
    killed_in write "$w/b.txt" artifact sync "$ID"
    check "line ends: killed at b.txt, c.txt not reached" \
        test -e "$own/tarvic-checkout" -a "$(cat "$w/c.txt")" = $'c, round 4\r'
    run_in "$w" artifact sync
    expect "line ends: sync again finishes, keeping nothing" 0 \
        "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
    check "line ends: every entry is origin's" retyped 5
    check "line ends: c.txt is round 5's" test "$(cat "$w/c.txt")" = "c, round 5"

    # Attributes arriving: the branch first holds w/src's forty files, then the commit that adds
    # the attributes, a line to each of them and thirty files in w/gen, written before w/src; the
    # sync is killed once w/gen holds fifteen.
    git -C "$O" fetch -q origin
    git -C "$O" checkout -q -B "artifact/$ID" "origin/artifact/$ID"
    mkdir -p "$O/w/src" "$O/w/gen"
    for i in $(seq -w 0 39); do printf 'source %s\n' "$i" >"$O/w/src/s$i.txt"; done
    git -C "$O" add -A && git -C "$O" commit -q -m "sources"
    git -C "$O" push -q origin "artifact/$ID"
    before=$(git -C "$O" rev-parse HEAD)
    run_in "$w" artifact sync
    check "attributes: the sources synced" test "$(git -C "$w" rev-parse HEAD)" = "$before"
    printf '*.txt text eol=crlf\n' >"$O/w/.gitattributes"
    for i in $(seq -w 0 39); do printf 'more\n' >>"$O/w/src/s$i.txt"; done
    for i in $(seq -w 0 29); do printf 'generated %s\n' "$i" >"$O/w/gen/g$i.txt"; done
    git -C "$O" add -A && git -C "$O" commit -q -m "attributes"
    git -C "$O" push -q origin "artifact/$ID"
    killed_in write "$w/w/gen/g15.txt" artifact sync "$ID"
    check "attributes: killed with fifteen files in w/gen" \
        test -e "$own/tarvic-checkout" -a "$(git -C "$B" show "$before:w/src/s00.txt")" = "$(cat "$w/w/src/s00.txt")"
    run_in "$w" artifact sync
    expect "attributes: sync again finishes, keeping nothing" 0 \
        "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
    check "attributes: every file is origin's, written with CRLF ends" \
        test "$(git -C "$w" status --porcelain):$(cat "$w/w/src/s39.txt")" = $':source 39\r\nmore\r'
    printf 'my small fix\r\n' >>"$w/w/src/s07.txt"
    run_in "$w" artifact commit -m "my small fix"
    check "attributes: the next commit holds the small fix alone" \
        test "$(git -C "$w" show --format= --name-only HEAD)" = w/src/s07.txt
fi
finish
