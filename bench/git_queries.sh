#!/usr/bin/env bash
# The repository queries of an artifact status report, tarvic beside the git command line, on a
# generated repository of FILES files and COMMITS commits on "main":
#   - branch: the current branch (`git rev-parse --abbrev-ref HEAD`);
#   - fork point: the anchor of the artifact's own work (`git merge-base`);
#   - divergence: the artifact branch against origin's copy, 3 commits ahead
#     (`git rev-list --left-right --count`);
#   - history: a branch origin lacks, whose whole history is counted (`git rev-list --count`);
#   - worktree: the artifact's linked worktree (`git worktree list --porcelain`);
#   - report: the four queries of one report in a row.
# tarvic's queries run in-process and open the repository on every call, as a report does; git
# runs as one process per query, as a script would run it. Both sides' answers are compared
# before timing. The sides run in turns: each of ROUNDS rounds (after one not counted) times CALLS
# calls of each query by tarvic, then by git. Prints the load, git's version, and per query the
# medians with quartiles and git / tarvic within each round.
#   bench/git_queries.sh [FILES [COMMITS [ROUNDS [CALLS]]]]     (defaults: 10000 5000 11 20)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-10000}
commits=${2:-5000}
rounds=${3:-11}
calls=${4:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/common.sh"

echo "building tarvic_bench_git_queries" >&2
bench_build tarvic_bench_git_queries

bench_home

echo "generating $files files and $commits commits" >&2
git init -q --bare "$work/origin.git"
# One commit adding every file, then one commit per remaining step changing one file.
awk -v files="$files" -v commits="$commits" 'BEGIN {
    t = 1700000000
    print "commit refs/heads/main"
    print "committer Bench <bench@example.com> " t " +0000"
    print "data 7"; print "initial"
    for (f = 0; f < files; f++) {
        path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
        body = "line one of " path "\nline two\n"
        print "M 100644 inline " path
        print "data " length(body); printf "%s\n", body
    }
    for (c = 1; c < commits; c++) {
        f = (c * 7919) % files
        path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
        body = "line one of " path "\nchanged in commit " c "\n"
        msg = "change " c
        print "commit refs/heads/main"
        print "committer Bench <bench@example.com> " (t + c) " +0000"
        print "data " length(msg); print msg
        print "M 100644 inline " path
        print "data " length(body); printf "%s\n", body
    }
}' | git -C "$work/origin.git" fast-import --quiet

repo="$work/app"
git clone -q "$work/origin.git" "$repo"
id=BEN-abc123
git -C "$repo" branch "artifact/$id" main~100
git -C "$repo" update-ref "refs/tarvic/fork-point/$id" main~100
git -C "$repo" worktree add -q "$repo/.worktrees/$id" "artifact/$id"
printf '.worktrees\n' >>"$repo/.git/info/exclude"
for i in $(seq 1 20); do
    echo "own work $i" >"$repo/.worktrees/$id/own.txt"
    git -C "$repo/.worktrees/$id" add own.txt
    git -C "$repo/.worktrees/$id" commit -q -m "own work $i"
done
git -C "$repo/.worktrees/$id" push -q origin "artifact/$id"
for i in 1 2 3; do
    git -C "$repo/.worktrees/$id" commit -q --allow-empty -m "unpushed $i"
done
git -C "$repo" branch local-only main
git -C "$repo" gc -q

echo "measuring in turns" >&2
load_before=$(load_line)
GIT_BENCH_REPO="$repo" GIT_BENCH_ARTIFACT="$id" "$build/bench/tarvic_bench_git_queries" \
    --turns "$rounds" "$calls" >"$work/turns"
load_after=$(load_line)

echo
echo "$files files, $commits commits; $rounds rounds in turns after 1 not counted, $calls calls" \
    "of each query a round; $(git --version)"
echo "before: $load_before"
echo "after:  $load_after"
for query in branch fork_point divergence history worktree report; do
    echo
    echo "$query:"
    awk -v q="$query" '$1 == q { print $2, $3, $4 }' "$work/turns" >"$work/$query"
    turns_table "µs per call" "$work/$query"
done
