#!/usr/bin/env bash
# No comment is dropped: sixteen writers adding twenty comments each under one author, all sixteen
# started together for every one of the twenty, all succeed and every comment is stored, though
# their ids (comment-{ms}-{author}) meet in the same milliseconds. Before each
# start, every even millisecond of the next minute is taken by a comment of another writer, so
# that ids meet for certain, not only when the sixteen happen to draw the same moment. Then
# sixty-four writers add five comments each, started together.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/barrier_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1
WRITERS=16
EACH=20
# Ids meet for certain (below), so one round shows the fault; more only cost CI time.
ROUNDS=1

# The database exists before the writers start, as it does for a team at work.
run --project "$P" comment list
expect "the database is there" 0 $'No comments found.\n'

# take_next_milliseconds: ids under the same author for every even millisecond of the next minute
# (the sixteen start within it however slowly they start), held by comments on another artifact.
# Odd ones stay free, so an id that moves on finds one at once.
take_next_milliseconds() {
    local now
    now=$(($(date +%s%3N) / 2 * 2))
    sql "WITH RECURSIVE t(ms) AS (SELECT $now UNION ALL SELECT ms + 2 FROM t WHERE ms < $now + 60000)
         INSERT OR IGNORE INTO comments (id, project_id, artifact_id, author, timestamp, state,
                                         comment_type, text, origin)
         SELECT 'comment-' || ms || '-cli', 'p1', 'taken', 'cli', '2025-01-01T00:00:00+00:00',
                'open', 'artifact-document', 'taken', 'user' FROM t;"
}

# The milliseconds of an id and of its thread's time, for the threads of an artifact whose id is
# later than their time: those that met a taken id and moved on.
moved_on() {
    sql "SELECT COUNT(*) FROM comments WHERE artifact_id = '$1'
         AND CAST(substr(id, 9, instr(substr(id, 9), '-') - 1) AS INTEGER) >
             CAST(strftime('%s', substr(timestamp, 1, 19)) AS INTEGER) * 1000 +
             CASE WHEN substr(timestamp, 20, 1) = '.' THEN CAST(substr(timestamp, 21, 3) AS INTEGER)
                  ELSE 0 END"
}

# add_comment W S: writer W's step S, a comment on the artifact $ON.
add_comment() { "$TARVIC" --project "$P" comment add "$ON" --body "w$1-$2"; }

# check_adds DIR TOTAL NAME: every add of the race in DIR succeeded, reported the id it was
# stored under, and each comment is stored once.
check_adds() {
    local dir=$1 total=$2 name=$3 failures reported stored
    failures=$(race_failures "$dir" "$total")
    check "$name: all $total adds exit 0" test "$failures" == 0
    [[ "$failures" == 0 ]] || cat "$dir"/*.err | sort | uniq -c | head -5
    check "$name: every comment is stored once" test \
        "$(sql "SELECT COUNT(*), COUNT(DISTINCT text) FROM comments WHERE artifact_id = '$ON'")" \
        == "$total|$total"
    check "$name: every id keeps its form and its author" test \
        "$(sql "SELECT COUNT(*) FROM comments WHERE artifact_id = '$ON'
                AND id GLOB 'comment-[0-9]*-cli' AND author = 'cli'")" == "$total"
    reported=$(cat "$dir"/*.out | grep -oE '\(comment-[0-9]+-cli\)' | tr -d '()' | sort)
    stored=$(sql "SELECT id FROM comments WHERE artifact_id = '$ON'" | sort)
    check "$name: the adds reported exactly the stored ids" test "$reported" == "$stored"
}

for ((round = 1; round <= ROUNDS; round++)); do
    ON="R-$round"
    barrier_race "$WRITERS" "$EACH" "$E2E_ROOT/round-$round" add_comment take_next_milliseconds
    check_adds "$E2E_ROOT/round-$round" $((WRITERS * EACH)) "round $round"
    moved=$(moved_on "$ON")
    check "round $round: ids met taken ones and moved on ($moved)" test "$moved" -gt 0
done

# take_next_second: ids under the same author for every millisecond of the next second, so that
# an add started in it moves on up to a thousand times: far more often than any fixed number of
# moves would allow.
take_next_second() {
    local now
    now=$(date +%s%3N)
    sql "WITH RECURSIVE t(ms) AS (SELECT $now UNION ALL SELECT ms + 1 FROM t WHERE ms < $now + 999)
         INSERT OR IGNORE INTO comments (id, project_id, artifact_id, author, timestamp, state,
                                         comment_type, text, origin)
         SELECT 'comment-' || ms || '-cli', 'p1', 'taken', 'cli', '2025-01-01T00:00:00+00:00',
                'open', 'artifact-document', 'taken', 'user' FROM t;"
}

# Heavier load: sixty-four writers, five comments each, started together for each of the five,
# each time into a second whose ids are all taken.
ON=LOAD
barrier_race 64 5 "$E2E_ROOT/load" add_comment take_next_second
check_adds "$E2E_ROOT/load" 320 "64 writers"

finish
