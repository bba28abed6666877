#!/usr/bin/env bash
# Session output streaming beside tmux: 100 MB of mixed terminal output (the emulator
# benchmark's streams, bench/term/streams.mjs, repeated) printed by `cat` inside a terminal and
# received by a client, one run each, side by side:
#   - tarvic: a daemon session with a subscribed client (the daemon also runs its emulator and
#     sends a gridDiff per batch), release build in build/bench/;
#   - tmux control mode: a `tmux -C attach` client counting the decoded bytes of %output lines;
#   - tmux pipe-pane: the pane's output piped into a FIFO;
#   - the floor: the PTY copied straight to a Unix socket (bench/stream/stream_bench.cc).
# Prints MB/s per way, the ratios and the daemon's peak resident memory (VmHWM). Needs node and
# tmux. Every daemon and tmux server it starts is stopped at the end.
#   bench/session_stream.sh [MEGABYTES]      (default 100)
set -euo pipefail
[[ -n "${STREAM_TRACE:-}" ]] && set -x
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIC_BENCH_BUILD:-$root/build/bench}
megabytes=${1:-100}
work=$(mktemp -d)
socket="tarvic-stream-$$"
daemon_pid=
export TMUX_TMPDIR="$work"
unset TMUX
stop_daemon() {
    if [[ -n "$daemon_pid" ]]; then
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    daemon_pid=
}
cleanup() {
    tmux -L "$socket-control" kill-server 2>/dev/null || true
    tmux -L "$socket-pipe" kill-server 2>/dev/null || true
    stop_daemon
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "building tarvic and the stream client (release)" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target tarvic tarvic_bench_stream >/dev/null
tarvic="$build/src/tarvic"
[[ -x "$tarvic" ]] || tarvic="$build/tarvic"
client="$build/bench/tarvic_bench_stream"

echo "writing ${megabytes} MB of mixed terminal output" >&2
node "$root/bench/term/streams.mjs" "$work/streams" >/dev/null
size=$((megabytes * 1000 * 1000))
input="$work/input.bin"
: >"$input"
while (($(stat -c %s "$input") < size)); do cat "$work"/streams/*.bin >>"$input"; done
truncate -s "$size" "$input"

mbps() { awk -v b="$2" -v s="$3" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }

echo "measuring tarvic" >&2
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
export XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$tarvic" daemon run >"$work/daemon.out" 2>&1 &
daemon_pid=$!
# The daemon is ready once its socket is there (a client command could start a daemon of its own).
daemon_socket="$XDG_DATA_HOME/com.tarvic.app/daemon.sock"
for _ in $(seq 200); do
    [[ -S "$daemon_socket" ]] && break
    kill -0 "$daemon_pid" 2>/dev/null || { cat "$work/daemon.out" >&2; exit 1; }
    sleep 0.05
done
[[ -S "$daemon_socket" ]] || { echo "the daemon did not listen on $daemon_socket" >&2; exit 1; }
read -r _ tarvic_bytes tarvic_secs < <(timeout 600 "$client" tarvic "$input")
daemon_peak=$(awk '/VmHWM/ { print $2 }' "/proc/$daemon_pid/status")
stop_daemon

echo "measuring tmux $(tmux -V | cut -d' ' -f2)" >&2
pane="stty -opost -echo; read x; cat '$input'; exec sleep 100000"
# A server of its own per way: a new server on a socket whose server is on its way out fails.
tmux -L "$socket-control" -f /dev/null new-session -d -s bench -x 200 -y 50 "$pane"
read -r _ control_bytes control_secs < <(timeout 600 "$client" tmux-control "$socket-control" "$input")
tmux -L "$socket-control" kill-server 2>/dev/null || true
tmux -L "$socket-pipe" -f /dev/null new-session -d -s bench -x 200 -y 50 "$pane"
read -r _ pipe_bytes pipe_secs < <(timeout 600 "$client" pipe-pane "$socket-pipe" "$input")
tmux -L "$socket-pipe" kill-server 2>/dev/null || true

echo "measuring the floor" >&2
read -r _ raw_bytes raw_secs < <(timeout 600 "$client" raw "$input")

tarvic_rate=$(mbps tarvic "$tarvic_bytes" "$tarvic_secs")
control_rate=$(mbps control "$control_bytes" "$control_secs")
pipe_rate=$(mbps pipe "$pipe_bytes" "$pipe_secs")
raw_rate=$(mbps raw "$raw_bytes" "$raw_secs")
printf '\nload: %s\n\n' "$(uptime | sed 's/.*load average: //')"
printf '| %s MB of terminal output, cat in a terminal to a client | MB/s |\n|---|---|\n' "$megabytes"
printf '| tarvic daemon session, subscribed client (emulator + gridDiff per batch) | %s |\n' "$tarvic_rate"
printf '| tmux -C, %%output lines decoded | %s |\n' "$control_rate"
printf '| tmux pipe-pane into a FIFO | %s |\n' "$pipe_rate"
printf '| floor: PTY copied to a Unix socket | %s |\n' "$raw_rate"
awk -v t="$tarvic_rate" -v c="$control_rate" -v r="$raw_rate" -v m="$daemon_peak" 'BEGIN {
    printf "\ntarvic / tmux -C: %.1fx (target 4x); tarvic / floor: %.2f (target 0.33)\n", t / c, t / r
    printf "daemon peak memory (VmHWM): %.1f MB\n", m / 1024
}'
