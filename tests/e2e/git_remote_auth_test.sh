#!/usr/bin/env bash
# The remote side of the git workflow commands over smart HTTP (git http-backend behind the test
# server on loopback), inside a private Secret Service. With origin on github.com, rewritten by
# url.<base>.insteadOf to the server, the commands ask the daemon for the token, which it reads
# from the keychain where its StoreGitCredential put it (or from GITHUB_TOKEN): fetches and
# pushes go through with Basic authentication, and once DeleteGitCredential has taken it away
# they are refused. The GitHub web address moved to loopback for tests changes none of that. A
# server that wants Basic authentication is offered no token when origin is not on the GitHub
# host; a forced push whose lease no longer holds (someone pushed after the fetch, hidden from
# fetches by uploadpack.hideRefs) leaves the served repository as it was, and so does a sync
# whose push finds that someone pushed between its two fetches; with origin on github.com the
# commands ask for the token, reaching no network where nothing is fetched, and stop-working asks
# origin with it. The token appears in no output, no log and no file.
if [[ -z ${TARVIC_TEST_SECRET_SERVICE:-} ]]; then
    exec bash "$(dirname "$0")/../support/with_secret_service.sh" bash "$0" "$@"
fi
source "$(dirname "$0")/daemon_lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
SERVER=${TARVIC_GIT_HTTP_SERVER:?TARVIC_GIT_HTTP_SERVER must name the test git server}
TOKEN="tok-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
unset GITHUB_TOKEN TARVIC_GITHUB_WEB_URL
make_code_project

SERVED="$E2E_ROOT/served"
REPO="$SERVED/demo/app.git"
mkdir -p "$SERVED/demo"
git clone -q --bare "$B" "$REPO"

# start_server [--user NAME --password SECRET]: serves $SERVED; PORT is its port.
SRV_PID=""
start_server() {
    coproc SRV { exec "$SERVER" --root "$SERVED" "$@"; }
    SRV_PID=$SRV_PID
    read -r -t 10 -u "${SRV[0]}" PORT || { echo "FAIL the git server did not start"; exit 1; }
}
# server_stats: the server's request counters.
server_stats() {
    printf 'stats\n' >&"${SRV[1]}"
    read -r -t 10 -u "${SRV[0]}" STATS
}
stop_server() {
    [[ -n "$SRV_PID" ]] || return 0
    kill "$SRV_PID" 2>/dev/null
    wait "$SRV_PID" 2>/dev/null
    SRV_PID=""
}
trap 'stop_server; stop_own_processes; rm -rf "$E2E_ROOT"' EXIT

# Every output of tarvic is kept, to look for the token in it at the end.
ALL="$E2E_ROOT/all-output"
record() { printf '%s%s' "$OUT" "$ERR" >>"$ALL"; }

# origin_through_server: origin is the GitHub URL, which git rewrites to the server (until
# drop_rewrite).
origin_through_server() {
    git -C "$C" remote set-url origin https://github.com/demo/app.git
    REWRITE="url.http://127.0.0.1:$PORT/"
    git -C "$C" config "$REWRITE.insteadOf" https://github.com/
}
drop_rewrite() { git -C "$C" config --remove-section "$REWRITE"; }

# --- origin on the GitHub host: the token comes from the daemon, whatever the web address ---
git -C "$REPO" config http.receivepack true
start_server --user x-access-token --password "$TOKEN"
HOST=github.com
export TARVIC_GITHUB_WEB_URL="http://127.0.0.1:$PORT"
origin_through_server
run --project "$P" artifact start-working DEMO-ttt001
record
expect "daemon token: none stored yet" 1 "" $'Error: Parse error: start-working failed: AuthRequired { provider: None }\n'
check "daemon token: the daemon was asked" grep -qF "Client connected" "$LOG"
check "daemon token: stored through the daemon" \
    test "$("$PEER" send "{\"type\":\"StoreGitCredential\",\"host\":\"$HOST\",\"token\":\"$TOKEN\"}")" = '{"type":"Ok"}'
check "daemon token: the store logged" log_has 1 "Stored credential for host: $HOST"
run --project "$P" artifact start-working DEMO-ttt001
record
expect "daemon token: fetched with it" 0 "Started working on DEMO-ttt001 → branch artifact/DEMO-ttt001 at $C/.worktrees/DEMO-ttt001"$'\n'
w=$(wt DEMO-ttt001)
commit_in "$w" t.txt "t"
run_in "$w" artifact sync
record
expect "daemon token: pushed with it" 0 $'Synced artifact/DEMO-ttt001 (no local changes)\n'
check "daemon token: the served repository has the branch" \
    test "$(git -C "$REPO" rev-parse artifact/DEMO-ttt001)" = "$(git -C "$w" rev-parse HEAD)"
server_stats
check "daemon token: the server saw the credentials" test "${STATS#*credentialed=}" != "0 rejected=${STATS##*rejected=}"
check "daemon token: deleted through the daemon" \
    test "$("$PEER" send "{\"type\":\"DeleteGitCredential\",\"host\":\"$HOST\"}")" = '{"type":"Ok"}'
commit_in "$w" t2.txt "t2"
before=$(git -C "$REPO" show-ref)
run_in "$w" artifact sync
record
expect "daemon token: refused once deleted" 1 "" $'Error: Parse error: Sync failed: AuthRequired { provider: None }\n'
check "daemon token: the served repository as it was" test "$(git -C "$REPO" show-ref)" = "$before"
drop_rewrite
stop_server
# The daemon started above had no GITHUB_TOKEN; the rest starts one of its own that has it.
"$PEER" send '{"type":"Shutdown"}' >/dev/null
wait_until 10 daemon_gone || echo "FAIL the daemon did not stop"
export GITHUB_TOKEN=$TOKEN

# --- GITHUB_TOKEN stands for the GitHub host's token, the web address moved or not ---
start_server --user x-access-token --password "$TOKEN"
export TARVIC_GITHUB_WEB_URL="http://127.0.0.1:$PORT"
origin_through_server
run --project "$P" artifact start-working DEMO-ggg001
record
expect "GITHUB_TOKEN: fetched with it" 0 "Started working on DEMO-ggg001 → branch artifact/DEMO-ggg001 at $C/.worktrees/DEMO-ggg001"$'\n'
server_stats
check "GITHUB_TOKEN: the server saw the credentials" test "${STATS#*credentialed=}" != "0 rejected=${STATS##*rejected=}"
drop_rewrite
stop_server
unset TARVIC_GITHUB_WEB_URL

# --- a server that wants credentials gets no GitHub token ---
start_server --user x-access-token --password "$TOKEN"
git -C "$C" remote set-url origin "http://127.0.0.1:$PORT/demo/app.git"
run --project "$P" artifact start-working DEMO-hhh001
record
expect "auth: refused without a token" 1 "" $'Error: Parse error: start-working failed: AuthRequired { provider: None }\n'
server_stats
check "auth: the token was never offered" test "${STATS#*credentialed=}" = "0 rejected=${STATS##*rejected=}"
check "auth: the server refused" test "${STATS##*rejected=}" -gt 0
stop_server

# --- a lease that no longer holds ---
start_server
git -C "$C" remote set-url origin "http://127.0.0.1:$PORT/demo/app.git"
run --project "$P" artifact start-working DEMO-lll001
record
expect "lease: start-working over http" 0 "Started working on DEMO-lll001 → branch artifact/DEMO-lll001 at $C/.worktrees/DEMO-lll001"$'\n'
w=$(wt DEMO-lll001)
commit_in "$w" l.txt "l"
run_in "$w" artifact sync
record
expect "lease: sync pushed over http" 0 $'Synced artifact/DEMO-lll001 (no local changes)\n'
check "lease: the served repository has the branch" \
    test "$(git -C "$REPO" rev-parse artifact/DEMO-lll001)" = "$(git -C "$w" rev-parse HEAD)"
# Someone else pushes to the branch; fetches no longer see it, so the lease is stale.
git -C "$O" fetch -q "$REPO" artifact/DEMO-lll001
git -C "$O" checkout -q -B elsewhere FETCH_HEAD
commit_in "$O" theirs.txt "pushed after our fetch"
git -C "$REPO" config uploadpack.hideRefs refs/heads/artifact/DEMO-lll001
git -C "$O" push -q "$REPO" elsewhere:artifact/DEMO-lll001
git -C "$w" commit -q --amend -m "l, reworded"
before=$(git -C "$REPO" show-ref; git -C "$REPO" count-objects -v)
run_in "$w" artifact sync
record
expect "lease: refused" 1 "" $'Error: Parse error: Sync failed: NonFastForward\n'
check "lease: the served repository as it was" \
    test "$(git -C "$REPO" show-ref; git -C "$REPO" count-objects -v)" = "$before"
git -C "$REPO" config --unset uploadpack.hideRefs
stop_server

# --- someone pushes between sync's fetch and its push's own fetch: the forced push is refused,
# their commit stays ---
start_server
git -C "$C" remote set-url origin "http://127.0.0.1:$PORT/demo/app.git"
run --project "$P" artifact start-working DEMO-rrr001
w=$(wt DEMO-rrr001)
commit_in "$w" r.txt "r"
run_in "$w" artifact sync
record
expect "race: published" 0 $'Synced artifact/DEMO-rrr001 (no local changes)\n'
git -C "$O" fetch -q "$REPO" artifact/DEMO-rrr001
git -C "$O" checkout -q -B racer FETCH_HEAD
commit_in "$O" racer.txt "pushed between the fetches"
theirs=$(git -C "$O" rev-parse HEAD)
git -C "$w" commit -q --amend -m "r, reworded"
stop_server
# The second fetch of the sync (its push's own) finds their commit there; the first does not.
start_server --before-fetch 2 --run "git -C '$O' push -q '$REPO' racer:artifact/DEMO-rrr001"
git -C "$C" remote set-url origin "http://127.0.0.1:$PORT/demo/app.git"
run_in "$w" artifact sync
record
expect "race: refused as diverged" 1 "" $'Error: Parse error: Sync failed: BranchDiverged\n'
check "race: their commit is still on the branch" \
    test "$(git -C "$REPO" rev-parse artifact/DEMO-rrr001)" = "$theirs"
check "race: the local rewrite kept" test "$(git -C "$w" log -1 --format=%s)" = "r, reworded"
stop_server

# --- origin on the GitHub host: the token is asked for; an existing worktree reaches no network,
# stop-working asks origin (through the rewrite) before it decides ---
start_server --user x-access-token --password "$TOKEN"
origin_through_server
run --project "$P" artifact start-working DEMO-lll001
record
expect "github: an existing worktree" 0 "Started working on DEMO-lll001 → branch artifact/DEMO-lll001 at $C/.worktrees/DEMO-lll001"$'\n'
server_stats
check "github: an existing worktree fetched nothing" test "${STATS%% *}" = "requests=0"
run --project "$P" --output json artifact stop-working DEMO-lll001 --keep-worktree
record
expect "github: stop-working keeps the rewrite nobody has" 1 "" 'Error: {"artifact_id":"DEMO-lll001","branch":"artifact/DEMO-lll001","count":1,"message":"Branch artifact/DEMO-lll001 has 1 commit(s) that are not on main or origin. Push or merge them first, then stop working.","status":"unpushed_commits"}'$'\n'
git -C "$(wt DEMO-lll001)" reset -q --hard HEAD@{1}
run --project "$P" --output json artifact stop-working DEMO-lll001 --keep-worktree
record
expect "github: stop-working asks, then deletes nothing checked out" 1 "" "Error: Parse error: Delete failed: Cannot delete branch 'refs/heads/artifact/DEMO-lll001' as it is the current HEAD of a linked repository.; class=Reference (4)"$'\n'
server_stats
check "github: stop-working asked origin with the token" \
    test "${STATS#*credentialed=}" != "0 rejected=${STATS##*rejected=}"
drop_rewrite
stop_server

check "the daemon's log is there" test -s "$LOG"
check "token in no output" test -z "$(grep -F "$TOKEN" "$ALL")"
check "token in no file" test -z "$(grep -rlF "$TOKEN" "$E2E_ROOT")"
finish
