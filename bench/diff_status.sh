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
# The artifact branch checked out in the code root has 5 commits of its own, 4 of them pushed,
# and a fork point; the changed files lie on it, uncommitted. Both sides' answers are compared
# before anything is timed.
#   bench/diff_status.sh [FILES [CHANGED [RUNS [CPUS]]]]     (defaults: 10000 500 21 0-3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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
g++ -std=c++20 -O2 -o "$work/interleave" "$root/bench/interleave.cc"

# Nothing reads the configuration, data or state of the person running the benchmark.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CONFIG_HOME="$work/config" GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

echo "generating $files files, $changed of them changed" >&2
git init -q --bare "$work/origin.git"
awk -v files="$files" 'BEGIN {
    print "commit refs/heads/main"
    print "committer Bench <bench@example.com> 1700000000 +0000"
    print "data 7"; print "initial"
    body = "name: Bench\n"
    print "M 100644 inline project.yaml"
    print "data " length(body); printf "%s\n", body
    for (f = 0; f < files; f++) {
        path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
        body = ""
        for (l = 1; l <= 30; l++) body = body sprintf("line %d of %s\n", l, path)
        print "M 100644 inline " path
        print "data " length(body); printf "%s\n", body
    }
}' | git -C "$work/origin.git" fast-import --quiet

repo=$work/app
id=BEN-abc123
git clone -q "$work/origin.git" "$repo"
git -C "$repo" checkout -q -b "artifact/$id"
git -C "$repo" update-ref "refs/tarvic/fork-point/$id" main
for c in 1 2 3 4 5; do
    for k in 1 2 3 4; do
        f=$(( (c * 4 + k) * 37 % files ))
        printf 'own work %d\n' "$c" >>"$repo/$(printf 'src/d%03d/file%05d.txt' $((f % 100)) "$f")"
    done
    git -C "$repo" commit -q -am "own work $c"
    if [ "$c" = 4 ]; then git -C "$repo" push -q origin "artifact/$id"; fi
done
# Changed files spread over the tree: two lines of each replaced.
for ((i = 0; i < changed; i++)); do
    f=$(( i * files / changed ))
    path=$repo/$(printf 'src/d%03d/file%05d.txt' $((f % 100)) "$f")
    sed -i -e 's/^line 7 of/LINE 7 OF/' -e 's/^line 21 of/LINE 21 OF/' "$path"
done
# One file of 3,000 lines with 300 of them changed, for the hot path of one file's diff.
mkdir -p "$repo/hot"
for ((l = 1; l <= 3000; l++)); do echo "    value_$l = compute($l, value_$((l - 1)));"; done >"$repo/hot/big.c"
git -C "$repo" add hot/big.c
git -C "$repo" commit -q -m "add the hot file"
sed -i -e '0~10s/compute(/recompute(/' "$repo/hot/big.c"
# The index is as fresh as git leaves it after a status, as in a repository in use: written a
# second after the last change, so that no entry is "racy" (changed in the second the index was
# written, which makes both sides hash the file again on every run).
sleep 1
git -C "$repo" update-index -q --refresh || true
git -C "$repo" status --porcelain >/dev/null

# Both sides agree before anything is timed.
count=$("$tarvic" --project "$repo" --output json artifact status "$id" |
    sed -n 's/.*"uncommittedCount":\([0-9]*\).*/\1/p')
porcelain=$(git -C "$repo" status --porcelain | wc -l)
echo "changed files: tarvic $count, git $porcelain" >&2
[ "$count" = "$porcelain" ] || { echo "the counts differ" >&2; exit 1; }

echo "measuring" >&2
echo "processes, $runs rounds in turns"
"$work/interleave" -r "$runs" -c "$cpus" -d "$repo" \
    -- git-status git -C "$repo" status --porcelain \
    -- tarvic-status-json "$tarvic" --project "$repo" --output json artifact status "$id" \
    -- tarvic-status-human "$tarvic" --project "$repo" artifact status "$id" \
    -- git-numstat git -C "$repo" diff --numstat HEAD | grep -v '^result '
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
fi
echo
DIFF_BENCH_REPO="$repo" DIFF_BENCH_ARTIFACT="$id" taskset -c "$cpus" \
    "$root/build/release/bench/tarvic_bench_diff" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 |
    grep -E '^(Benchmark|-+$|BM_.*_median|[a-z].*: )'
