#!/usr/bin/env bash
# The store under writers that race and writers that die: sixteen updates of one artifact started
# together each keep their field; a temporary left by a killed writer (one nobody holds locked)
# goes with the next write and never reaches a commit; a document of 200,000 keys reads in
# bounded time.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"
source "$(dirname "$0")/barrier_lib.sh"

export LC_ALL=C.UTF-8
P="$E2E_ROOT/proj"
make_artifact_project "$P"
NOTE="$P/artifacts/note/DEMO-ghi789.md"

# --- no lost update: sixteen writers, one field each, started together ---
WRITERS=16
ROUNDS=3
# update_field W S: writer W sets its own field of this round.
update_field() { "$TARVIC" --project "$P" artifact update DEMO-ghi789 "r${round}f$1=v$1"; }
for ((round = 1; round <= ROUNDS; round++)); do
    dir="$E2E_ROOT/round-$round"
    barrier_race "$WRITERS" 1 "$dir" update_field
    check "round $round: every update exits 0" test "$(race_failures "$dir" "$WRITERS")" == 0
    reported=$(grep -l "^✓ Updated artifact DEMO-ghi789" "$dir"/*.out | wc -l)
    check "round $round: every update reports success ($reported)" test "$reported" == "$WRITERS"
    kept=0
    for ((w = 0; w < WRITERS; w++)); do
        grep -qx "r${round}f$w: v$w" "$NOTE" && kept=$((kept + 1))
    done
    check "round $round: all $WRITERS fields are in the file ($kept)" test "$kept" == "$WRITERS"
done
check "the body is untouched by the racing updates" grep -q "^We talked about the login form" "$NOTE"

# The same field written twice: the later write wins.
run --project "$P" artifact update DEMO-ghi789 same=first
run --project "$P" artifact update DEMO-ghi789 same=second
check "same field twice: the later value" grep -qx "same: second" "$NOTE"
check "same field twice: once in the file" test "$(grep -c '^same:' "$NOTE")" == 1

# --- temporaries of killed writers ---
# A pid that ran and has ended: a killed writer's.
sh -c 'echo $$' >"$E2E_ROOT/pid" && DEAD=$(cat "$E2E_ROOT/pid")
NOTES="$P/artifacts/note"
STALE=".DEMO-ghi789.md.tmp-$DEAD-abcdefgh"
LIVE=".DEMO-ghi789.md.tmp-$$-abcdefgh"
OTHER=".DEMO-ghi789.md.tmp-notapid"
printf 'half a document' >"$NOTES/$STALE"
printf 'being written' >"$NOTES/$LIVE"
printf 'not ours' >"$NOTES/$OTHER"
# A running writer holds its temporary locked while it writes.
exec {HOLD}<"$NOTES/$LIVE"
flock -x "$HOLD"
run --project "$P" artifact search --type note
check "temporaries: never listed" test "$(grep -c DEMO "$E2E_ROOT/out")" -ge 1
check "temporaries: the listing names no temporary" test "$(grep -c 'tmp' "$E2E_ROOT/out")" == 0
run --project "$P" artifact update DEMO-ghi789 after=kill
expect "temporaries: the next update" 0 $'✓ Updated artifact DEMO-ghi789\n  · after → kill\n'
check "temporaries: the dead writer's is gone" test ! -e "$NOTES/$STALE"
check "temporaries: a running writer's stays" test -e "$NOTES/$LIVE"
check "temporaries: a file of another form stays" test -e "$NOTES/$OTHER"
exec {HOLD}<&-
rm -f "$NOTES/$LIVE" "$NOTES/$OTHER"

# A commit of the artifact's worktree after the next write holds no temporary.
export GIT_CONFIG_NOSYSTEM=1
C="$E2E_ROOT/code"
git init -q -b main "$C"
git -C "$C" config user.name T
git -C "$C" config user.email t@example.com
make_artifact_project "$C/proj"
git -C "$C" add -A && git -C "$C" commit -q -m first
echo .worktrees >"$C/.git/info/exclude"
sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '$C/proj', '$C', 'Demo')"
git -C "$C" worktree add -q -b artifact/DEMO-ghi789 .worktrees/DEMO-ghi789
W="$C/.worktrees/DEMO-ghi789"
printf 'half a document' >"$W/proj/artifacts/note/$STALE"
run --project "$W/proj" artifact update DEMO-ghi789 after=kill
check "commit: the update ran" test "$STATUS" == 0
(cd "$W" && run artifact commit DEMO-ghi789 -m "After the kill" && echo "$STATUS" >"$E2E_ROOT/commit-status")
check "commit: done" test "$(cat "$E2E_ROOT/commit-status")" == 0
committed=$(git -C "$W" show --name-only --format= HEAD)
check "commit: the artifact is committed" test "$committed" == "proj/artifacts/note/DEMO-ghi789.md"

# --- 200,000 keys, read in bounded time ---
BIG="$P/artifacts/note/DEMO-big000.md"
{
    printf -- '---\nid: DEMO-big000\ntype: note\ntitle: Many keys\n'
    seq -f 'k%.0f: v' 1 200000
    printf -- '---\n# Many keys\n\nA body.\n'
} >"$BIG"
# Linear reading takes well under a second; the bound only catches a quadratic one, which takes
# minutes, also on a slow, sanitized build.
timeout 60 "$TARVIC" --project "$P" --output json artifact get DEMO-big000 >"$E2E_ROOT/big" 2>&1
check "200,000 keys: get ends in time" test $? == 0
check "200,000 keys: get shows the last key" grep -q '"k200000": "v"\|"k200000":"v"' "$E2E_ROOT/big"
timeout 60 "$TARVIC" --project "$P" artifact search "Many keys" >"$E2E_ROOT/big" 2>&1
check "200,000 keys: search ends in time" test $? == 0
check "200,000 keys: search finds it" grep -q DEMO-big000 "$E2E_ROOT/big"

finish
