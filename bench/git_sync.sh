#!/usr/bin/env bash
# `tarvic artifact sync` beside the git command line doing the same steps, on a generated
# repository of FILES files whose artifact branch carries COMMITS commits of its own against a
# local bare origin to which someone else pushed one more commit meanwhile (the branches have
# diverged): fetch, rebase the branch's commits onto origin's tip, push with a lease. git runs
# `git fetch origin BRANCH`, `git rebase origin/BRANCH` and `git push --force-with-lease origin
# BRANCH` in the artifact's worktree, as a script would. Before each run both repositories are put
# back in the diverged state with git (the index rewritten by `git reset --hard`, so no run pays
# for stale file stamps), and after it the tree origin ends with is checked (both sides must
# publish the same files). The runs take turns so that a change of machine load falls on both.
# Prints the median, the extremes and the ratio; the target is tarvic within 1.5x of git.
#   bench/git_sync.sh [FILES [COMMITS [RUNS]]]   (defaults: 10000 50 9; TARVIC=path uses that
#                                                 build, else build/release)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" test >&2
files=${1:-10000}
commits=${2:-50}
runs=${3:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/common.sh"

if [[ -z "${TARVIC-}" ]]; then
    echo "building tarvic (release)" >&2
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTARVIC_TESTS=OFF -DTARVIC_BENCH=ON >/dev/null
    cmake --build "$root/build/release" -j 3 >/dev/null
    TARVIC=$root/build/release/tarvic
fi
# Run from the worktree: a path relative to where the script started would name nothing there.
TARVIC=$(realpath "$TARVIC")

# Nothing reads or writes the user's own home, data or state folders, nor a daemon of theirs.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 0700 "$XDG_RUNTIME_DIR"
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

id=BEN-abc123
branch=artifact/$id
echo "generating $files files and a branch of $commits commits" >&2
git init -q --bare "$work/origin.git"
awk -v files="$files" 'BEGIN {
    print "commit refs/heads/main"
    print "committer Bench <bench@example.com> 1700000000 +0000"
    print "data 7"; print "initial"
    for (f = 0; f < files; f++) {
        path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
        body = "line one of " path "\nline two\nline three\n"
        print "M 100644 inline " path
        print "data " length(body); printf "%s\n", body
    }
}' | git -C "$work/origin.git" fast-import --quiet

artifact_worktree
git -C "$tree" push -q -u origin "$branch"
published=$(git -C "$tree" rev-parse HEAD)
for i in $(seq 1 "$commits"); do
    f=$(( (i * 7919) % files ))
    path=$(printf 'src/d%03d/file%05d.txt' $((f % 100)) "$f")
    printf 'changed on the branch, commit %s\n' "$i" >>"$tree/$path"
    git -C "$tree" commit -q -am "branch work $i"
done
local_tip=$(git -C "$tree" rev-parse HEAD)
other=$work/other
git clone -q -b "$branch" "$work/origin.git" "$other"
echo "someone else's line" >>"$other/src/d000/file00000.txt"
git -C "$other" commit -q -am "someone else's work"
git -C "$other" push -q origin "$branch"
theirs=$(git -C "$other" rev-parse HEAD)
git -C "$app" gc -q

bench_project "$app"

# Both repositories back to the diverged state: origin at their commit, the branch at its own
# commits with the remote-tracking branch where it was published and no reflog that knows more.
reset_state() {
    git -C "$work/origin.git" update-ref "refs/heads/$branch" "$theirs"
    git -C "$tree" reset -q --hard "$local_tip"
    git -C "$tree" update-ref "refs/remotes/origin/$branch" "$published"
    git -C "$tree" reflog expire --expire=all --expire-unreachable=all "refs/heads/$branch"
}

# check NAME: origin's branch holds their commit and the branch's files.
expected_tree=""
check() {
    local tip
    tip=$(git -C "$work/origin.git" rev-parse "$branch")
    git -C "$work/origin.git" merge-base --is-ancestor "$theirs" "$tip" ||
        { echo "$1: origin lacks their commit" >&2; exit 1; }
    local published_tree
    published_tree=$(git -C "$work/origin.git" rev-parse "$branch^{tree}")
    [[ -z "$expected_tree" ]] && expected_tree=$published_tree
    [[ "$published_tree" == "$expected_tree" ]] ||
        { echo "$1: origin's files differ" >&2; exit 1; }
}

run_tarvic() {
    local out
    out=$(cd "$tree" && "$TARVIC" --project "$project" artifact sync)
    [[ "$out" == "Synced $branch (no local changes)" ]] || { echo "tarvic: $out" >&2; exit 1; }
}
run_git() {
    git -C "$tree" fetch -q origin "$branch"
    git -C "$tree" rebase -q "origin/$branch" >/dev/null
    git -C "$tree" push -q --force-with-lease origin "$branch" 2>/dev/null
}

# time_ms FUNCTION: runs it on a freshly reset state; prints its wall time in milliseconds.
time_ms() {
    reset_state
    local start end
    start=$(date +%s%N)
    "$1"
    end=$(date +%s%N)
    check "$1"
    echo $(( (end - start) / 1000000 ))
}

echo "measuring ($runs runs each, taking turns)" >&2
time_ms run_tarvic >/dev/null
time_ms run_git >/dev/null
tarvic_ms=()
git_ms=()
for _ in $(seq 1 "$runs"); do
    tarvic_ms+=("$(time_ms run_tarvic)")
    git_ms+=("$(time_ms run_git)")
done

# summary LABEL VALUES...: median, minimum and maximum.
summary() {
    local label=$1
    shift
    sort -n <<<"$(printf '%s\n' "$@")" | awk -v label="$label" '
        { v[NR] = $1 } END {
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%-44s %8.0f %8.0f %8.0f\n", label, m, v[1], v[NR]
        }'
}
printf '%-44s %8s %8s %8s\n' "sync of $commits commits over $files files (ms)" median min max
summary "tarvic artifact sync" "${tarvic_ms[@]}"
summary "git fetch + rebase + push --force-with-lease" "${git_ms[@]}"
t=$(printf '%s\n' "${tarvic_ms[@]}" | sort -n | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}')
g=$(printf '%s\n' "${git_ms[@]}" | sort -n | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}')
awk -v t="$t" -v g="$g" 'BEGIN { printf "ratio tarvic / git: %.2f (target: at most 1.5)\n", t / g }'
