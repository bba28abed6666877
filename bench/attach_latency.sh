#!/usr/bin/env bash
# Keystroke-to-echo round trip through `tarvic sessions attach` (attach -> daemon -> session's
# terminal -> daemon -> attach) beside the same through `tmux attach` (client -> server -> pane ->
# server -> client) and `dtach -a` (client -> master -> pty -> master -> client), all driven by
# one harness on pseudo-terminals of the same size it makes (bench/attach/echo_latency.py), all
# running the same `cat` (its output dropped) on a terminal without line editing but with echo,
# so that each key's echo comes from the session's own terminal at once. A tmux client hands its
# terminal to the server, so a key there crosses one process less each way; a dtach client relays
# keys and output through its own process exactly as the attach client does, but its master keeps
# no terminal emulator and speaks no protocol beyond raw bytes, so dtach's row is what the relay
# itself costs on this machine. One key at a time, each sent once the client has put the terminal
# in raw mode; the programs take turns key by key, so all are measured at the same load. Each
# round prints the machine's load, then per program the median, the 99th percentile, the context
# switches and processor time per key of its client and of its server (the tmux server, dtach's
# master; when `perf` can count them) and their wake-ups per key (voluntary switches: the
# hand-offs between threads, which load does not add to).
# BASELINE_TARVIC=<another tarvic binary> adds that build's attach client against that build's
# own daemon (its own data directory), so that a change on either side shows in one run.
# Release build in build/bench/; its own daemons, home, tmux server and dtach master, stopped at
# the end.
#   bench/attach_latency.sh [COUNT] [ROUNDS]     (keys per program and round; default 1000, 3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" test >&2
count=${1:-1000}
rounds=${2:-3}
work=$(mktemp -d)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_RUNTIME_DIR="$work/run" TMUX_TMPDIR="$work" PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
unset TMUX
socket="tarvic-bench-$$"
daemon=""
base_daemon=""
dtach_master=""
base_data="$work/base-data"
# The session programs the daemons started carry this run's data directories and the session
# terminal.
session_pids() {
    grep -lzxE "XDG_DATA_HOME=($XDG_DATA_HOME|$base_data)" /proc/[0-9]*/environ 2>/dev/null |
        xargs -r grep -lzx "TERM_PROGRAM=Tarvic" 2>/dev/null | sed -E 's|/proc/([0-9]+)/environ|\1|'
}
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    # It ends on the signal, which is its status.
    [[ -n $dtach_master ]] && kill "$dtach_master" 2>/dev/null && { wait "$dtach_master" 2>/dev/null || true; }
    [[ -n $daemon ]] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    [[ -n $base_daemon ]] && kill "$base_daemon" 2>/dev/null && wait "$base_daemon" 2>/dev/null
    local pids
    pids=$(session_pids || true)
    [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "building tarvic (release)" >&2
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=ON >/dev/null
cmake --build "$root/build/bench" -j 2 --target tarvic >/dev/null
tarvic="$root/build/bench/tarvic"
latency="$root/bench/attach/echo_latency.py"

# Starts BINARY's daemon on DATA_DIR (XDG_DATA_HOME) and makes the session the keys go to; the
# daemon's process id in $started.
start_daemon() {
    local binary=$1 data=$2
    mkdir -p "$data"
    XDG_DATA_HOME="$data" "$binary" daemon run >/dev/null 2>&1 &
    started=$!
    # "not running" holds "running" too: the socket is what shows the daemon listening.
    for _ in $(seq 200); do [[ -S $data/com.tarvic.app/daemon.sock ]] && break; sleep 0.05; done
    [[ -S $data/com.tarvic.app/daemon.sock ]] || { echo "the daemon did not start" >&2; exit 1; }
    XDG_DATA_HOME="$data" python3 "$root/tests/e2e/tools/pty_harness.py" create bench-cat "bench" \
        "$work" -- /bin/sh -c "$program"
}
program='stty -icanon; exec cat >/dev/null'
start_daemon "$tarvic" "$XDG_DATA_HOME"
daemon=$started
if [[ -n ${BASELINE_TARVIC:-} ]]; then
    start_daemon "$BASELINE_TARVIC" "$base_data"
    base_daemon=$started
fi

# The status line stays off: its redraws hold letters a key could be mistaken for.
tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 24 -s bench "$program" \; \
    set -g status off
tmux_server=$(tmux -L "$socket" display-message -p '#{pid}')
# -N keeps the master in the foreground, so that its process id is known; -E and `-r none` keep
# the detach key and the redraw on attach out of the keys' way.
dtach_socket="$work/dtach.sock"
dtach -N "$dtach_socket" -E /bin/sh -c "$program" </dev/null >/dev/null 2>&1 &
dtach_master=$!
for _ in $(seq 200); do [[ -S $dtach_socket ]] && break; sleep 0.05; done
[[ -S $dtach_socket ]] || { echo "the dtach master did not start" >&2; exit 1; }

for round in $(seq "$rounds"); do
    echo "round $round: $count keys per program, taking turns" >&2
    baseline=()
    [[ -n ${BASELINE_TARVIC:-} ]] && baseline=(:: "baseline-sessions-attach"
        "Press Ctrl-\\ to detach." "$base_daemon" env XDG_DATA_HOME="$base_data"
        "$BASELINE_TARVIC" sessions attach bench-cat)
    results=$(python3 "$latency" "$count" \
        :: "tarvic-sessions-attach" "Press Ctrl-\\ to detach." "$daemon" \
            "$tarvic" sessions attach bench-cat "${baseline[@]}" \
        :: "tmux-attach" "" "$tmux_server" tmux -L "$socket" attach -t bench \
        :: "dtach-attach" "" "$dtach_master" dtach -a "$dtach_socket" -E -r none)
    echo "round $round, load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
    printf '  %-24s %12s %10s %20s %18s %18s\n' "keystroke to echo" "median (us)" "p99 (us)" \
        "switches/key (c/s)" "cpu us/key (c/s)" "wake-ups/key (c/s)"
    while read -r label median p99 switches cpu wakes; do
        printf '  %-24s %12s %10s %20s %18s %18s\n' "${label//-/ }" "$median" "$p99" "$switches" \
            "$cpu" "$wakes"
    done <<<"$results"
done
