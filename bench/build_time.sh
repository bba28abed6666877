#!/usr/bin/env bash
# The time of a clean ./test.sh (install check, build, every test) on a small machine, twice:
#   cold: a fresh clone with an empty compiler cache;
#   warm: a second fresh clone in another folder, with the cache the first one filled.
# Both run on CPUS (default 0,1: two cores) with the cache in a folder of their own, so the
# machine's own cache is neither used nor touched. Prints wall minutes, CPU minutes (the build's
# and the tests' processes together) and the compiler cache's hits and misses of each run.
#   bench/build_time.sh [CPUS]          (commits the figures nowhere; run on an idle machine)
# The clones are of the committed HEAD; their folders and the cache are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cpus=${1:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
    if ! /usr/bin/time -o "$work/$name.time" -f '%e %U %S' \
        taskset -c "$cpus" "$clone/test.sh" >"$work/$name.log" 2>&1; then
        echo "$name: ./test.sh failed; the end of its output:" >&2
        tail -n 40 "$work/$name.log" >&2
        exit 1
    fi
    local wall user sys
    read -r wall user sys <"$work/$name.time"
    ccache --print-stats | awk -v name="$name" -v wall="$wall" -v cpu="$((${user%.*} + ${sys%.*}))" '
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
        $1 == "cache_miss" { misses += $2 }
        END { printf "| %s | %.1f | %.1f | %d | %d |\n", name, wall / 60, cpu / 60, hits, misses }'
}

echo "| clean ./test.sh | wall min | CPU min | cache hits | cache misses |"
echo "| --- | ---: | ---: | ---: | ---: |"
run cold
run warm
echo
echo "$(nproc --all) cores, run on $cpus; load$(uptime | sed 's/.*load//')"
