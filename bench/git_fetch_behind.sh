#!/usr/bin/env bash
# `tarvic artifact sync` of a worktree far behind origin, beside `git fetch` + `git merge --ff-only`
# on the same state: someone else pushed COMMITS commits to the artifact branch (five files changed
# in each, each in a folder of its own, over 1,000 files in 100 folders; with --wide over 40,000
# files in 100 folders, so that each new tree is large and the fast-forward writes tens of thousands
# of files), and the artifact's worktree has none of them. Both sides fetch every new object, check
# it and fast-forward the worktree. Origin is read from its local path, then served over smart HTTP
# by the test server (tarvic_git_http_server in front of `git http-backend`). Before each run the
# code repository is put back as it was (a copy); after it the worktree must be clean at origin's
# tip. Before timing, one run of each side must leave the same references, the same files and a
# repository `git fsck` finds whole. The runs take turns (and BEFORE, an earlier build, takes its
# turn too when given); prints the load, the size of what is fetched, then per origin the median
# wall time and peak resident memory (of the largest process, as GNU time reports it) with their
# quartiles, each against git's.
#   bench/git_fetch_behind.sh [--wide] [COMMITS [ROUNDS [BEFORE]]]
#       (defaults: 8000 5; TARVIC=path measures that build, else build/release; GIT_HTTP_SERVER=path
#       the server, else built in build/release-test)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=1000
if [[ "${1-}" == --wide ]]; then
    files=40000
    shift
fi
commits=${1:-8000}
rounds=${2:-5}
before=${3:+$(realpath "$3")}
work=$(mktemp -d)
source "$root/bench/common.sh"
trap git_server_cleanup EXIT

bench_tarvic
git_server_tools

echo "generating $files files and $commits commits pushed by someone else" >&2
origin_files "$files"
artifact_worktree
git -C "$tree" push -q -u origin "$branch"
base=$(git -C "$app" rev-parse main)
other=$work/other
git clone -q -b "$branch" "$work/origin.git" "$other"
# Each commit changes five files, one line added to each, in five different folders (37 is prime
# to the 100 folders, so five files in a row land in five of them; and to the files, so that the
# commits change each file about as often).
awk -v commits="$commits" -v files="$files" -v branch="$branch" -v base="$base" 'BEGIN {
    for (c = 1; c <= commits; c++) {
        print "commit refs/heads/" branch
        print "committer Other <other@example.com> " 1700000000 + c " +0000"
        print "data " length("their work " c); print "their work " c
        if (c == 1) print "from " base
        for (k = 0; k < 5; k++) {
            f = ((5 * c + k) * 37) % files
            path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
            line[f] = line[f] sprintf("their work %d\n", c)
            body = ""
            for (l = 1; l <= 30; l++) body = body sprintf("line %d of %s\n", l, path)
            body = body line[f]
            print "M 100644 inline " path
            print "data " length(body); printf "%s\n", body
        }
    }
}' | MALLOC_TOP_PAD_=$((32 << 20)) git -C "$other" fast-import --quiet
git -C "$other" push -q origin "$branch"
tip=$(git -C "$other" rev-parse "$branch")
objects=$(git -C "$other" rev-list --objects "$tip" --not "$base" | wc -l)
pushed=$(ls -S "$work/origin.git/objects/pack/"*.pack | head -1)
git -C "$app" gc -q
cp -a "$app" "$work/app.orig"

bench_project "$app"

git_server_start
declare -A URL=([local]="$work/origin.git" [http]="http://127.0.0.1:$port/origin.git")
declare -A ORIGIN=([local]="on a local path" [http]="over smart HTTP")

export -f run_sync run_git_fetch
export tree project branch
load_line
echo "fetching $objects objects; the pack origin received from the push: $(($(stat -c %s "$pushed") / 1024)) KiB"
for origin in local http; do
    fetch_agree "$origin"
    : >"$work/$origin.times"
    : >"$work/$origin.peaks"
done
echo "measuring ($rounds rounds, taking turns)" >&2
for round in $(seq 1 "$rounds"); do
    for origin in local http; do
        fetch_measure "$origin" "$origin" "$round" git bash -c run_git_fetch
        fetch_measure "$origin" "$origin" "$round" tarvic bash -c 'run_sync "$0"' "$TARVIC"
        if [[ -n "$before" ]]; then
            fetch_measure "$origin" "$origin" "$round" before bash -c 'run_sync "$0"' "$before"
        fi
    done
done
for origin in local http; do
    echo
    echo "== sync of $commits commits behind over $files files, origin ${ORIGIN[$origin]}," \
        "$rounds rounds in turns"
    echo "(git: git fetch + git merge --ff-only; tarvic: tarvic artifact sync)"
    turns_table ms "$work/$origin.times"
    turns_table "peak MiB" "$work/$origin.peaks"
done
load_line
echo "target: tarvic within 2x of git's time and of its peak memory, from either origin"
