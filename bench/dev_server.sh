#!/usr/bin/env bash
# Load on the dev server beside python3 -m http.server and a bare cpp-httplib server (the floor):
# 50 connections sending 20,000 requests each for the status answer and for a 100 KB document,
# then 200 open event streams receiving a burst of 1,000 file events; throughput and the dev
# server's peak resident memory. One run; every server it starts is stopped when it ends.
#
#   bench/dev_server.sh [BUILD_DIR]   (a Release build with tarvic and tarvic_bench_dev_floor)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build-rel}" && pwd)
TARVIC=$build/tarvic
FLOOR=$build/bench/tarvic_bench_dev_floor
REQUESTS=${REQUESTS:-20000}
CONNECTIONS=${CONNECTIONS:-50}

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvic-dev-bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"

project=$work/proj
mkdir -p "$project/docs"
printf 'id: bench\nname: Bench\noverlay:\n  docRoots:\n    - docs\n' >"$project/project.yaml"
for i in $(seq 1 1600); do printf 'Line %04d of the benchmark document, some words to read.\n' "$i"; done |
    head -c 102400 >"$project/docs/big.md"
lines=$(wc -l <"$project/docs/big.md")
printf 'first\n' >"$project/docs/events.md"
git -C "$project" init -q -b main
git -C "$project" -c user.name=b -c user.email=b@e commit -q --allow-empty -m init
git config --global user.name "Bench"
cp "$project/docs/big.md" "$work/big.md"
printf '{"project_name":"Bench","user":"bench","version":"0.1.0","doc_roots":["docs"]}' >"$work/status.json"

port() { echo $((20000 + RANDOM % 40000)); }
wait_for() {
    local url=$1
    for _ in $(seq 200); do curl -s -o /dev/null "$url" && return 0; sleep 0.05; done
    echo "no answer from $url" >&2
    return 1
}
DEV=$(port) PY=$(port) BASE=$(port)
(cd "$project" && exec "$TARVIC" --project "$project" dev --port "$DEV") >/dev/null 2>"$work/dev.err" &
dev_pid=$!
pids+=("$dev_pid")
(cd "$work" && exec python3 -m http.server --bind 127.0.0.1 "$PY") >/dev/null 2>&1 &
pids+=($!)
"$FLOOR" "$BASE" "$work/big.md" &
floor_pid=$!
pids+=("$floor_pid")
wait_for "http://127.0.0.1:$DEV/api/status"
wait_for "http://127.0.0.1:$PY/status.json"
wait_for "http://127.0.0.1:$BASE/api/status"

# cpu_ms PID: the processor time the process has used so far, in milliseconds.
cpu_ms() {
    awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / hz) }' "/proc/$1/stat"
}
# load NAME URL [PID]: one ab run, keep-alive where the server offers it; with PID, the server's
# processor time per request too (steadier than the rate on a machine shared with other work).
load() {
    local out before=0 cpu=""
    [ -n "${3:-}" ] && before=$(cpu_ms "$3")
    out=$(ab -q -r -k -n "$REQUESTS" -c "$CONNECTIONS" "$2" 2>&1) || true
    [ -n "${3:-}" ] && cpu=$(awk -v a="$before" -v b="$(cpu_ms "$3")" -v n="$REQUESTS" \
        'BEGIN { printf "  server CPU %.1f us/request", (b - a) * 1000 / n }')
    printf '%-40s %10s req/s  failed %s%s\n' "$1" \
        "$(sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p' <<<"$out")" \
        "$(sed -n 's/^Failed requests: *//p' <<<"$out")" "$cpu"
}
# The status answer is kept between requests only once the files it is read from are two seconds
# old, as they are in use; the project was made just now.
sleep 2
echo "$CONNECTIONS connections, $REQUESTS requests each run"
load "status: tarvic dev" "http://127.0.0.1:$DEV/api/status" "$dev_pid"
load "status: python3 http.server (static)" "http://127.0.0.1:$PY/status.json"
load "status: cpp-httplib floor" "http://127.0.0.1:$BASE/api/status" "$floor_pid"
load "100 KB document: tarvic dev" "http://127.0.0.1:$DEV/api/files?path=docs/big.md&start=1&end=$lines" \
    "$dev_pid"
load "100 KB document: python3 http.server" "http://127.0.0.1:$PY/big.md"
load "100 KB document: cpp-httplib floor" "http://127.0.0.1:$BASE/doc" "$floor_pid"

python3 "$here/dev_streams.py" "$DEV" 200 1000 docs/events.md
echo "tarvic dev peak RSS: $(sed -n 's/^VmHWM: *//p' "/proc/$dev_pid/status")"
