# What the comparison scripts share, sourced after they set $root (the checkout) and $work (a
# temporary folder they remove): the packages, the release build, the load, and the summary of
# measurements taken in turns.

# bench_build TARGET...: the packages the benchmarks need, then the release build in
# build/release/ (or $TARVIC_BENCH_BUILD) with the given targets; sets $build and $tarvic.
bench_build() {
    bash "$root/scripts/install-deps.sh" test >&2
    build=${TARVIC_BENCH_BUILD:-$root/build/release}
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
        -DTARVIC_BENCH=ON >/dev/null
    cmake --build "$build" -j 4 --target "$@" >/dev/null
    tarvic=$build/tarvic
}

# interleave_build: bench/interleave.cc into $work/interleave.
interleave_build() {
    g++ -std=c++20 -O2 -o "$work/interleave" "$root/bench/interleave.cc"
}

# load_line: the load average now, as /proc/loadavg gives it, with the number of processors.
load_line() {
    printf 'load average (1, 5, 15 min): %s; %s processors\n' \
        "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
}

# turns_table UNIT FILE: FILE holds "ROUND NAME VALUE" lines, every name measured once a round,
# the first name of a round being the base. Prints per name the median with its quartiles, then
# each other name against the base: the ratio of the medians and the median of the ratios within
# each round (with their quartiles), which a load that comes and goes moves least.
turns_table() {
    awk -v unit="$1" '
        function sort(a, n,   i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                    t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
                }
        }
        function quantile(a, n, q,   at, low) {
            at = q * (n - 1); low = int(at)
            return low + 1 >= n ? a[n] : a[low + 1] + (a[low + 2] - a[low + 1]) * (at - low)
        }
        !($2 in seen) { seen[$2] = ++names; order[names] = $2 }
        !($1 in round_seen) { round_seen[$1] = 1; rounds[++nr] = $1 }
        { value[$2, $1] = $3 }
        END {
            base = order[1]
            printf "%-44s %12s %12s %12s\n", "measured (" unit ")", "median", "p25", "p75"
            for (k = 1; k <= names; k++) {
                n = 0; delete v
                for (r = 1; r <= nr; r++)
                    if ((order[k], rounds[r]) in value) v[++n] = value[order[k], rounds[r]]
                sort(v, n)
                median[k] = quantile(v, n, 0.5)
                printf "%-44s %12.5g %12.5g %12.5g\n", order[k], median[k],
                    quantile(v, n, 0.25), quantile(v, n, 0.75)
            }
            for (k = 2; k <= names; k++) {
                n = 0; delete v
                for (r = 1; r <= nr; r++)
                    if ((order[k], rounds[r]) in value && value[base, rounds[r]] != 0)
                        v[++n] = value[order[k], rounds[r]] / value[base, rounds[r]]
                sort(v, n)
                printf "%s / %s: %.2fx (medians); per round %.2fx (p25 %.2fx, p75 %.2fx)\n",
                    order[k], base, median[k] / median[1], quantile(v, n, 0.5),
                    quantile(v, n, 0.25), quantile(v, n, 0.75)
            }
        }' "$2"
}

# turns_median FILE NAME: the median of NAME's values in a turns_table file.
turns_median() {
    awk -v name="$2" '$2 == name { print $3 }' "$1" | sort -g |
        awk '{ v[NR] = $1 }
         END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# daemon_start: a home of its own under $work, then `tarvic daemon run` in it, awaited until its
# socket is there (a client command could start a daemon of its own); sets $daemon_pid. The
# caller stops it with daemon_stop, also on failure.
daemon_start() {
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
    export XDG_RUNTIME_DIR="$work/home/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    "$tarvic" daemon run >"$work/daemon.out" 2>&1 &
    daemon_pid=$!
    local socket="$XDG_DATA_HOME/com.tarvic.app/daemon.sock"
    for _ in $(seq 200); do
        [[ -S "$socket" ]] && return 0
        kill -0 "$daemon_pid" 2>/dev/null || { cat "$work/daemon.out" >&2; exit 1; }
        sleep 0.05
    done
    echo "the daemon did not listen on $socket" >&2
    exit 1
}

daemon_stop() {
    if [[ -n "${daemon_pid-}" ]]; then
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    daemon_pid=
}
