#!/usr/bin/env bash
# The time of a clean ./test.sh (install check, build, every test) on a small machine, twice:
#   cold: a fresh clone with an empty compiler cache;
#   warm: a second fresh clone in another folder, with the cache the first one filled.
# Both run on CPUS (default 6,7: two cores) with the cache in a folder of their own, so the
# machine's own cache is neither used nor touched. While they run, every other process on the
# machine is kept off CPUS (moved to the other cores every 2 s; the processes of the measured run
# are those whose affinity is CPUS, which their children inherit), and put back on every core at
# the end. Prints wall minutes, CPU minutes (the build's and the tests' processes together) and
# the compiler cache's hits and misses of each run.
#   bench/build_time.sh [--build-only] [CPUS]     (commits the figures nowhere)
# --build-only stops each ./test.sh after its build (installs, configuration and build timed).
# BUILD_TIME_LOGS=DIR keeps the output of both runs there (cold.log, warm.log).
# The clones are of the committed HEAD; their folders and the cache are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" test >&2
build_only=""
if [[ "${1-}" == --build-only ]]; then
    build_only=1
    shift
fi
cpus=${1:-6,7}
all="0-$(($(nproc --all) - 1))"
work=$(mktemp -d)
reserver=""

# The CPU lists as the kernel prints them ("6,7" is "6-7"): the reserved ones and the others.
cpu_list() { taskset -c "$1" sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status; }
reserved=$(cpu_list "$cpus")
others=$(cpu_list "$(python3 -c '
import sys
cpus = set()
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    cpus.update(range(int(lo), int(hi or lo) + 1))
print(",".join(str(c) for c in range(int(sys.argv[2])) if c not in cpus))' "$reserved" "$(nproc --all)")")

# with_affinity LIST...: the processes (not kernel threads, not the machine's init) whose CPU list
# is one of LIST; "!" before the lists selects those whose CPU list is none of them.
with_affinity() {
    awk -v lists="$*" '
        BEGIN { n = split(lists, l, " "); negate = l[1] == "!"; for (i = 1 + negate; i <= n; i++) want[l[i]] = 1 }
        FNR == 1 { pid = ""; kernel = 0 }
        /^Pid:/ { pid = $2 }
        /^Kthread:/ { kernel = $2 }
        /^Cpus_allowed_list:/ { if (pid > 1 && !kernel && ((($2 in want) ? 1 : 0) != negate)) print pid }
    ' /proc/[0-9]*/status 2>/dev/null
}

# Moves every process but the measured ones off the reserved CPUs, every 2 s until killed.
keep_off() {
    local pid
    while :; do
        for pid in $(with_affinity ! "$reserved" "$others"); do
            taskset -a -p -c "$others" "$pid" >/dev/null 2>&1 || true
        done
        sleep 2
    done
}

# Puts the processes moved off the reserved CPUs back on every core.
restore() {
    local pid
    for pid in $(with_affinity "$others"); do
        taskset -a -p -c "$all" "$pid" >/dev/null 2>&1 || true
    done
}

finish() {
    if [[ -n "$reserver" ]]; then
        kill "$reserver" 2>/dev/null || true
        wait "$reserver" 2>/dev/null || true
        restore
    fi
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"
# The machine's ccache settings stay out; only what the build itself sets counts.
export CCACHE_CONFIGPATH="$CCACHE_DIR/ccache.conf"
printf 'max_size = 20G\n' >"$CCACHE_CONFIGPATH"

# run NAME: clones HEAD into $work/NAME and times its ./test.sh; prints one table row.
run() {
    local name=$1 clone="$work/$1" times
    git clone -q --no-hardlinks "$root" "$clone"
    ccache --zero-stats >/dev/null
    echo "$name: ./test.sh in $clone on CPUs $cpus" >&2
    local status=passed
    if ! /usr/bin/time -o "$work/$name.time" -f '%e %U %S' \
        taskset -c "$cpus" env ${build_only:+TARVIC_TEST_BUILD_ONLY=1} "$clone/test.sh" \
        >"$work/$name.log" 2>&1; then
        # The time still counts; what failed is shown.
        status=failed
        echo "$name: ./test.sh failed; the end of its output:" >&2
        grep -E 'tests passed|^ *[0-9]+ - |Failed|FAILED' "$work/$name.log" | tail -n 30 >&2
    fi
    [[ -n "${BUILD_TIME_LOGS-}" ]] && cp "$work/$name.log" "$BUILD_TIME_LOGS/$name.log"
    local wall user sys
    read -r wall user sys < <(tail -n 1 "$work/$name.time")
    ccache --print-stats | awk -v name="$name ($status)" -v wall="$wall" -v cpu="$((${user%.*} + ${sys%.*}))" '
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
        $1 == "cache_miss" { misses += $2 }
        END { printf "| %s | %.1f | %.1f | %d | %d |\n", name, wall / 60, cpu / 60, hits, misses }'
}

keep_off &
reserver=$!
echo "| clean ./test.sh${build_only:+, up to the build} | wall min | CPU min | cache hits | cache misses |"
echo "| --- | ---: | ---: | ---: | ---: |"
run cold
run warm
echo
echo "$(nproc --all) cores, run on $reserved (the others kept off them); load at the end$(uptime | sed 's/.*load//')"
