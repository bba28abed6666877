#!/usr/bin/env bash
# Load on the dev server beside python3 -m http.server and a bare cpp-httplib server (the floor,
# bench/dev_floor_server.cc): REQUESTS requests on CONNECTIONS connections for the status answer
# and for a 100 KB document, keep-alive where the server offers it; then 200 open event streams
# receiving a burst of 1,000 file events; throughput and the dev server's peak resident memory.
# Python's server is sent 5 connections at a time: its listen queue holds 5, and connections
# beyond it wait for the kernel's retransmission instead of an answer, a figure of the queue and
# not of the server.
# The answers are checked before anything is timed: the status answer is the same bytes from all
# three, the document the same text. Then the servers are loaded in turns (floor, tarvic, python,
# the status then the document) for ROUNDS rounds; every load must have no failed request.
# Prints the load, the peers' versions, requests per second with quartiles and the ratios within
# each round, and the server processor time per request of tarvic and the floor (steadier than
# the rate on a machine shared with other work). Every server it starts is stopped at the end.
#   bench/dev_server.sh [ROUNDS]      (default 5; REQUESTS=20000 CONNECTIONS=50 in the environment)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
REQUESTS=${REQUESTS:-20000}
CONNECTIONS=${CONNECTIONS:-50}
PY_CONNECTIONS=$((CONNECTIONS < 5 ? CONNECTIONS : 5))

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvic-dev-bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
source "$root/bench/common.sh"

echo "building tarvic and the floor" >&2
bench_build tarvic tarvic_bench_dev_floor
FLOOR=$build/bench/tarvic_bench_dev_floor
[[ -x "$FLOOR" ]] || { echo "the floor was not built: is cpp-httplib installed?" >&2; exit 1; }

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
project=$work/proj
mkdir -p "$project/docs"
printf 'id: bench\nname: Bench\noverlay:\n  docRoots:\n    - docs\n' >"$project/project.yaml"
for i in $(seq 1 1600); do printf 'Line %04d of the benchmark document, some words to read.\n' "$i"; done |
    head -c 102400 >"$project/docs/big.md"
lines=$(wc -l <"$project/docs/big.md")
printf 'first\n' >"$project/docs/events.md"
git config --global user.name "Bench"
git -C "$project" init -q -b main
git -C "$project" -c user.email=b@e commit -q --allow-empty -m init
cp "$project/docs/big.md" "$work/big.md"
printf '{"project_name":"Bench","user":"Bench","version":"0.1.0","doc_roots":["docs"]}' \
    >"$work/status.json"

port() { echo $((20000 + RANDOM % 40000)); }
wait_for() {
    local url=$1
    for _ in $(seq 200); do curl -s -o /dev/null "$url" && return 0; sleep 0.05; done
    echo "no answer from $url" >&2
    return 1
}
DEV=$(port) PY=$(port) BASE=$(port)
(cd "$project" && exec "$tarvic" --project "$project" dev --port "$DEV") >/dev/null 2>"$work/dev.err" &
dev_pid=$!
pids+=("$dev_pid")
(cd "$work" && exec python3 -m http.server --bind 127.0.0.1 "$PY") >/dev/null 2>&1 &
pids+=($!)
"$FLOOR" "$BASE" "$work/big.md" &
floor_pid=$!
pids+=("$floor_pid")
status_url=(floor "http://127.0.0.1:$BASE/api/status" tarvic "http://127.0.0.1:$DEV/api/status"
    python "http://127.0.0.1:$PY/status.json")
doc_url=(floor "http://127.0.0.1:$BASE/doc"
    tarvic "http://127.0.0.1:$DEV/api/files?path=docs/big.md&start=1&end=$lines"
    python "http://127.0.0.1:$PY/big.md")
for ((i = 1; i < 6; i += 2)); do wait_for "${status_url[i]}"; done

echo "checking the answers" >&2
for ((i = 0; i < 6; i += 2)); do
    curl -sf -o "$work/status.${status_url[i]}" "${status_url[i + 1]}"
    cmp -s "$work/status.${status_url[i]}" "$work/status.json" ||
        { echo "${status_url[i]} answers another status: $(cat "$work/status.${status_url[i]}")" >&2; exit 1; }
    curl -sf -o "$work/doc.${doc_url[i]}" "${doc_url[i + 1]}"
done
# tarvic sends the lines asked for as JSON, without the last line's end.
python3 -c 'import json, sys; sys.stdout.write(json.load(open(sys.argv[1]))["content"] + "\n")' \
    "$work/doc.tarvic" >"$work/doc.tarvic.text"
for doc in "$work/doc.floor" "$work/doc.tarvic.text" "$work/doc.python"; do
    cmp -s "$doc" "$work/big.md" || { echo "$doc is not the document" >&2; exit 1; }
done

# cpu_ms PID: the processor time the process has used so far, in milliseconds.
cpu_ms() {
    awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / hz) }' "/proc/$1/stat"
}
# load ROUND WHAT NAME URL [PID]: one ab run, appending requests per second (and with PID, the
# server's processor time per request); exits on a failed request.
load() {
    local round=$1 what=$2 name=$3 url=$4 pid=${5:-} connections=$CONNECTIONS out before=0 rate
    [[ "$name" == python ]] && connections=$PY_CONNECTIONS
    [[ -n "$pid" ]] && before=$(cpu_ms "$pid")
    out=$(ab -q -r -k -n "$REQUESTS" -c "$connections" "$url" 2>&1) || true
    rate=$(sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p' <<<"$out")
    if [[ -z "$rate" || "$(sed -n 's/^Failed requests: *//p' <<<"$out")" != 0 ]] ||
        grep -q '^Non-2xx' <<<"$out"; then
        echo "$what, $name: requests failed" >&2
        echo "$out" >&2
        exit 1
    fi
    ((round == 0)) && return
    echo "$round $name $rate" >>"$work/$what.rate"
    [[ -n "$pid" ]] && awk -v r="$round" -v n="$name" -v a="$before" -v b="$(cpu_ms "$pid")" \
        -v q="$REQUESTS" 'BEGIN { printf "%d %s %.1f\n", r, n, (b - a) * 1000 / q }' \
        >>"$work/$what.cpu"
    return 0
}

# The status answer is kept between requests only once the files it is read from are two seconds
# old, as they are in use; the project was made just now.
sleep 2
echo "measuring in turns" >&2
load_before=$(load_line)
for ((round = 0; round <= rounds; round++)); do
    load "$round" status floor "${status_url[1]}" "$floor_pid"
    load "$round" status tarvic "${status_url[3]}" "$dev_pid"
    load "$round" status python "${status_url[5]}"
    load "$round" document floor "${doc_url[1]}" "$floor_pid"
    load "$round" document tarvic "${doc_url[3]}" "$dev_pid"
    load "$round" document python "${doc_url[5]}"
done
load_after=$(load_line)

echo
echo "$REQUESTS requests a load on $CONNECTIONS connections (python: $PY_CONNECTIONS); $rounds rounds" \
    "in turns after 1 not counted; $(python3 --version), cpp-httplib" \
    "$(pkg-config --modversion cpp-httplib 2>/dev/null || echo '(version unknown)'), $(ab -V | sed -n 1p)"
echo "before: $load_before"
echo "after:  $load_after"
for what in status document; do
    echo
    echo "$what: requests per second"
    turns_table "req/s" "$work/$what.rate"
    echo "$what: server processor time per request"
    turns_table "µs" "$work/$what.cpu"
done
echo
python3 "$root/bench/dev_streams.py" "$DEV" 200 1000 docs/events.md
echo "tarvic dev peak RSS: $(sed -n 's/^VmHWM: *//p' "/proc/$dev_pid/status")"
