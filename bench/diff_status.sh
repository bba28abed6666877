#!/usr/bin/env bash
# The artifact status report and the changed-file list on a generated repository of FILES files
# (30 lines each) with CHANGED of them modified in the working tree, beside the git command line:
#   - status: the whole artifact status report (`tarvic artifact status`, JSON) beside
#     `git status --porcelain` (and `git diff --numstat HEAD`, which counts lines as the report
#     does), each a process, run in turns for RUNS rounds by bench/interleave.cc, every process
#     pinned to the same CPUS: medians with quartiles, processor time, the load average;
#   - instructions of one run of each (callgrind, where valgrind is installed);
#   - in process (Google Benchmark, tarvic_bench_diff): the report's assembly, the changed-file
#     list against HEAD beside `git diff --numstat HEAD`, and the hot path of one file's diff
#     (a 3,000-line file with 300 changed lines) and its hunks.
# `git status` only finds the changed files; the report also counts their lines against two trees,
# counts the branch's commits four ways, lists them with their statistics and tests a merge. So a
# further process row, git-same-facts, runs the git commands that compute the same facts, one
# after the other from one shell script (same-facts.sh in the temporary directory): status,
# stashes, the fork anchor and merge bases, the four counts with `rev-list --count`, the three
# numstat diffs (anchor to working tree, HEAD to working tree, anchor to tip), the branch's log
# with numstat and `merge-tree --write-tree`. Its instructions are summed over all its processes.
# The artifact branch checked out in the code root has 5 commits of its own, 4 of them pushed,
# and a fork point; the changed files lie on it, uncommitted. Both sides' answers are compared
# before anything is timed. The report's medians against git's are checked: at most 2.5 times
# `git status --porcelain` and at most half of git-same-facts; the script exits 1 on a miss.
#   bench/diff_status.sh [FILES [CHANGED [RUNS [CPUS]]]]     (defaults: 10000 500 21 0-3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" test >&2
files=${1:-10000}
changed=${2:-500}
runs=${3:-21}
cpus=${4:-0-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "building tarvic and tarvic_bench_diff" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=ON >/dev/null
cmake --build "$root/build/release" -j 3 --target tarvic tarvic_bench_diff >/dev/null
tarvic=$root/build/release/tarvic
source "$root/bench/common.sh"
interleave_build
bench_home
status_fixture "$files" "$changed"

# Both sides agree before anything is timed.
count=$("$tarvic" --project "$repo" --output json artifact status "$id" |
    sed -n 's/.*"uncommittedCount":\([0-9]*\).*/\1/p')
porcelain=$(git -C "$repo" status --porcelain | wc -l)
echo "changed files: tarvic $count, git $porcelain" >&2
[ "$count" = "$porcelain" ] || { echo "the counts differ" >&2; exit 1; }

# The git commands that compute the report's facts, each section's answer after a line "== NAME".
# The anchor is the merge base of the tip and the fork point; the counts are those of the report:
# the tip less the anchor, the tip less origin's copy and the merge base with the base, origin's
# copy less its merge base with the tip, the base less the merge base.
cat >"$work/same-facts.sh" <<'SCRIPT'
set -eu
branch=$1 fork_ref=$2 base=$3
echo "== status"; git status --porcelain
echo "== stashes"; git stash list
tip=$(git rev-parse "refs/heads/$branch")
anchor=$(git merge-base "$tip" "$fork_ref")
merge_base=$(git merge-base "$tip" "$base")
echo "== branchCommitCount"; git rev-list --count "$tip" "^$anchor"
echo "== unpushedCommitCount"; git rev-list --count "$tip" "^origin/$branch" "^$merge_base"
echo "== commitsBehindRemote"
git rev-list --count "origin/$branch" "^$(git merge-base "$tip" "origin/$branch")"
echo "== commitsBehindBase"; git rev-list --count "$base" "^$merge_base"
echo "== totalStats"; git diff --numstat "$anchor"
echo "== uncommittedStats"; git diff --numstat HEAD
echo "== committedStats"; git diff --numstat "$anchor" "$tip"
echo "== branchCommits"; git log --numstat "$anchor..$tip"
echo "== hasConflictsWithBase"
if git merge-tree --write-tree "$tip" "$base" >/dev/null; then
    echo false
else
    code=$?
    [ "$code" = 1 ] || exit "$code"
    echo true
fi
SCRIPT
same_facts=(bash "$work/same-facts.sh" "artifact/$id" "refs/tarvic/fork-point/$id" origin/main)
# The report's counts, statistics and conflict answer against those of git.
report_facts() {
    "$tarvic" --project "$repo" --output json artifact status "$id" | awk '{
        n = split("branchCommitCount unpushedCommitCount commitsBehindRemote commitsBehindBase " \
                  "hasConflictsWithBase", keys, " ")
        for (k = 1; k <= n; k++) {
            skip = length(keys[k]) + 3
            if (match($0, "\"" keys[k] "\":[a-z0-9]*"))
                print keys[k], substr($0, RSTART + skip, RLENGTH - skip)
        }
        stats = "\":\\{\"files\":[0-9]*,\"additions\":[0-9]*,\"deletions\":[0-9]*"
        n = split("totalStats uncommittedStats committedStats", keys, " ")
        for (k = 1; k <= n; k++)
            if (match($0, "\"" keys[k] stats)) {
                split(substr($0, RSTART + length(keys[k]) + 3, RLENGTH), v, /[^0-9]+/)
                print keys[k], v[2], v[3], v[4]
            }
    }' | sort
}
git_facts() {
    (cd "$repo" && "${same_facts[@]}") | awk '
        /^== / { name = $2; next }
        name ~ /Count$|^commitsBehind|^hasConflicts/ { print name, $1 }
        name ~ /Stats$/ { files[name]++; added[name] += $1; deleted[name] += $2 }
        END { for (s in files) print s, files[s], added[s], deleted[s] }' | sort
}
if ! diff <(report_facts) <(git_facts) >&2; then
    echo "the report's counts and statistics differ from git's" >&2
    exit 1
fi
echo "counts, statistics and conflict test: tarvic and git agree" >&2

echo "measuring" >&2
echo "processes, $runs rounds in turns"
"$work/interleave" -r "$runs" -c "$cpus" -d "$repo" \
    -- git-status git -C "$repo" status --porcelain \
    -- tarvic-status-json "$tarvic" --project "$repo" --output json artifact status "$id" \
    -- tarvic-status-human "$tarvic" --project "$repo" artifact status "$id" \
    -- git-numstat git -C "$repo" diff --numstat HEAD \
    -- git-same-facts "${same_facts[@]}" >"$work/processes"
grep -v '^result ' "$work/processes"
# The report's targets against git, on the medians in turns: at most 2.5 times `git status` and
# at most half the git commands that give the same facts.
status_target_missed=0
awk '$1 == "result" { median[$2] = $3 }
    END {
        status = median["tarvic-status-json"] / median["git-status"]
        facts = median["tarvic-status-json"] / median["git-same-facts"]
        printf "tarvic-status-json / git-status: %.2fx (target: at most 2.5x)%s\n", status,
            status <= 2.5 ? "" : " missed"
        printf "tarvic-status-json / git-same-facts: %.2fx (target: at most 0.5x)%s\n", facts,
            facts <= 0.5 ? "" : " missed"
        exit !(status <= 2.5 && facts <= 0.5)
    }' "$work/processes" || status_target_missed=1
# Instructions, which the machine's load does not move (valgrind's callgrind, all threads).
if command -v valgrind >/dev/null; then
    echo
    echo "instructions of one run (callgrind, all threads)"
    count_instructions() {
        local name=$1
        shift
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            sed -n "s/.*Collected : \([0-9]*\).*/$name \1/p"
    }
    count_instructions git-status git -C "$repo" status --porcelain
    count_instructions tarvic-status-json "$tarvic" --project "$repo" --output json artifact status "$id"
    count_instructions git-numstat git -C "$repo" diff --numstat HEAD
    # Every process of the script, the shell's own included: each that valgrind starts names its
    # command once and reports its count once when it ends. A process forked without an exec would
    # report the counts of its parent again, so the two numbers of lines must agree.
    (cd "$repo" && valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null \
        "${same_facts[@]}" 2>&1 >/dev/null) | awk '
        / Command: / { commands++ }
        / Collected : / { counts++; sum += $NF; last = $NF }
        END {
            if (counts != commands) {
                print "git-same-facts: " counts " counts for " commands " processes"
                exit 1
            }
            printf "git-same-facts %d (%d processes; the shell alone %d)\n", sum, counts, last
        }'
fi
echo
DIFF_BENCH_REPO="$repo" DIFF_BENCH_ARTIFACT="$id" taskset -c "$cpus" \
    "$root/build/release/bench/tarvic_bench_diff" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 |
    grep -E '^(Benchmark|-+$|BM_.*_median|[a-z].*: )'
exit "$status_target_missed"
