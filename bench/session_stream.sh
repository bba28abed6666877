#!/usr/bin/env bash
# Session output streaming beside tmux: MEGABYTES of mixed terminal output (the emulator
# benchmark's streams, bench/term/streams.mjs, repeated) printed by `cat` inside a terminal and
# received by a client, four ways:
#   - tarvic: a daemon session with a subscribed client (the daemon also runs its emulator and
#     sends a gridDiff per batch), release build (bench/common.sh);
#   - tmux control mode: a `tmux -C attach` client counting the decoded bytes of %output lines;
#   - tmux pipe-pane: the pane's output piped into a FIFO;
#   - the floor: the PTY copied straight to a Unix socket (bench/stream/stream_bench.cc).
# The four run in turns (floor, tarvic, tmux -C, pipe-pane, …) for ROUNDS rounds, each way with a
# server of its own started for the round, and every way must have received exactly the bytes
# written. Prints the load, tmux's version, MB/s per way with quartiles and the ratios within each
# round, and the daemon's largest peak resident memory (VmHWM). Needs node and tmux. Every daemon
# and tmux server it starts is stopped at the end.
#   bench/session_stream.sh [MEGABYTES [ROUNDS]]      (defaults: 100 5)
set -euo pipefail
[[ -n "${STREAM_TRACE:-}" ]] && set -x
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
megabytes=${1:-100}
rounds=${2:-5}
work=$(mktemp -d)
socket="tarvic-stream-$$"
tmux_socket=
source "$root/bench/common.sh"
cleanup() {
    [[ -n "${tmux_socket-}" ]] && tmux -L "$tmux_socket" kill-server 2>/dev/null
    daemon_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
unset TMUX

echo "building tarvic and the stream client (release)" >&2
bench_build tarvic tarvic_bench_stream
client="$build/bench/tarvic_bench_stream"

echo "writing ${megabytes} MB of mixed terminal output" >&2
node "$root/bench/term/streams.mjs" "$work/streams" >/dev/null
size=$((megabytes * 1000 * 1000))
input="$work/input.bin"
: >"$input"
while (($(stat -c %s "$input") < size)); do cat "$work"/streams/*.bin >>"$input"; done
truncate -s "$size" "$input"

# way ROUND NAME COMMAND...: one way's run; appends its MB/s once it received every byte.
way() {
    local round=$1 name=$2 mode bytes seconds
    shift 2
    read -r mode bytes seconds < <(timeout 600 "$@") || true
    if [[ "${bytes-}" != "$size" ]]; then
        echo "$name received ${bytes:-no} bytes, not $size" >&2
        exit 1
    fi
    awk -v r="$round" -v n="$name" -v b="$bytes" -v s="$seconds" \
        'BEGIN { printf "%d %s %.1f\n", r, n, b / s / 1e6 }' >>"$work/rates"
}

# tmux_way ROUND NAME SOCKET MODE: a tmux server of its own for one way's run.
tmux_way() {
    # The program of bench/stream/stream_bench.cc, which waits for its ready file.
    local pane="stty -opost -echo; : >'$input.ready'; read x; cat '$input'; exec sleep 100000"
    tmux_socket=$3
    tmux -L "$3" -f /dev/null new-session -d -s bench -x 200 -y 50 "$pane"
    way "$1" "$2" "$client" "$4" "$3" "$input"
    tmux -L "$3" kill-server 2>/dev/null || true
    tmux_socket=
}

export TMUX_TMPDIR="$work"
: >"$work/rates"
daemon_peak=0
load_before=$(load_line)
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds" >&2
    way "$round" floor "$client" raw "$input"
    daemon_start
    way "$round" tarvic "$client" tarvic "$input"
    peak=$(awk '/VmHWM/ { print $2 }' "/proc/$daemon_pid/status")
    ((peak > daemon_peak)) && daemon_peak=$peak
    daemon_stop
    # A server of its own per way and round: a new server on a socket whose server is on its way
    # out fails.
    tmux_way "$round" tmux-control "$socket-control-$round" tmux-control
    tmux_way "$round" pipe-pane "$socket-pipe-$round" pipe-pane
done
load_after=$(load_line)

echo
echo "$megabytes MB of terminal output, cat in a 200x50 terminal to a client; $rounds rounds in" \
    "turns; tmux $(tmux -V | cut -d' ' -f2)"
echo "before: $load_before"
echo "after:  $load_after"
echo
echo "floor: the PTY copied to a Unix socket; tarvic: a daemon session and a subscribed client"
echo "(emulator + gridDiff per batch); tmux-control: tmux -C, %output lines decoded; pipe-pane:"
echo "tmux pipe-pane into a FIFO"
echo
turns_table MB/s "$work/rates"
echo
awk -v t="$(turns_median "$work/rates" tarvic)" \
    -v c="$(turns_median "$work/rates" tmux-control)" \
    -v r="$(turns_median "$work/rates" floor)" -v m="$daemon_peak" 'BEGIN {
    printf "tarvic / tmux -C: %.1fx (target 4x); tarvic / floor: %.2f (target 0.33)\n", t / c, t / r
    printf "daemon peak memory (VmHWM), largest of the rounds: %.1f MB\n", m / 1024
}'
