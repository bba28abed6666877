#!/usr/bin/env bash
# The terminal emulator benchmark: tarvic (feed alone, and feed + diff + JSON per chunk), libvterm
# and @xterm/headless on the same recorded and generated streams, 4 KiB chunks, 80x24 and 200x50,
# 10,000 lines of scrollback. xterm.js runs in three forms: its default widths; the Unicode 11
# addon's; and with the grapheme addon loaded too, which also joins clusters — the Unicode work
# tarvic's emulator does on every character, so the targets set tarvic beside the faster of
# libvterm and that form (the Unicode 11 form's and the default form's ratios are printed too).
# Stream by stream, the native harness and then each xterm form run in turns, for ROUNDS rounds;
# the table takes each figure's median over the rounds. Rates come from processor time, on every
# side. Prints the load, the peers' versions, MB/s per stream, the ratios, the memory each harness
# gains over 10,000 lines of history, and the targets missed.
#   bench/term_bench.sh [SECONDS_PER_MEASUREMENT [ROUNDS [STREAM]]]     (defaults: 1 3, every stream)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-1}
rounds=${2:-3}
only=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/common.sh"

bash "$root/tests/conformance/install.sh"
bench_build tarvic_bench_term
bench="$build/bench/tarvic_bench_term"
[[ -x "$bench" ]] || { echo "tarvic_bench_term was not built: is libvterm-dev installed?" >&2; exit 1; }

node "$root/bench/term/streams.mjs" "$work/streams"

load_before=$(load_line)
: >"$work/xterm.jsonl"
for ((round = 1; round <= rounds; round++)); do
    for file in "$work"/streams/*.bin; do
        name=$(basename "$file" .bin)
        [[ -n "$only" && "$name" != "$only" ]] && continue
        echo "round $round of $rounds: $name" >&2
        TERM_BENCH_STREAMS="$work/streams" "$bench" --benchmark_filter="/$name/" \
            --benchmark_min_time="$seconds" --benchmark_format=json >"$work/native_${name}_$round.json"
        for form in default unicode11 graphemes; do
            node "$root/bench/term/xterm_bench.mjs" throughput "$work/streams" "$seconds" "$name" \
                "$form" >>"$work/xterm.jsonl"
        done
    done
done
load_after=$(load_line)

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

version() { node -p "require('$root/tests/conformance/node_modules/$1/package.json').version"; }
echo "$rounds rounds in turns, ${seconds}s a measurement; libvterm $(pkg-config --modversion vterm)," \
    "@xterm/headless $(version @xterm/headless), @xterm/addon-unicode11" \
    "$(version @xterm/addon-unicode11), @xterm/addon-unicode-graphemes" \
    "$(version @xterm/addon-unicode-graphemes), node $(node --version)"
echo "before: $load_before"
echo "after:  $load_after"
echo
node "$root/bench/term/report.mjs" "$work"
