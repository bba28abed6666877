#!/usr/bin/env bash
# The terminal emulator benchmark: tarvic (feed alone, and feed + diff + JSON per chunk), libvterm
# and @xterm/headless on the same recorded and generated streams, 4 KiB chunks, 80x24 and 200x50,
# 10,000 lines of scrollback. Prints MB/s per stream, the ratios to the peers, the memory each
# harness gains over 10,000 lines of history, and the targets missed.
#   bench/term_bench.sh [SECONDS_PER_MEASUREMENT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIC_BENCH_BUILD:-$root/build/bench}
seconds=${1:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/tests/conformance/install.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=ON >/dev/null
cmake --build "$build" --target tarvic_bench_term >/dev/null
bench="$build/bench/tarvic_bench_term"
[[ -x "$bench" ]] || { echo "tarvic_bench_term was not built: is libvterm-dev installed?" >&2; exit 1; }

node "$root/bench/term/streams.mjs" "$work/streams"

# Stream by stream, the native harness and then the xterm one, so that all three emulators of a
# row are measured close together in time.
: >"$work/xterm.jsonl"
for file in "$work"/streams/*.bin; do
    name=$(basename "$file" .bin)
    echo "measuring $name" >&2
    TERM_BENCH_STREAMS="$work/streams" "$bench" --benchmark_filter="/$name/" \
        --benchmark_min_time="$seconds" --benchmark_format=json >"$work/native_$name.json"
    node "$root/bench/term/xterm_bench.mjs" throughput "$work/streams" "$seconds" "$name" \
        >>"$work/xterm.jsonl"
done

: >"$work/memory.jsonl"
for geometry in 80x24 200x50; do
    cols=${geometry%x*}
    rows=${geometry#*x}
    input="$work/streams/memory_$geometry.mem"
    "$bench" --memory tarvic "$cols" "$rows" "$input" >>"$work/memory.jsonl"
    "$bench" --memory libvterm "$cols" "$rows" "$input" >>"$work/memory.jsonl"
    node --expose-gc "$root/bench/term/xterm_bench.mjs" memory "$cols" "$rows" "$input" \
        >>"$work/memory.jsonl"
done

node "$root/bench/term/report.mjs" "$work"
