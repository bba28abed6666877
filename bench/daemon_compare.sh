#!/usr/bin/env bash
# The daemon's request round trip beside tmux's, each client a process of its own talking to a
# server process:
#   - tarvic: `tarvic daemon run` (release build, bench/common.sh) in a home of its own, and
#     bench/daemon/tarvic_rtt.cc sending one Ping at a time on an open connection until its Pong;
#   - tmux: a server of its own (-L), and bench/daemon/tmux_rtt.cc driving a control-mode client
#     (`tmux -C attach`) with one `display-message -p x` at a time until its `%end` line.
# Both clients run in turns (tarvic, tmux, …) for ROUNDS rounds of COUNT round trips after one
# round not counted, clients and servers pinned to the same CPUS; each checks every answer (a
# Pong; the line "x") and both must have answered COUNT. Prints the load, tmux's version, the
# median and 90th percentile of single round trips per round, with their medians over the rounds
# and the ratios within each round; then tarvic's change fan-out (10,000 changes to 50 change
# streams, tarvic alone: tmux has no such thing). Every server it starts is stopped at the end.
# Needs g++ and tmux.
#   bench/daemon_compare.sh [COUNT [ROUNDS [CPUS]]]      (defaults: 5000 11 0-3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-5000}
rounds=${2:-11}
cpus=${3:-0-3}
work=$(mktemp -d)
socket="tarvic-bench-$$"
source "$root/bench/common.sh"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    daemon_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
unset TMUX

echo "building the daemon, its client and the tmux client" >&2
bench_build tarvic tarvic_bench_rtt tarvic_bench_daemon
g++ -std=c++20 -O2 -o "$work/tmux_rtt" "$root/bench/daemon/tmux_rtt.cc"
fan_bench=$build/bench/tarvic_bench_daemon

# The servers are pinned to the clients' processors too (tmux's server inherits its first
# client's), so that both round trips cross between the same processors.
daemon_start
taskset -a -p -c "$cpus" "$daemon_pid" >/dev/null
export TMUX_TMPDIR="$work"
taskset -c "$cpus" tmux -L "$socket" -f /dev/null new-session -d -s bench -x 80 -y 24

# one NAME COMMAND...: one client's run, pinned; appends its median and 90th percentile.
one() {
    local name=$1 answered p50 p90
    shift
    read -r answered p50 _ p90 < <(taskset -c "$cpus" "$@")
    if [[ "$answered" != "$count" ]]; then
        echo "$name answered $answered round trips, not $count" >&2
        exit 1
    fi
    ((round == 0)) && return
    echo "$round $name $p50" >>"$work/p50"
    echo "$round $name $p90" >>"$work/p90"
}

echo "measuring in turns" >&2
: >"$work/p50"
: >"$work/p90"
load_before=$(load_line)
for ((round = 0; round <= rounds; round++)); do
    one tarvic "$build/bench/tarvic_bench_rtt" "$count"
    one tmux "$work/tmux_rtt" "$socket" "$count"
done
load_after=$(load_line)

echo
echo "$count round trips a round, $rounds rounds in turns after 1 not counted, pinned to $cpus;" \
    "tmux $(tmux -V | cut -d' ' -f2)"
echo "before: $load_before"
echo "after:  $load_after"
echo
echo "median round trip of each round (tarvic: Ping to Pong; tmux: display-message -p to %end):"
turns_table µs "$work/p50"
echo
echo "90th percentile of each round:"
turns_table µs "$work/p90"

daemon_stop
echo
# CSV: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,
# error_occurred,error_message, then the benchmark's counters in name order.
fan_line=$("$fan_bench" --benchmark_filter=ChangeFanOut --benchmark_format=csv 2>/dev/null |
    grep '^"BM_')
printf 'change fan-out, 10,000 changes to 50 streams: %.0f delivered events/s (%.0f lost)\n' \
    "$(cut -d, -f7 <<<"$fan_line")" "$(cut -d, -f11 <<<"$fan_line")"
