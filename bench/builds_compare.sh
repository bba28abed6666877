#!/usr/bin/env bash
# Two builds of tarvic side by side, run in turns by bench/interleave.cc: BEFORE and AFTER on
# `version`, on `--output json artifact get` of one artifact, and on `--output json artifact
# status` over the status benchmarks' repository (bench/common.sh's status_fixture: 10,000 files,
# 500 of them changed); then AFTER's `version` beside `git --version`. Both builds must give the
# same answers first (but for a last line feed). Prints the load, per command the medians with quartiles, processor time and
# peak memory, and AFTER / BEFORE within each round. To measure an older commit, build its release
# configuration beside the checkout, for instance:
#   git worktree add /tmp/old 0ec22c1
#   cmake -S /tmp/old -B /tmp/old/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF
#   cmake --build /tmp/old/build --target tarvic tarvic_http
#   bench/builds_compare.sh /tmp/old/build/tarvic build/release/tarvic
#   bench/builds_compare.sh BEFORE AFTER [ROUNDS [CPUS]]     (defaults: 41 0-7)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
(($# >= 2)) || { sed -n 2,13p "$0" >&2; exit 2; }
before=$(realpath "$1") after=$(realpath "$2") rounds=${3:-41} cpus=${4:-0-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/scripts/install-deps.sh" test >&2
interleave_build
bench_home
status_fixture 10000 500

project=$work/project
mkdir -p "$project/templates"
printf 'id: demo\nalias: DEMO\n' >"$project/project.yaml"
printf -- '---\nschema:\n  status:\n    type: text\n---\nA unit.\n' >"$project/templates/task.md"
artifact=$("$after" --project "$project" --output json artifact create task --title T --body B \
    status=todo | sed -n 's/^  "id": "\(.*\)",$/\1/p')

declare -A args=(
    [version]="version"
    [get]="--project $project --output json artifact get $artifact"
    [status]="--project $repo --output json artifact status $id"
)
for command in version get status; do
    read -ra a <<<"${args[$command]}"
    # (Compared without the line feeds they end in: older builds ended the status with one.)
    [[ "$("$before" "${a[@]}")" == "$("$after" "${a[@]}")" ]] ||
        { echo "the two builds answer $command differently" >&2; exit 1; }
done

load_line
for command in version get status; do
    read -ra a <<<"${args[$command]}"
    echo
    echo "== tarvic ${args[$command]}"
    "$work/interleave" -r "$rounds" -c "$cpus" -d "$repo" -- before "$before" "${a[@]}" \
        -- after "$after" "${a[@]}" | grep -v '^result '
done
echo
echo "== tarvic version beside git --version"
"$work/interleave" -r "$rounds" -c "$cpus" -- git git --version -- after "$after" version |
    grep -v '^result '
load_line
