#!/usr/bin/env bash
# The MCP server benchmark: from process start to the answer of `initialize`, and one `tools/call`
# that lists every task of a 10,000-task project, for `tarvic mcp serve` and side by side for the
# MCP server of backlog.md (`backlog mcp start`, npm, pinned in bench/listing/package-lock.json),
# on the same generated tasks in each program's own format (bench/listing/generate.mjs).
#   - tarvic: release build in build/release/, `artifact_search` with limit 10000;
#   - backlog.md: its `task_list` tool without filters, run through its platform binary directly.
# Each server runs once to warm up (and to check that it lists every task), then RUNS times; the
# table gives the medians and the ratios with their targets (tarvic's start to `initialize` under
# 20 ms; backlog.md's listing / tarvic's at least 10x), beside the floor of a process start
# (`tarvic --version`, start to exit). Needs cmake, node and npm.
#   bench/mcp_compare.sh [COUNT [RUNS [TIMEOUT]]]      (defaults: 10000 5 120)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
listing=$root/bench/listing
count=${1:-10000}
runs=${2:-5}
limit=${3:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$listing/fixtures.sh"
echo "building tarvic and installing the peer" >&2
build_release
install_backlog
generate_tasks "$count"

# bench NAME CWD TOOL ARGUMENTS COMMAND...: one warm-up and RUNS measured runs; prints
# "NAME INITIALIZE_MS CALL_MS" with the medians.
bench() {
    local name=$1 dir=$2 tool=$3 arguments=$4
    shift 4
    echo "measuring $name" >&2
    node "$root/bench/mcp/measure.mjs" $((runs + 1)) "$limit" "$dir" "$tool" "$arguments" "$@" \
        >"$work/$name.runs"
    node -e '
        const [name, count, file] = process.argv.slice(1);
        const runs = require("fs").readFileSync(file, "utf8").trim().split("\n").map(JSON.parse);
        for (const run of runs) if (run.listed !== Number(count)) {
            console.error(`${name} listed ${run.listed} tasks, not ${count}`);
            process.exit(1);
        }
        const median = (key) => {
            const values = runs.slice(1).map((run) => run[key]).sort((a, b) => a - b);
            return values[Math.floor(values.length / 2)];
        };
        console.log(name, median("initialize_ms").toFixed(1), median("call_ms").toFixed(1));
    ' "$name" "$count" "$work/$name.runs"
}

# The floor of the start-up: `tarvic --version`, from its start to its exit.
node "$root/bench/mcp/measure.mjs" $((runs + 1)) "$limit" "$work" - '{}' "$tarvic" --version |
    tail -n +2 | node -e '
        const runs = require("fs").readFileSync(0, "utf8").trim().split("\n").map((l) => JSON.parse(l).exit_ms);
        runs.sort((a, b) => a - b);
        console.log("floor", runs[Math.floor(runs.length / 2)].toFixed(1));
    ' >"$work/floor"

{
    bench tarvic "$work/tarvic" artifact_search "{\"limit\":$count}" \
        "$tarvic" --project "$work/tarvic" mcp serve
    bench backlog.md "$work/backlog" task_list '{}' "$backlog" mcp start
} >"$work/results"

awk '
    $1 == "floor" { floor = $2; next }
    { init[$1] = $2; call[$1] = $3 }
    END {
        printf "%-12s %16s %16s\n", "server", "initialize (ms)", "listing (ms)"
        printf "%-12s %16s %16s\n", "tarvic", init["tarvic"], call["tarvic"]
        printf "%-12s %16s %16s\n", "backlog.md", init["backlog.md"], call["backlog.md"]
        printf "tarvic start to initialize: %.1f ms (target < 20 ms); `tarvic --version` start to exit: %.1f ms\n", init["tarvic"], floor
        printf "listing, backlog.md / tarvic: %.1fx (target >= 10x)\n", call["backlog.md"] / call["tarvic"]
    }' "$work/floor" "$work/results"
