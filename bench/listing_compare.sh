#!/usr/bin/env bash
# The listing benchmark: how long it takes to list every task of a 10,000-task project, side by
# side with a peer and with a floor, on the same generated tasks (titles, statuses, priorities,
# labels and ~1 KB bodies) in each program's own on-disk format.
#   - tarvic: `tarvic --output json artifact search --limit N` (release build in build/release/);
#   - backlog.md (npm, pinned in bench/listing/package-lock.json): `backlog task list --plain` in
#     a project made by its own `backlog init`, with task files laid out as `task create` writes
#     them. The platform binary that the npm `backlog` launcher starts is run directly, so the
#     peer is not charged for the launcher's Node start-up;
#   - floor: bench/listing/floor.cc, which only reads each artifact file and finds its front matter.
# Each program runs once to warm up (and to check that it lists every task), then RUNS times under
# bench/listing/measure.cc; the table gives the median wall time and the largest peak resident
# memory, plus the ratios with their targets (backlog.md / tarvic >= 10x, tarvic / floor <= 3x).
# Every run is killed after TIMEOUT seconds; the fixtures live in a temporary folder removed at
# the end. Needs g++, node and npm; npm installs the peer into bench/listing/node_modules/.
# Then tarvic and the floor alone are run in turns for ROUNDS rounds by bench/interleave.cc, both
# pinned to the same CPUS, for their ratio with quartiles and the load average: the machine is
# shared, and a load that comes and goes falls on both alike.
#   bench/listing_compare.sh [COUNT [RUNS [TIMEOUT [ROUNDS [CPUS]]]]]
#       (defaults: 10000 5 120 21 0-3; about two minutes)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here=$root/bench/listing
count=${1:-10000}
runs=${2:-5}
limit=${3:-120}
rounds=${4:-21}
cpus=${5:-0-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$here/fixtures.sh"
echo "building tarvic, the floor and the peer" >&2
build_release
g++ -std=c++20 -O2 -o "$work/floor" "$here/floor.cc"
g++ -std=c++20 -O2 -o "$work/measure" "$here/measure.cc"
g++ -std=c++20 -O2 -o "$work/interleave" "$root/bench/interleave.cc"
install_backlog
generate_tasks "$count"

# listed NAME OUTPUT: how many tasks the program's output lists.
listed() {
    case $1 in
        tarvic) grep -c '^      "id": "DEMO-' "$2" || true ;;
        backlog.md) grep -cE '^  (\[[A-Z]+\] )?TASK-[0-9]+ - ' "$2" || true ;;
        floor) awk 'NR == 1 { print $1 }' "$2" ;;
    esac
}

# bench NAME DIR COMMAND...: the warm-up run, then RUNS measured ones in DIR, each checked to
# list every task. Appends "NAME MEDIAN_SECONDS PEAK_KIB" to the results.
bench() {
    local name=$1 dir=$2 out="$work/out" times=() peak=0 line status
    shift 2
    echo "measuring $name" >&2
    for ((i = 0; i <= runs; i++)); do
        status=0
        line=$(cd "$dir" && "$work/measure" "$limit" "$out" "$@") || status=$?
        if ((status == 124)); then
            echo "$name: no answer within $limit s" >&2
            exit 1
        elif ((status != 0)); then
            echo "$name: exited with status $status" >&2
            exit 1
        fi
        local got
        got=$(listed "$name" "$out")
        if [[ "$got" != "$count" ]]; then
            echo "$name listed $got tasks, not $count" >&2
            exit 1
        fi
        ((i == 0)) && continue
        times+=("${line% *}")
        ((${line#* } > peak)) && peak=${line#* }
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -g | awk -v n="$runs" 'NR == int((n + 1) / 2)')
    echo "$name $median $peak" >>"$work/results"
}

: >"$work/results"
bench tarvic "$work" "$tarvic" --project "$work/tarvic" --output json artifact search \
    --limit "$count"
bench backlog.md "$work/backlog" "$backlog" task list --plain
bench floor "$work" "$work/floor" "$work/tarvic/artifacts/task"

echo
echo "$count tasks, median of $runs runs after a warm-up; $(nproc) cores; load$(uptime |
    sed 's/.*load//')"
echo
awk '
    { seconds[$1] = $2; mib[$1] = $3 / 1024; order[NR] = $1 }
    END {
        print "| program | median s | peak MiB |"
        print "| --- | ---: | ---: |"
        for (i = 1; i <= NR; i++)
            printf "| %s | %.3f | %.1f |\n", order[i], seconds[order[i]], mib[order[i]]
        peer = seconds["backlog.md"] / seconds["tarvic"]
        overhead = seconds["tarvic"] / seconds["floor"]
        print ""
        print "| ratio | value | target |"
        print "| --- | ---: | --- |"
        printf "| backlog.md time / tarvic time | %.1fx | >= 10x%s |\n", peer,
            (peer >= 10 ? "" : " **missed**")
        printf "| tarvic time / floor time | %.1fx | <= 3x%s |\n", overhead,
            (overhead <= 3 ? "" : " **missed**")
    }' "$work/results"

echo
echo "tarvic beside the floor, in turns:"
"$work/interleave" -r "$rounds" -c "$cpus" -d "$work" -t "$limit" \
    -- floor "$work/floor" "$work/tarvic/artifacts/task" \
    -- tarvic "$tarvic" --project "$work/tarvic" --output json artifact search --limit "$count" |
    grep -v '^result '
