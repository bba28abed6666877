#!/usr/bin/env bash
# A GitHub that accepts the connection and never answers: `git auth login` (whose device-code
# request the daemon makes) and `artifact pr create` (whose request the command makes itself)
# both give up once nothing has arrived for the stall time-out, each with its network error. The
# two run side by side, so the test waits for that time-out once. The token comes from
# GITHUB_TOKEN, so no keychain is needed.
source "$(dirname "$0")/daemon_lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/github_lib.sh"
trap 'stop_fake_github; stop_own_processes; rm -rf "$E2E_ROOT"' EXIT
export GITHUB_TOKEN=gho_timeoutTestToken
STALLED='Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds'
# Loose bound on each command: the 30 s stall time-out plus the start of the daemon and the run
# under the sanitizers; without a time-out they would wait for as long as the server does.
BOUND=150

# The artifact's branch, pushed to the bare origin; origin then named by its GitHub address.
make_code_project
mkdir -p "$P/artifacts/task"
printf -- '---\nid: DEMO-ttt001\ntype: task\ntitle: Slow\n---\nBody\n' >"$P/artifacts/task/DEMO-ttt001.md"
run --project "$P" artifact start-working DEMO-ttt001
w=$(wt DEMO-ttt001)
commit_in "$w" fix.txt "the fix"
git -C "$w" push -q origin artifact/DEMO-ttt001
git -C "$C" remote set-url origin https://github.com/octo/app.git
start_silent_github
check "the daemon starts" client_connects

started=$SECONDS
(cd "$w" && timeout -k 5 "$BOUND" "$TARVIC" artifact pr create </dev/null \
    >"$E2E_ROOT/pr.out" 2>"$E2E_ROOT/pr.err"; echo $? >"$E2E_ROOT/pr.status") &
pr=$!
timeout -k 5 "$BOUND" "$TARVIC" git auth login </dev/null >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
STATUS=$?
read_all OUT "$E2E_ROOT/out"
read_all ERR "$E2E_ROOT/err"
expect "login: the device-code request stalls" 1 "" "Error: Parse error: Failed to start auth: daemon returned error: Failed to request device code: $STALLED"$'\n'
wait "$pr"
read_all OUT "$E2E_ROOT/pr.out"
read_all ERR "$E2E_ROOT/pr.err"
read -r STATUS <"$E2E_ROOT/pr.status"
expect "pr create: the request stalls" 1 "" 'Error: {"artifact_id":"DEMO-ttt001","fallback_url":"https://github.com/octo/app/compare/main...artifact%2FDEMO%2Dttt001?expand=1&title=task%3A%20Slow&body=Artifact%2DId%3A%20DEMO%2Dttt001","message":"Failed to create pull request: '"$STALLED"'","status":"failed"}'$'\n'
check "both ended within the bound" test $((SECONDS - started)) -lt "$BOUND"
finish
