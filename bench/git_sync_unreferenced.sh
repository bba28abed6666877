#!/usr/bin/env bash
# `tarvic artifact sync` where origin's tip is already held but no reference reaches it, beside
# `git fetch` + `git rebase` on the same state: COMMITS commits of the artifact branch were pushed
# to a local bare origin, then the branch was reset to where it began (`git reset --hard`) and
# the remote-tracking branch deleted (`git update-ref -d`), as a cut-off `git fetch` also leaves
# it. Both sides fast-forward the branch to origin's tip; the fetch's check must tell the held
# commits from those a reference reaches in one walk, not one reachability query per commit.
# Before each run the state is put back with git; after it the branch must be at origin's tip.
# The runs take turns (and BEFORE, an earlier build, takes its turn too when given); prints the
# load, then the median wall time with its quartiles and each against git's.
#   bench/git_sync_unreferenced.sh [COMMITS [ROUNDS [BEFORE]]]   (defaults: 8000 5; TARVIC=path
#                                                               measures that build, else
#                                                               build/release)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commits=${1:-8000}
rounds=${2:-5}
before=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/common.sh"

bench_tarvic

files=1000
echo "generating $files files and a branch of $commits commits" >&2
origin_files "$files"
artifact_worktree
base=$(git -C "$app" rev-parse main)
# The branch's commits, each adding a line to one file, one second apart.
awk -v commits="$commits" -v files="$files" -v branch="$branch" -v base="$base" 'BEGIN {
    for (c = 1; c <= commits; c++) {
        f = (c * 7919) % files
        path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
        line[f] = line[f] sprintf("branch work %d\n", c)
        print "commit refs/heads/" branch
        print "committer Bench <bench@example.com> " 1700000000 + c " +0000"
        print "data " length("work " c); print "work " c
        if (c == 1) print "from " base
        body = ""
        for (l = 1; l <= 30; l++) body = body sprintf("line %d of %s\n", l, path)
        body = body line[f]
        print "M 100644 inline " path
        print "data " length(body); printf "%s\n", body
    }
}' | git -C "$app" fast-import --quiet
tip=$(git -C "$app" rev-parse "$branch")
git -C "$tree" push -q -u origin "$branch"
git -C "$app" gc -q

bench_project "$app"

# The branch back where it began, its files with it, and no remote-tracking branch: origin's
# commits held, reached by no reference (the branch's reflog still names them).
reset_state() {
    git -C "$tree" reset -q --hard "$base"
    git -C "$tree" update-ref -d "refs/remotes/origin/$branch"
}

check() {
    [[ "$(git -C "$tree" rev-parse HEAD)" == "$tip" ]] || { echo "$1: not at origin's tip" >&2; exit 1; }
}

run_git() {
    git -C "$tree" fetch -q origin "$branch"
    git -C "$tree" rebase -q "origin/$branch" >/dev/null
}

# measure ROUND NAME COMMAND...: the command's wall time in milliseconds on a fresh state, as a
# line of the turns table.
measure() {
    local round=$1 name=$2 start end
    shift 2
    reset_state
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    check "$name"
    echo "$round $name $(((end - start) / 1000000))" >>"$work/times"
}

load_line
echo "measuring ($rounds rounds, taking turns)" >&2
measure 0 warm run_sync "$TARVIC"
measure 0 warm run_git
: >"$work/times"
for round in $(seq 1 "$rounds"); do
    measure "$round" git run_git
    measure "$round" tarvic run_sync "$TARVIC"
    if [[ -n "$before" ]]; then measure "$round" before run_sync "$before"; fi
done
echo
echo "== sync of $commits held commits no reference reaches, $rounds rounds in turns"
echo "(git: git fetch + git rebase; tarvic: tarvic artifact sync)"
turns_table ms "$work/times"
load_line
echo "target: tarvic within 3x of git"
