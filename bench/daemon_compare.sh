#!/usr/bin/env bash
# The daemon's request round trip beside tmux's: tarvic's Ping and its Pong on an open connection
# to the daemon (bench/daemon_bench.cc, the daemon in the benchmark's process, release build in
# build/bench/), and a `display-message -p` command of a tmux control-mode client (`tmux -C
# attach`) until its `%end` line (bench/daemon/tmux_rtt.cc), on a tmux server of its own (-L) that
# the script starts in a temporary folder and stops at the end. Both are one request at a time;
# the figures are the median and 90th percentile of single round trips, and tarvic's change
# fan-out (10,000 changes to 50 change streams) besides. Needs g++ and tmux.
#   bench/daemon_compare.sh [COUNT]      (tmux round trips; default 20000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-20000}
work=$(mktemp -d)
socket="tarvic-bench-$$"
export TMUX_TMPDIR="$work"
unset TMUX
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "building the daemon benchmark and the tmux client" >&2
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=ON >/dev/null
cmake --build "$root/build/bench" -j 3 --target tarvic_bench_daemon >/dev/null
g++ -std=c++20 -O2 -o "$work/tmux_rtt" "$root/bench/daemon/tmux_rtt.cc"

echo "measuring tarvic" >&2
bench=$root/build/bench/bench/tarvic_bench_daemon
# CSV: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,
# error_occurred,error_message, then the benchmark's counters in name order.
ping_line=$("$bench" --benchmark_filter=PingRoundTrip --benchmark_min_time=2 \
    --benchmark_format=csv 2>/dev/null | grep '^"BM_')
tarvic_p50=$(cut -d, -f11 <<<"$ping_line")
tarvic_p90=$(cut -d, -f12 <<<"$ping_line")
fan_line=$("$bench" --benchmark_filter=ChangeFanOut --benchmark_format=csv 2>/dev/null | grep '^"BM_')
fan_rate=$(cut -d, -f7 <<<"$fan_line")
fan_lost=$(cut -d, -f11 <<<"$fan_line")

echo "measuring tmux $(tmux -V | cut -d' ' -f2)" >&2
tmux -L "$socket" -f /dev/null new-session -d -s bench -x 80 -y 24
read -r tmux_p50 _ tmux_p90 < <("$work/tmux_rtt" "$socket" "$count")

printf '\n| round trip | median | 90th percentile |\n|---|---|---|\n'
printf '| tarvic daemon, Ping | %.1f µs | %.1f µs |\n' "$tarvic_p50" "$tarvic_p90"
printf '| tmux -C, display-message -p | %.1f µs | %.1f µs |\n' "$tmux_p50" "$tmux_p90"
printf '\nchange fan-out, 10,000 changes to 50 streams: %.0f delivered events/s (%.0f lost)\n' \
    "$fan_rate" "$fan_lost"
