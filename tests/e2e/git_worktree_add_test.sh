#!/usr/bin/env bash
# start-working in a code root of 10,003 tracked files, cut off (SIGKILL, as a crash or an
# out-of-memory kill ends it) at several moments of its worktree's checkout: a second start while
# the first runs is refused at once; commit, sync with a message and stop-working refuse the
# unfinished worktree, changing nothing; the next start-working gives the worktree back whole,
# keeping a file changed in the unfinished one, and the next commit records that file alone. A
# blob found damaged midway through the checkout ends the start with the object's error and
# leaves neither folder nor entry.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/damage_lib.sh"
command -v timeout >/dev/null || missing timeout "commands that must answer at once run under a time limit"

# Far more than a command takes, even under the sanitizers; a wait that ends here fails.
LIMIT=120
# The start-working running in the background, stopped and killed by the test.
MAKER=
trap '[[ -n $MAKER ]] && kill -KILL "$MAKER" 2>/dev/null; rm -rf "$E2E_ROOT"' EXIT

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
# ended first or the limit passed. Looked for every few milliseconds, in which the checkout
# writes a hundred files or so at most.
await_path() {
    local deadline=$((SECONDS + LIMIT))
    until [[ -e $1 ]]; do
        kill -0 "$MAKER" 2>/dev/null || return 1
        ((SECONDS < deadline)) || return 1
        read -r -t 0.002 -u "$NEVER"
    done
    return 0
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

never_finished() {
    printf 'Error: Parse error: The worktree of %s was never finished; run `tarvic --project %s artifact start-working %s` again. Nothing was changed.\n' "$1" "$P" "$1"
}

CHANGED=src/d000/f00000.txt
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
    [[ $at == entry ]] && mark=$entry/locked || mark=$W/$at
    "$TARVIC" --project "$P" artifact start-working "$id" </dev/null >"$E2E_ROOT/maker.out" 2>&1 &
    MAKER=$!
    if ! await_path "$mark"; then
        printf 'FAIL %s: the start ended before %s appeared: %s\n' "$id" "$at" "$(cat "$E2E_ROOT/maker.out")"
        E2E_FAILED=1
        kill -KILL "$MAKER" 2>/dev/null
        wait "$MAKER" 2>/dev/null
        MAKER=
        continue
    fi
    kill -STOP "$MAKER"

    if [[ $id == DEMO-kil002 ]]; then
        # The maker still runs (stopped): another start is refused at once, a commit too.
        timed artifact start-working "$id"
        expect "$id: a second start while the first runs" 1 "" "Error: Parse error: start-working of $id is under way in another process; try again when it ends."$'\n'
        timed artifact commit "$id" -m wip
        expect "$id: a commit while the start runs" 1 "" "$(never_finished "$id")"$'\n'
    fi
    kill -KILL "$MAKER"
    wait "$MAKER" 2>/dev/null
    MAKER=
    check "$id: cut off during the add" test -e "$entry/locked"
    check "$id: cut off before the checkout ended" test "$(files_in "$W")" -lt "$TOTAL"

    [[ -e $W/$CHANGED ]] && printf 'changed in the unfinished worktree\n' >"$W/$CHANGED"
    tip=$(git rev-parse "artifact/$id")
    before=$(files_in "$W")
    timed artifact commit "$id" -m wip
    expect "$id: commit refused" 1 "" "$(never_finished "$id")"$'\n'
    timed artifact sync "$id" -m wip
    expect "$id: sync with a message refused" 1 "" "$(never_finished "$id")"$'\n'
    timed artifact stop-working "$id"
    expect "$id: stop-working refused" 1 "" "$(never_finished "$id")"$'\n'
    check "$id: the refusals kept the branch" test "$(git rev-parse "artifact/$id")" = "$tip"
    check "$id: ... and the unfinished worktree" test "$(files_in "$W")" = "$before"

    timed artifact start-working "$id"
    expect "$id: started again" 0 "Started working on $id → branch artifact/$id at $W"$'\n'
    check "$id: the worktree is whole" test "$(files_in "$W")" = "$TOTAL"
    check "$id: ... and finished" test ! -e "$entry/locked"
    if [[ $at == entry ]]; then
        check "$id: nothing to commit" test -z "$(git -C "$W" status --porcelain)"
        continue
    fi
    check "$id: the changed file kept" \
        test "$(cat "$W/$CHANGED")" = "changed in the unfinished worktree"
    check "$id: ... and the only change" \
        test "$(git -C "$W" status --porcelain)" = " M $CHANGED"
    timed artifact commit "$id" -m wip
    check "$id: the commit is made" test "$STATUS" = 0
    check "$id: ... of the changed file alone" \
        test "$(git -C "$W" show --format= --name-status HEAD)" = "M	$CHANGED"
done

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
