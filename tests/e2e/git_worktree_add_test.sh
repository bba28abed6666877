#!/usr/bin/env bash
# start-working in a code root of 10,003 tracked files, cut off (SIGKILL, as a crash or an
# out-of-memory kill ends it) at several moments of its worktree's add: once its entry is locked,
# and three times during the checkout. A second start while the first runs
# is refused at once; commit, sync (with a message or without) and stop-working refuse the unfinished
# worktree, changing nothing; the next start-working gives the worktree back whole: the file the
# checkout was writing written whole (left at its first byte), every file written since (one
# rewritten, one shortened, one emptied, one where the checkout had not been yet) and one made
# executable kept and named, also when that start was cut off in turn, and the next commit
# records those files alone; the index's lock, held through the checkout, keeps plain git from
# committing the half-made worktree, and the start that finishes it takes it over by the identity
# its record holds and lets it go once the worktree is whole; a link or a file put where a folder was not yet written is
# kept and named, nothing written through the link. A branch's lock that a cut-off command left or that a
# running git holds is named and left, and nothing is made. Starts of a new artifact together:
# one makes the worktree whole, the others are refused at once. A blob found damaged midway
# through the checkout ends the start with the object's error and leaves neither folder nor entry.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/damage_lib.sh"
source "$(dirname "$0")/barrier_lib.sh"
command -v timeout >/dev/null || missing timeout "commands that must answer at once run under a time limit"

# Far more than a command takes, even under the sanitizers; a wait that ends here fails.
LIMIT=120
# The start-working running in the background, stopped and killed by the test; the starts racing
# each other; the git holding a branch's lock.
MAKER=
RACERS=()
HOLDER=
trap '[[ -n $MAKER ]] && kill -KILL "$MAKER" 2>/dev/null
    ((${#RACERS[@]})) && kill -KILL "${RACERS[@]}" 2>/dev/null
    [[ -n $HOLDER ]] && kill -KILL "$HOLDER" 2>/dev/null
    rm -rf "$E2E_ROOT"' EXIT

make_project "$P" demo
run --project "$P" artifact search
sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '$P', '$C', 'Demo')"
git init -q --bare -b main "$B"
# Three files at the top, and 10,000 under src/ in folders of 100, written in the order of their
# names, which is the order of the checkout. fast-import grows its heap a little at a time, tens of
# thousands of times for this many files; a larger step spares it those calls.
awk 'BEGIN {
    print "commit refs/heads/main"
    print "committer T <t@example.com> 1700000000 +0000"
    print "data 7"; print "initial"
    for (t = 1; t <= 3; t++) {
        body = "top file " t "\n"
        print "M 100644 inline top" t ".txt"; print "data " length(body); printf "%s\n", body
    }
    for (f = 0; f < 10000; f++) {
        path = sprintf("src/d%03d/f%05d.txt", int(f / 100), f)
        body = "line one of " path "\n"
        print "M 100644 inline " path; print "data " length(body); printf "%s\n", body
    }
}' | MALLOC_TOP_PAD_=$((32 << 20)) git -C "$B" fast-import --quiet
git clone -q "$B" "$C"
cd "$C" || exit 1
TOTAL=10003

# A pipe nobody writes to: a read from it with a time limit is a pause that starts no process.
mkfifo "$E2E_ROOT/never"
exec {NEVER}<>"$E2E_ROOT/never"

# await_path PATH: true once PATH exists while the background start runs, false when the start
# ended first or the limit passed. Looked for every few milliseconds, in which the checkout writes
# a hundred files or so at most.
await_path() {
    local deadline=$((SECONDS + LIMIT))
    until [[ -e $1 ]]; do
        kill -0 "$MAKER" 2>/dev/null || return 1
        ((SECONDS < deadline)) || return 1
        read -r -t 0.002 -u "$NEVER"
    done
    return 0
}

# start_maker ID: start-working of ID in the background (its pid in MAKER).
start_maker() {
    "$TARVIC" --project "$P" artifact start-working "$1" </dev/null >"$E2E_ROOT/maker.out" 2>&1 &
    MAKER=$!
}

# end_maker SIGNAL: ends the stopped background start with SIGNAL (KILL, or CONT to let it go on)
# and waits for it.
end_maker() {
    kill "-$1" "$MAKER"
    wait "$MAKER" 2>/dev/null
    MAKER=
}

# partial_of RECORD: the file the last checkout of an add's record was writing when it was cut
# off: the first it announced and did not report written.
partial_of() {
    awk '/^checkout$/ { n = 0; d = 0 } /^write / { w[++n] = substr($0, 48) } /^done$/ { d++ }
        END { if (d < n) print w[d + 1] }' "$1"
}

# cut_at_first_byte ID: the file ID's cut-off checkout was writing, as a cut right after it was
# opened leaves it (a kill lands a little after the moment awaited); its path in PARTIALS.
cut_at_first_byte() {
    local partial
    partial=$(partial_of "$C/.git/worktrees/$1/tarvic-add")
    check "$1: the add's record names the file it was writing" test -n "$partial"
    [[ -n $partial ]] || return
    : >"$(wt "$1")/$partial"
    PARTIALS+=("$partial")
}

# timed ARGS...: run under the time limit, from the code root.
timed() {
    local out="$E2E_ROOT/out" errf="$E2E_ROOT/err"
    timeout -k 5 "$LIMIT" "$TARVIC" --project "$P" "$@" </dev/null >"$out" 2>"$errf"
    STATUS=$?
    read_all OUT "$out"
    read_all ERR "$errf"
}

# files_in DIR: the files below DIR, its .git file aside.
files_in() { find "$1" -type f ! -path "$1/.git" 2>/dev/null | wc -l; }

# held LOCK [DIR]: the refusal of a git lock that may be a running git command's, in DIR (the code
# root by default).
held() {
    printf 'Error: Parse error: %s exists: a git command is running in %s, or one was cut off. If none is running, remove %s and run the command again.' "$1" "${2:-$C}" "$1"
}

never_finished() {
    printf 'Error: Parse error: The worktree of %s was never finished; run `tarvic --project %s artifact start-working %s` again. Nothing was changed.\n' "$1" "$P" "$1"
}

# What the user writes in an unfinished worktree: a file the checkout wrote early rewritten, one
# shortened to a beginning of its version, one emptied, and one where the checkout had not been;
# and a file the checkout wrote early made executable.
declare -A WRITTEN=(
    [src/d000/f00000.txt]='changed in the unfinished worktree\n'
    [src/d000/f00001.txt]='line one'
    [src/d000/f00002.txt]=''
    [src/d099/f09999.txt]='written where the checkout had not been\n'
)
EXECUTABLE=src/d000/f00003.txt
KEPT='Kept 5 file(s) changed since, as they are: src/d000/f00000.txt, src/d000/f00001.txt, src/d000/f00002.txt, src/d000/f00003.txt, src/d099/f09999.txt'
COMMITTED=$'M\tsrc/d000/f00000.txt\nM\tsrc/d000/f00001.txt\nM\tsrc/d000/f00002.txt\nM\tsrc/d000/f00003.txt\nM\tsrc/d099/f09999.txt'

# Where each start is cut off: once its entry is locked (before or as the folder is made), once
# the checkout has written the first hundred files of src/, and once it has written nine tenths.
declare -A MOMENT=(
    [DEMO-kil001]=entry
    [DEMO-kil002]=src/d001/f00100.txt
    [DEMO-kil003]=src/d090/f09000.txt
)
for id in DEMO-kil001 DEMO-kil002 DEMO-kil003; do
    W=$(wt "$id")
    entry=$C/.git/worktrees/$id
    at=${MOMENT[$id]}
    PARTIALS=()
    [[ $at == entry ]] && mark=$entry/locked || mark=$W/$at
    start_maker "$id"
    if ! await_path "$mark"; then
        printf 'FAIL %s: the start ended before %s appeared: %s\n' "$id" "$at" "$(cat "$E2E_ROOT/maker.out")"
        E2E_FAILED=1
        end_maker KILL 2>/dev/null
        continue
    fi
    kill -STOP "$MAKER"

    if [[ $id == DEMO-kil002 ]]; then
        # The maker still runs (stopped): another start is refused at once, a commit too.
        timed artifact start-working "$id"
        expect "$id: a second start while the first runs" 1 "" "Error: Parse error: start-working of $id is under way in another process; try again when it ends."$'\n'
        timed artifact commit "$id" -m wip
        expect "$id: a commit while the start runs" 1 "" "Error: Parse error: start-working of $id is under way in another process; try again when it ends."$'\n'
    fi
    end_maker KILL
    check "$id: cut off during the add" test -e "$entry/locked"
    check "$id: cut off before the checkout ended" test "$(files_in "$W")" -lt "$TOTAL"

    if [[ $at != entry ]]; then
        cut_at_first_byte "$id"
        for path in "${!WRITTEN[@]}"; do
            mkdir -p "$(dirname "$W/$path")"
            printf "${WRITTEN[$path]}" >"$W/$path"
        done
        chmod +x "$W/$EXECUTABLE"
    fi
    tip=$(git rev-parse "artifact/$id")
    before=$(files_in "$W")
    timed artifact commit "$id" -m wip
    expect "$id: commit refused" 1 "" "$(never_finished "$id")"$'\n'
    timed artifact sync "$id" -m wip
    expect "$id: sync with a message refused" 1 "" "$(never_finished "$id")"$'\n'
    timed artifact sync "$id"
    expect "$id: sync refused" 1 "" "$(never_finished "$id")"$'\n'
    timed artifact stop-working "$id"
    expect "$id: stop-working refused" 1 "" "$(never_finished "$id")"$'\n'
    check "$id: the refusals kept the branch" test "$(git rev-parse "artifact/$id")" = "$tip"
    check "$id: ... and the unfinished worktree" test "$(files_in "$W")" = "$before"

    if [[ $id == DEMO-kil002 ]]; then
        # The start that finishes it is cut off in turn, far into what was left to write.
        start_maker "$id"
        if await_path "$W/src/d050/f05000.txt"; then
            kill -STOP "$MAKER"
            end_maker KILL
            cut_at_first_byte "$id"
        else
            printf 'FAIL %s: the second start ended before it was cut off: %s\n' "$id" "$(cat "$E2E_ROOT/maker.out")"
            E2E_FAILED=1
            end_maker KILL 2>/dev/null
        fi
    fi

    timed artifact start-working "$id"
    if [[ $at == entry ]]; then
        expect "$id: started again" 0 "Started working on $id → branch artifact/$id at $W"$'\n'
    else
        expect "$id: started again, naming the files kept" 0 "Started working on $id → branch artifact/$id at $W"$'\n' "$KEPT"$'\n'
    fi
    check "$id: the worktree is whole" test "$(files_in "$W")" = "$TOTAL"
    check "$id: ... and finished" test ! -e "$entry/locked"
    if [[ $at == entry ]]; then
        check "$id: nothing to commit" test -z "$(git -C "$W" status --porcelain)"
        continue
    fi
    for partial in "${PARTIALS[@]}"; do
        check "$id: $partial, cut at its first byte, is written whole" \
            test "$(cat "$W/$partial")" = "line one of $partial"
    done
    check "$id: the files written since are kept as they are" \
        test "$(cat "$W/src/d000/f00000.txt" "$W/src/d000/f00001.txt" "$W/src/d000/f00002.txt" \
            "$W/src/d099/f09999.txt")" = $'changed in the unfinished worktree\nline onewritten where the checkout had not been'
    check "$id: ... the one made executable too" test -x "$W/$EXECUTABLE"
    timed artifact commit "$id" -m wip
    check "$id: the commit is made" test "$STATUS" = 0
    check "$id: ... of the files written since alone" \
        test "$(git -C "$W" show --format= --name-status HEAD)" = "$COMMITTED"
done

# Cut off in its checkout, the index's lock held since before the first file was written, its
# identity in the add's record: plain git refuses to commit the half-made worktree (a commit would
# record every file not yet written as deleted); the start that commit advises removes the lock
# and finishes.
id=DEMO-kil004
W=$(wt "$id")
entry=$C/.git/worktrees/$id
start_maker "$id"
if await_path "$W/src/d010/f01000.txt"; then
    kill -STOP "$MAKER"
    end_maker KILL
    check "$id: cut off holding the index's lock, its identity recorded" \
        test -e "$entry/index.lock" -a -n "$(grep '^took index ' "$entry/tarvic-add")"
    answer=$(git -C "$W" commit -q -a -m 'user: one line' 2>&1)
    check "$id: git commit -a is refused" \
        test "$?:${answer%%$'\n'*}" = "128:fatal: Unable to create '$entry/index.lock': File exists."
    check "$id: ... and records nothing" test "$(git rev-parse "artifact/$id")" = "$(git rev-parse main)"
    timed artifact commit "$id" -m wip
    expect "$id: commit refused" 1 "" "$(never_finished "$id")"$'\n'
    timed artifact start-working "$id"
    expect "$id: started again" 0 "Started working on $id → branch artifact/$id at $W"$'\n'
    check "$id: the lock is gone" test ! -e "$entry/index.lock"
    check "$id: the worktree is whole, nothing to commit" \
        test "$(files_in "$W")" = "$TOTAL" -a -z "$(git -C "$W" status --porcelain)"
else
    printf 'FAIL %s: the start ended before it was cut off: %s\n' "$id" "$(cat "$E2E_ROOT/maker.out")"
    E2E_FAILED=1
    end_maker KILL 2>/dev/null
fi

# Cut off early in its checkout; the user then put, where the branch has folders the checkout had
# not reached, a link to a folder of theirs outside the worktree (holding a file of the branch's
# name) and a file of notes. The start that finishes it writes nothing through the link nor over
# the file: both are kept and named, everything else is given back whole.
id=DEMO-kil005
W=$(wt "$id")
start_maker "$id"
if await_path "$W/src/d001/f00100.txt"; then
    kill -STOP "$MAKER"
    end_maker KILL
    outside=$E2E_ROOT/outside
    mkdir -p "$outside"
    printf 'precious, mine\n' >"$outside/f01950.txt"
    ln -s "$outside" "$W/src/d019"
    printf 'my notes\n' >"$W/src/d020"
    timed artifact start-working "$id"
    expect "$id: started again, naming the link and the file kept" 0 "Started working on $id → branch artifact/$id at $W"$'\n' \
        "Kept 2 file(s) changed since, as they are: src/d019, src/d020"$'\n'
    check "$id: nothing written through the link" \
        test "$(ls "$outside")" = f01950.txt -a "$(cat "$outside/f01950.txt")" = "precious, mine"
    check "$id: the link and the file kept as they are" \
        test "$(readlink "$W/src/d019")" = "$outside" -a "$(cat "$W/src/d020")" = "my notes"
    check "$id: the rest of the worktree is whole" test "$(files_in "$W")" = $((TOTAL - 200 + 1))
    check "$id: ... and finished" test ! -e "$C/.git/worktrees/$id/locked"
else
    printf 'FAIL %s: the start ended before it was cut off: %s\n' "$id" "$(cat "$E2E_ROOT/maker.out")"
    E2E_FAILED=1
    end_maker KILL 2>/dev/null
fi

# A branch's lock that a stop-working cut off while deleting the branch left, and one a running
# git holds (a reference transaction prepared): the start names it before it makes anything, and
# leaves it.
id=DEMO-lck001
lock=$C/.git/refs/heads/artifact/$id.lock
git branch -q "artifact/$id" main
git rev-parse main >"$lock"
timed artifact start-working "$id"
expect "$id: a branch's lock left behind is named" 1 "" "$(held "$lock")"$'\n'
check "$id: ... left" test -e "$lock"
check "$id: ... and nothing made" test ! -e "$(wt "$id")" -a ! -e "$C/.git/worktrees/$id"

id=DEMO-lck002
lock=$C/.git/refs/heads/artifact/$id.lock
coproc UPDATE { git update-ref --stdin; }
HOLDER=$UPDATE_PID
printf 'start\nupdate refs/heads/artifact/%s %s\nprepare\n' "$id" "$(git rev-parse main)" >&"${UPDATE[1]}"
read -r -t "$LIMIT" -u "${UPDATE[0]}" started_line
read -r -t "$LIMIT" -u "${UPDATE[0]}" prepared_line
check "$id: git holds the branch's lock" test "$started_line $prepared_line" = "start: ok prepare: ok" -a -e "$lock"
timed artifact start-working "$id"
expect "$id: a lock a running git holds is named" 1 "" "$(held "$lock")"$'\n'
check "$id: ... left to it" test -e "$lock"
check "$id: ... and nothing made" test ! -e "$(wt "$id")" -a ! -e "$C/.git/worktrees/$id"
printf 'abort\n' >&"${UPDATE[1]}"
to_git=${UPDATE[1]}
exec {to_git}>&-
wait "$HOLDER"
HOLDER=
check "$id: git let its lock go" test ! -e "$lock"

# Starts of a new artifact released together. Once one has locked the worktree's entry, every
# start still running is stopped; the one holding the entry's lock file is the one making it,
# and it waits, stopped, while the others go on and end: each is refused at once.
id=DEMO-con001
entry=$C/.git/worktrees/$id
RACE=$E2E_ROOT/race
mkdir -p "$RACE"
barrier_start 6
for w in 0 1 2 3 4 5; do
    (
        barrier_wait || exit 99
        exec "$TARVIC" --project "$P" artifact start-working "$id" </dev/null >"$RACE/$w.out" 2>"$RACE/$w.err"
    ) &
    RACERS+=($!)
done
barrier_release || E2E_FAILED=1
winner=
deadline=$((SECONDS + LIMIT))
until [[ -e $entry/locked ]] || ((SECONDS > deadline)); do read -r -t 0.002 -u "$NEVER"; done
kill -STOP "${RACERS[@]}" 2>/dev/null
for w in 0 1 2 3 4 5; do
    for fd in /proc/"${RACERS[$w]}"/fd/*; do
        [[ $(readlink "$fd" 2>/dev/null) == */worktrees/$id/locked ]] && winner=$w
    done
done
check "$id: one start is making the worktree" test -n "$winner"
for w in 0 1 2 3 4 5; do
    [[ $w == "$winner" ]] && continue
    kill -CONT "${RACERS[$w]}" 2>/dev/null
    wait "${RACERS[$w]}"
    STATUS=$?
    read_all OUT "$RACE/$w.out"
    read_all ERR "$RACE/$w.err"
    expect "$id: start $w, beside the one making the worktree, refused at once" 1 "" \
        "Error: Parse error: start-working of $id is under way in another process; try again when it ends."$'\n'
done
if [[ -n $winner ]]; then
    kill -CONT "${RACERS[$winner]}"
    wait "${RACERS[$winner]}"
    STATUS=$?
    read_all OUT "$RACE/$winner.out"
    read_all ERR "$RACE/$winner.err"
    expect "$id: the start making the worktree works" 0 "Started working on $id → branch artifact/$id at $(wt "$id")"$'\n'
fi
RACERS=()
barrier_end
check "$id: the worktree is whole, nothing to commit" \
    test "$(files_in "$(wt "$id")")" = "$TOTAL" -a -z "$(git -C "$(wt "$id")" status --porcelain)"

# A blob damaged midway through the checkout: the start ends with the object's error, and what it
# had written goes with its folder and entry. The branch stays, as after any failed start.
id=DEMO-dmg001
printf 'late\n' >"$C/src/d050/late.txt"
git add src/d050/late.txt && git commit -q -m late && git push -q origin main
blob=$(git rev-parse main:src/d050/late.txt)
damage_object truncated "$C/.git/objects/${blob:0:2}/${blob:2}"
timed artifact start-working "$id"
expect "a damaged blob ends the start" 1 "" "Error: Parse error: Cannot read the repository at $C: object $blob is damaged ($(damage_reason truncated))"$'\n'
check "... leaving no folder" test ! -e "$(wt "$id")"
check "... and no entry" test ! -e "$C/.git/worktrees/$id"
finish
