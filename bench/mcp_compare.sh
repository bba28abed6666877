#!/usr/bin/env bash
# The MCP server benchmark: from process start to the answer of `initialize`, and one `tools/call`
# that lists every task of a 10,000-task project, for `tarvic mcp serve` and beside it the MCP
# server of backlog.md (`backlog mcp start`, npm, pinned in bench/listing/package-lock.json), on
# the same generated tasks in each program's own format (bench/listing/generate.mjs).
#   - tarvic: release build (bench/common.sh), `artifact_search` with limit COUNT;
#   - backlog.md: its `task_list` tool without filters, run through its platform binary directly;
#   - the floor of the start-up: `tarvic --version`, from its start to its exit.
# The servers run in turns (floor, tarvic, backlog.md, …) for ROUNDS rounds after one not
# counted; the round not counted also checks that both listings name the same COUNT tasks. Prints
# the load, the peer's version, the medians with quartiles and the ratios within each round, and
# the targets (tarvic's start to `initialize` under 20 ms; backlog.md's listing / tarvic's at least
# 10x). Needs cmake, node and npm.
#   bench/mcp_compare.sh [COUNT [ROUNDS [TIMEOUT]]]      (defaults: 10000 11 120)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
listing=$root/bench/listing
count=${1:-10000}
rounds=${2:-11}
limit=${3:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$listing/fixtures.sh"
echo "building tarvic and installing the peer" >&2
build_release
install_backlog
generate_tasks "$count"

measure() { node "$root/bench/mcp/measure.mjs" 1 "$limit" "$@"; }
tarvic_server() {
    measure "$work/tarvic" artifact_search "{\"limit\":$count}" \
        "$tarvic" --project "$work/tarvic" mcp serve
}
backlog_server() { measure "$work/backlog" task_list '{}' "$backlog" mcp start; }

echo "measuring in turns" >&2
: >"$work/initialize"
: >"$work/call"
load_before=$(load_line)
for ((round = 0; round <= rounds; round++)); do
    floor=$(measure "$work" - '{}' "$tarvic" --version)
    ours=$(tarvic_server)
    theirs=$(backlog_server)
    if ((round == 0)); then
        # Both list the same tasks: every one of the COUNT, by the number in its title.
        node -e '
            const [count, ours, theirs] = process.argv.slice(1);
            const [a, b] = [JSON.parse(ours), JSON.parse(theirs)];
            const all = Array.from({ length: Number(count) }, (_, i) => i + 1).join(",");
            if (a.listed !== Number(count) || b.listed !== Number(count) || a.numbers !== all ||
                b.numbers !== all) {
                console.error(`the servers list different tasks: tarvic ${a.listed} ids, backlog.md ${b.listed} ids; ` +
                              `titles complete: tarvic ${a.numbers === all}, backlog.md ${b.numbers === all}`);
                process.exit(1);
            }' "$count" "$ours" "$theirs"
        continue
    fi
    node -e '
        const [round, floor, ours, theirs] = process.argv.slice(1);
        const [f, a, b] = [floor, ours, theirs].map((line) => JSON.parse(line));
        const fs = require("fs");
        fs.appendFileSync(process.argv[5], `${round} floor ${f.exit_ms}\n${round} tarvic ${a.initialize_ms}\n` +
                          `${round} backlog.md ${b.initialize_ms}\n`);
        fs.appendFileSync(process.argv[6], `${round} tarvic ${a.call_ms}\n${round} backlog.md ${b.call_ms}\n`);
    ' "$round" "$floor" "$ours" "$theirs" "$work/initialize" "$work/call"
done

echo
echo "$count tasks, $rounds rounds in turns after 1 not counted; backlog.md $backlog_version"
echo "before: $load_before"
echo "after:  $(load_line)"
echo
echo "start to the answer of initialize (floor: tarvic --version, start to exit):"
turns_table ms "$work/initialize"
echo
echo "tools/call listing every task:"
turns_table ms "$work/call"
echo
init=$(turns_median "$work/initialize" tarvic)
awk -v init="$init" -v ours="$(turns_median "$work/call" tarvic)" \
    -v theirs="$(turns_median "$work/call" backlog.md)" 'BEGIN {
    printf "tarvic start to initialize: %.1f ms (target < 20 ms%s)\n", init, (init < 20 ? "" : ", **missed**")
    printf "listing, backlog.md / tarvic: %.1fx (target >= 10x%s)\n", theirs / ours,
        (theirs / ours >= 10 ? "" : ", **missed**")
}'
