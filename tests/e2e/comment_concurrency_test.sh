#!/usr/bin/env bash
# No comment is dropped: sixteen writers adding twenty comments each under one author, all sixteen
# started together for every one of the twenty, all succeed and every comment is stored, though
# their ids (comment-{ms}-{author}) meet in the same milliseconds. Before each
# start, every even millisecond of the next minute is taken by a comment of another writer, so
# that ids meet for certain, not only when the sixteen happen to draw the same moment.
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

for ((round = 1; round <= ROUNDS; round++)); do
    dir="$E2E_ROOT/round-$round"
    mkdir -p "$dir"
    pids=()
    barrier_start "$WRITERS"
    for ((w = 0; w < WRITERS; w++)); do
        (
            for ((n = 0; n < EACH; n++)); do
                barrier_wait || exit 99
                "$TARVIC" --project "$P" comment add "R-$round" --body "w$w-$n" </dev/null \
                    >>"$dir/$w.out" 2>>"$dir/$w.err"
                echo $? >>"$dir/$w.status"
            done
        ) &
        pids+=($!)
    done
    for ((n = 0; n < EACH; n++)); do
        take_next_milliseconds
        if ! barrier_release; then
            kill "${pids[@]}" 2>/dev/null
            E2E_FAILED=1
            break
        fi
    done
    wait "${pids[@]}"
    barrier_end

    failures=$(cat "$dir"/*.status | grep -cv '^0$')
    check "round $round: all $((WRITERS * EACH)) adds exit 0" test "$failures" == 0
    [[ "$failures" == 0 ]] || cat "$dir"/*.err | sort | uniq -c | head -5
    check "round $round: every comment is stored once" test \
        "$(sql "SELECT COUNT(*), COUNT(DISTINCT text) FROM comments WHERE artifact_id = 'R-$round'")" \
        == "$((WRITERS * EACH))|$((WRITERS * EACH))"
    check "round $round: every id keeps its form and its author" test \
        "$(sql "SELECT COUNT(*) FROM comments WHERE artifact_id = 'R-$round'
                AND id GLOB 'comment-[0-9]*-cli' AND author = 'cli'")" == "$((WRITERS * EACH))"
    # Each add reported the id it was stored under.
    reported=$(cat "$dir"/*.out | grep -oE '\(comment-[0-9]+-cli\)' | tr -d '()' | sort)
    stored=$(sql "SELECT id FROM comments WHERE artifact_id = 'R-$round'" | sort)
    check "round $round: the adds reported exactly the stored ids" test "$reported" == "$stored"
    moved=$(moved_on "R-$round")
    check "round $round: ids met taken ones and moved on ($moved)" test "$moved" -gt 0
done

finish
