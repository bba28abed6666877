#!/usr/bin/env bash
# The listing benchmark: how long it takes to list every task of a 10,000-task project, beside a
# peer and a floor, on the same generated tasks (titles, statuses, priorities, labels and ~1 KB
# bodies) in each program's own on-disk format.
#   - tarvic: `tarvic --output json artifact search --limit N` (release build, bench/common.sh);
#   - backlog.md (npm, pinned in bench/listing/package-lock.json): `backlog task list --plain` in
#     a project made by its own `backlog init`, with task files laid out as `task create` writes
#     them. The platform binary that the npm `backlog` launcher starts is run directly, so the
#     peer is not charged for the launcher's Node start-up;
#   - floor: bench/listing/floor.cc, which only reads each artifact file and finds its front matter.
# Each program runs once first, and the three must list the same tasks (tarvic and backlog.md the
# same titles, the floor as many files). Then bench/interleave.cc runs them in turns (floor,
# tarvic, backlog.md, …) for ROUNDS rounds after 2 not counted, all pinned to the same CPUS, so a
# load that comes and goes falls on each alike; each run is killed after TIMEOUT seconds. Prints
# the load, the peer's version, the medians, quartiles and peak memory, and the targets: tarvic /
# floor <= 1.5x and backlog.md / tarvic >= 10x (ratios of the medians taken in turns). Exits 1 when
# a target is missed. Needs g++, node and npm; npm installs the peer into bench/listing/node_modules/.
#   bench/listing_compare.sh [COUNT [ROUNDS [TIMEOUT [CPUS]]]]
#       (defaults: 10000 11 120 0-3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here=$root/bench/listing
count=${1:-10000}
rounds=${2:-11}
limit=${3:-120}
cpus=${4:-0-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$here/fixtures.sh"
echo "building tarvic, the floor and the peer" >&2
build_release
g++ -std=c++20 -O2 -o "$work/floor" "$here/floor.cc"
interleave_build
install_backlog
generate_tasks "$count"

floor_cmd=("$work/floor" "$work/tarvic/artifacts/task")
tarvic_cmd=("$tarvic" --project "$work/tarvic" --output json artifact search --limit "$count")
backlog_cmd=("$backlog" task list --plain)

# The same tasks on every side, before anything is timed: the titles end in the task's number.
echo "checking that every program lists the same $count tasks" >&2
"${floor_cmd[@]}" >"$work/floor.out"
(cd "$work/backlog" && "${tarvic_cmd[@]}") </dev/null >"$work/tarvic.out"
(cd "$work/backlog" && "${backlog_cmd[@]}") </dev/null >"$work/backlog.out"
sed -n 's/^      "title": "\(.*\)",\{0,1\}$/\1/p' "$work/tarvic.out" | sort >"$work/tarvic.titles"
sed -nE 's/^  (\[[A-Z]+\] )?TASK-[0-9]+ - //p' "$work/backlog.out" | sort >"$work/backlog.titles"
floor_count=$(awk 'NR == 1 { print $1 }' "$work/floor.out")
tarvic_count=$(wc -l <"$work/tarvic.titles")
if [[ "$floor_count" != "$count" || "$tarvic_count" != "$count" ]] ||
    ! cmp -s "$work/tarvic.titles" "$work/backlog.titles"; then
    echo "the programs list different tasks: floor $floor_count, tarvic $tarvic_count," \
        "backlog.md $(wc -l <"$work/backlog.titles") (titles differ: $(cmp -s "$work/tarvic.titles" \
        "$work/backlog.titles" && echo no || echo yes))" >&2
    exit 1
fi

echo "measuring in turns" >&2
# All run in backlog.md's project folder, which it needs; the others are given absolute paths.
"$work/interleave" -r "$rounds" -c "$cpus" -d "$work/backlog" -t "$limit" \
    -- floor "${floor_cmd[@]}" \
    -- tarvic "${tarvic_cmd[@]}" \
    -- backlog.md "${backlog_cmd[@]}" >"$work/turns"

echo
echo "$count tasks; backlog.md $backlog_version"
grep -v '^result ' "$work/turns"
echo
awk '
    $1 == "result" { median[$2] = $3 }
    END {
        overhead = median["tarvic"] / median["floor"]
        peer = median["backlog.md"] / median["tarvic"]
        print "| ratio (medians, in turns) | value | target |"
        print "| --- | ---: | --- |"
        printf "| tarvic time / floor time | %.2fx | <= 1.5x%s |\n", overhead,
            (overhead <= 1.5 ? "" : " **missed**")
        printf "| backlog.md time / tarvic time | %.1fx | >= 10x%s |\n", peer,
            (peer >= 10 ? "" : " **missed**")
        exit !(overhead <= 1.5 && peer >= 10)
    }' "$work/turns"
