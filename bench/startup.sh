#!/usr/bin/env bash
# Start-up cost: the whole-process wall time of short tarvic commands beside git's, from fork to
# reaping (bench/listing/measure.cc), with the peak resident memory:
#   - tarvic version, tarvic --help, tarvic --output json artifact get ID on a small project
#     (3 artifacts, one template) whose per-user database already exists;
#   - git --version, and git rev-parse HEAD in a repository of one commit.
# Every command runs once to warm up (and to check its output), then the commands take turns for
# RUNS rounds so that a change of machine load falls on all of them alike. The table gives the
# median, the interquartile range and the extremes in milliseconds, then the targets: tarvic
# version no slower than git --version, artifact get under 10 ms (on an idle machine).
# Then what load does not change, per command: the instructions run in user space (callgrind,
# when valgrind is there), the page faults and the pages dropped one at a time from the TLB
# (perf, when it may read the kernel's trace points; medians of 5 runs). On a virtual machine
# those two are most of a start: each costs the kernel a trap to the hypervisor.
#   bench/startup.sh [RUNS]          (default 50; TARVIC=path uses that build, else build/release)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" test >&2
runs=${1:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -z "${TARVIC-}" ]]; then
    echo "building tarvic (release)" >&2
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTARVIC_TESTS=OFF -DTARVIC_BENCH=ON >/dev/null
    cmake --build "$root/build/release" -j 4 >/dev/null
    TARVIC=$root/build/release/tarvic
fi
g++ -std=c++20 -O2 -o "$work/measure" "$root/bench/listing/measure.cc"

# shellcheck source=bench/startup_fixture.sh
source "$root/bench/startup_fixture.sh"
repo=$work/repo
git init -q "$repo"
echo hello >"$repo/README"
git -C "$repo" add README
git -C "$repo" -c user.name=bench -c user.email=bench@localhost commit -q -m "One commit"

labels=("tarvic version" "tarvic --help" "tarvic artifact get (json)" "git --version"
    "git rev-parse HEAD")
commands=(
    "$TARVIC version"
    "$TARVIC --help"
    "$TARVIC --project $project --output json artifact get DEMO-abc123"
    "git --version"
    "git -C $repo rev-parse HEAD"
)
expected=("tarvic 0.1.0" "Usage: tarvic" '"id": "DEMO-abc123"' "git version"
    "$(git -C "$repo" rev-parse HEAD)")

# measure K: runs command K once; prints "SECONDS PEAK_KIB".
measure() {
    local words
    read -r -a words <<<"${commands[$1]}"
    "$work/measure" 10 "$work/out.$1" "${words[@]}" || {
        echo "${labels[$1]}: exited with status $?" >&2
        exit 1
    }
}

echo "warming up" >&2
for k in "${!commands[@]}"; do
    measure "$k" >/dev/null
    if ! grep -qF -- "${expected[k]}" "$work/out.$k"; then
        echo "${labels[k]}: unexpected output:" >&2
        cat "$work/out.$k" >&2
        exit 1
    fi
done

echo "measuring $runs rounds" >&2
: >"$work/results"
for ((i = 0; i < runs; i++)); do
    for k in "${!commands[@]}"; do
        echo "$k $(measure "$k")" >>"$work/results"
    done
done

# stats K: "MEDIAN Q1 Q3 MIN MAX" in milliseconds and the largest peak in MiB.
stats() {
    awk -v k="$1" '$1 == k { print $2, $3 }' "$work/results" | sort -g | awk '
        { v[NR] = $1 * 1000; if ($2 > peak) peak = $2 }
        function at(p,   r) { r = int(p * NR + 0.999999); return v[r < 1 ? 1 : r] }
        END {
            median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.2f %.2f %.2f %.2f %.2f %.1f\n", median, at(0.25), at(0.75), v[1], v[NR],
                peak / 1024
        }'
}

echo
echo "whole-process wall time, $runs runs each; $(nproc) cores; load$(uptime | sed 's/.*load//')"
echo
echo "| command | median ms | q1–q3 ms | min–max ms | peak MiB |"
echo "| --- | ---: | ---: | ---: | ---: |"
declare -a median
for k in "${!commands[@]}"; do
    read -r med q1 q3 lo hi peak <<<"$(stats "$k")"
    median[k]=$med
    printf '| %s | %s | %s–%s | %s–%s | %s |\n' "${labels[k]}" "$med" "$q1" "$q3" "$lo" "$hi" "$peak"
done
echo
awk -v version="${median[0]}" -v git="${median[3]}" -v get="${median[2]}" 'BEGIN {
    print "| target | value | target |"
    print "| --- | ---: | --- |"
    printf "| tarvic version / git --version | %.2fx | <= 1x%s |\n", version / git,
        (version <= git ? "" : " **missed**")
    printf "| tarvic artifact get | %.2f ms | < 10 ms%s |\n", get, (get < 10 ? "" : " **missed**")
}'

# counts K: "INSTRUCTIONS FAULTS INVALIDATIONS" of command K ("-" where a tool is missing).
counts() {
    local words instructions=- faults=- invalidations=-
    read -r -a words <<<"${commands[$1]}"
    if command -v valgrind >/dev/null; then
        instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${words[@]}" \
            2>&1 >/dev/null | awk '/Collected :/ { print $NF }')
    fi
    if perf record -q -o "$work/perf.data" -c 1 -e page-faults -e tlb:tlb_flush true \
        >/dev/null 2>&1; then
        for _ in 1 2 3 4 5; do
            perf record -q -o "$work/perf.data" -c 1 -e page-faults -e tlb:tlb_flush \
                "${words[@]}" >/dev/null 2>&1
            perf script -i "$work/perf.data" -F event,trace 2>/dev/null | awk '
                /page-faults/ { faults++ }
                /tlb_flush/ && match($0, /pages:[0-9]+/) { pages += substr($0, RSTART + 6) }
                END { print faults + 0, pages + 0 }'
        done >"$work/counts"
        faults=$(sort -n -k1 "$work/counts" | awk 'NR == 3 { print $1 }')
        invalidations=$(sort -n -k2 "$work/counts" | awk 'NR == 3 { print $2 }')
    fi
    echo "$instructions $faults $invalidations"
}

echo
echo "| command | instructions | page faults | single-page TLB invalidations |"
echo "| --- | ---: | ---: | ---: |"
for k in "${!commands[@]}"; do
    read -r instructions faults invalidations <<<"$(counts "$k")"
    printf '| %s | %s | %s | %s |\n' "${labels[k]}" "$instructions" "$faults" "$invalidations"
done
