#!/usr/bin/env bash
# `artifact pr create` end to end, inside a private Secret Service: origin is the GitHub URL,
# rewritten by url.<base>.insteadOf to the smart-HTTP test server (which wants the token as Basic
# credentials), the daemon holds the token, and the fake GitHub takes the pull request. A branch
# not yet pushed is refused as needs_push with no request made; after `artifact sync` the pull
# request opens with the token as bearer and the trailer in its body; GitHub's refusal comes back
# as the failed object with the fallback page. The token appears in no output and not in the
# daemon's log.
if [[ -z ${TARVIC_TEST_SECRET_SERVICE:-} ]]; then
    exec bash "$(dirname "$0")/../support/with_secret_service.sh" bash "$0" "$@"
fi
source "$(dirname "$0")/daemon_lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/github_lib.sh"
SERVER=${TARVIC_GIT_HTTP_SERVER:?TARVIC_GIT_HTTP_SERVER must name the test git server}
TOKEN="gho_$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
unset GITHUB_TOKEN TARVIC_GITHUB_WEB_URL
make_code_project
mkdir -p "$P/artifacts/task"
printf -- '---\nid: DEMO-ppp001\ntype: task\ntitle: Fix login\n---\nBody\n' \
    >"$P/artifacts/task/DEMO-ppp001.md"

SERVED="$E2E_ROOT/served"
mkdir -p "$SERVED/octo"
git clone -q --bare "$B" "$SERVED/octo/app.git"
git -C "$SERVED/octo/app.git" config http.receivepack true
# The git server reads a pipe of its own (the fake GitHub holds the one coprocess); the trap ends
# it.
mkfifo "$E2E_ROOT/git-server.in"
"$SERVER" --root "$SERVED" --user x-access-token --password "$TOKEN" \
    <"$E2E_ROOT/git-server.in" >"$E2E_ROOT/git-server.out" &
SRV_SERVER=$!
exec {SRV_INPUT}>"$E2E_ROOT/git-server.in"
trap 'stop_fake_github; kill "$SRV_SERVER" 2>/dev/null; wait "$SRV_SERVER" 2>/dev/null; stop_own_processes; rm -rf "$E2E_ROOT"' EXIT
wait_until 10 test -s "$E2E_ROOT/git-server.out" || { echo "FAIL the git server did not start"; exit 1; }
PORT=$(head -n1 "$E2E_ROOT/git-server.out")
git -C "$C" remote set-url origin https://github.com/octo/app.git
git config --global "url.http://127.0.0.1:$PORT/.insteadOf" https://github.com/
start_fake_github "$(dirname "$0")/fixtures/github/pulls.json"
unset TARVIC_GITHUB_WEB_URL

ALL="$E2E_ROOT/all-output"
record() { printf '%s%s' "$OUT" "$ERR" >>"$ALL"; }

check "the daemon starts" client_connects
check "the daemon stores the token" \
    test "$("$PEER" send "{\"type\":\"StoreGitCredential\",\"host\":\"github.com\",\"token\":\"$TOKEN\"}")" = '{"type":"Ok"}'
run --project "$P" artifact start-working DEMO-ppp001
record
expect "start-working fetches through the rewritten origin" 0 \
    "Started working on DEMO-ppp001 → branch artifact/DEMO-ppp001 at $C/.worktrees/DEMO-ppp001"$'\n'
w=$(wt DEMO-ppp001)
commit_in "$w" fix.txt "the fix"

run_in "$w" artifact pr create
record
expect "not pushed: needs_push, no request" 1 "" \
    'Error: {"artifact_id":"DEMO-ppp001","branch":"artifact/DEMO-ppp001","hint":"Push the branch first. Use `artifact_sync` (commit + rebase + push pipeline) or `git_push`, then retry `artifact_pr_create`.","status":"needs_push","unpushed_count":1}'$'\n'

run_in "$w" artifact sync
record
expect "sync pushes with the daemon's token" 0 $'Synced artifact/DEMO-ppp001 (no local changes)\n'

run_in "$w" artifact pr create --body "Fixes the login."
record
expect "created" 0 $'Created pull request: https://github.com/octo/app/pull/1\n'

run --project "$P" --output json artifact pr create DEMO-ppp001 --title "Again"
record
expect "GitHub refuses: the failed object with the fallback page" 1 "" \
    'Error: {"artifact_id":"DEMO-ppp001","fallback_url":"https://github.com/octo/app/compare/main...artifact%2FDEMO%2Dppp001?expand=1&title=Again&body=Artifact%2DId%3A%20DEMO%2Dppp001","message":"A pull request already exists for this branch.","status":"failed"}'$'\n'

stop_fake_github
check "two requests reached GitHub" test "$(wc -l <"$FAKE_LOG")" = 2
check "the token went as bearer" grep -qF "\"authorization\":\"Bearer $TOKEN\"" "$FAKE_LOG"
check "title, head, base, body with the trailer, not a draft" grep -qF \
    '"body":"{\"title\":\"task: Fix login\",\"head\":\"artifact/DEMO-ppp001\",\"base\":\"main\",\"body\":\"Fixes the login.\\n\\nArtifact-Id: DEMO-ppp001\",\"draft\":false}"' \
    "$FAKE_LOG"
check "the token is in no output" bash -c "! grep -qF '$TOKEN' '$ALL'"
check "the daemon logged the store" log_has 1 "Stored credential for host: github.com"
check "the token is not in daemon.log" bash -c "! grep -qF '$TOKEN' '$LOG'"
finish
