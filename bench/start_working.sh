#!/usr/bin/env bash
# `tarvic artifact start-working` on a code root of FILES files (30 lines each under src/, cloned
# from a local bare origin) beside `git worktree add` of the same base, and beside an earlier
# build when BEFORE names one; once with the objects packed as a clone leaves them and once with
# every object loose, as a repository that commits locally holds its new work. Before each run
# the worktree, the branch and its fork point are taken away with git, so that every run cuts the
# branch and checks all FILES files out; after it the worktree must hold them all, clean. The
# runs take turns; prints the load, then per layout the median wall time with its quartiles and
# each command against the first (BEFORE when given, else this build).
#   bench/start_working.sh [FILES [ROUNDS [BEFORE]]]   (defaults: 10000 15; TARVIC=path measures
#                                                       that build, else build/release)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-10000}
rounds=${2:-15}
before=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/common.sh"

bench_tarvic

echo "generating $files files" >&2
origin_files "$files"

id=BEN-abc123
project=$work/project
mkdir -p "$project"
printf 'id: bench\nname: Bench\nalias: BEN\n' >"$project/project.yaml"
"$TARVIC" --project "$project" artifact search >/dev/null

# layout NAME: the code root $app, cloned (objects packed) or with every object unpacked
# (loose), and registered as the project's code root.
layout() {
    app=$work/app-$1
    git clone -q "$work/origin.git" "$app"
    if [[ $1 == loose ]]; then
        mv "$app"/.git/objects/pack/*.pack "$work/objects.pack"
        rm -f "$app"/.git/objects/pack/*
        git -C "$app" unpack-objects -q <"$work/objects.pack"
        rm "$work/objects.pack"
    fi
    sqlite3 -batch "$XDG_DATA_HOME/com.tarvic.app/tarvic.db" "DELETE FROM projects;
        INSERT INTO projects (id, tarvic_path, path, name) VALUES ('bench', '$project', '$app', 'Bench')"
}

reset_state() {
    git -C "$app" worktree remove --force "$app/.worktrees/$id" 2>/dev/null || true
    rm -rf "$app/.worktrees/$id"
    git -C "$app" worktree prune
    git -C "$app" branch -q -D "artifact/$id" 2>/dev/null || true
    git -C "$app" update-ref -d "refs/tarvic/fork-point/$id" 2>/dev/null || true
}

# check NAME: the worktree holds every file, clean, on the artifact's branch.
check() {
    local tree=$app/.worktrees/$id
    [[ "$(git -C "$tree" ls-files | wc -l)" == "$files" &&
        -z "$(git -C "$tree" status --porcelain)" &&
        "$(git -C "$tree" symbolic-ref HEAD)" == "refs/heads/artifact/$id" ]] ||
        { echo "$1: the worktree is not whole" >&2; exit 1; }
}

run_build() { (cd "$app" && "$1" --project "$project" artifact start-working "$id" >/dev/null); }
run_before() { run_build "$before"; }
run_after() { run_build "$TARVIC"; }
run_git() { git -C "$app" worktree add -q -b "artifact/$id" "$app/.worktrees/$id" main 2>/dev/null; }

# measure ROUND NAME: one run on a fresh state, as a turns_table line in milliseconds.
measure() {
    reset_state
    local start=$EPOCHREALTIME
    "run_$2"
    local end=$EPOCHREALTIME
    check "$2"
    awk -v r="$1" -v n="$2" -v s="$start" -v e="$end" 'BEGIN { printf "%s %s %.1f\n", r, n, (e - s) * 1000 }'
}

names=(after git)
[[ -n "$before" ]] && names=(before after git)
load_line
for kind in packed loose; do
    layout "$kind"
    for name in "${names[@]}"; do measure 0 "$name" >/dev/null; done
    : >"$work/turns"
    for ((round = 1; round <= rounds; round++)); do
        for name in "${names[@]}"; do measure "$round" "$name" >>"$work/turns"; done
    done
    echo
    echo "== start-working of $files files, objects $kind, $rounds rounds in turns"
    turns_table ms "$work/turns"
done
load_line
