#!/usr/bin/env bash
# `git auth login|status|logout` against the fake GitHub, inside a private Secret Service: the
# daemon runs the device flow (pending, slow down, then the token), the token lands in the
# keychain and names the account; a refusal, an expiry, a revoked token, another provider's name
# and signing out; the token appears in no output and not in the daemon's log.
if [[ -z ${TARVIC_TEST_SECRET_SERVICE:-} ]]; then
    exec bash "$(dirname "$0")/../support/with_secret_service.sh" bash "$0" "$@"
fi
source "$(dirname "$0")/daemon_lib.sh"
source "$(dirname "$0")/github_lib.sh"
unset GITHUB_TOKEN
TOKEN=gho_e2eSecretToken
trap 'stop_fake_github; stop_own_processes; rm -rf "$E2E_ROOT"' EXIT
start_fake_github "$(dirname "$0")/fixtures/github/sign_in.json"

ALL="$E2E_ROOT/all-output"
record() { printf '%s%s' "$OUT" "$ERR" >>"$ALL"; }
keychain_token() { secret-tool lookup service com.tarvic.app account github.com 2>/dev/null; }
NONE=$'  No credential stored for github.com\nRun `tarvic git auth login` to authenticate.\n'
WAITING=$'\n  Go to '"$BASE"$'/login/device and enter code: ABCD-1234\n\n  Waiting for authorization...'

run git auth status
record
expect "status: nothing stored" 0 "" "$NONE"

run git auth login --provider gitlab
record
expect "login: the daemon refuses another provider" 1 "" \
    $'Error: Parse error: Failed to start auth: daemon returned error: Unknown provider: gitlab. Supported providers: ["github"]\n'

run git auth login
record
expect "login: pending, slow down, complete" 0 "" "$WAITING.. done!"$'\n\n  Authenticated as @octo\n'
check "login: the token is in the Secret Service" [ "$(keychain_token)" == "$TOKEN" ]
check "login: the verification page was opened" has_line "$OPENED" "$BASE/login/device"

run git auth status
record
expect "status: the account named" 0 "" $'  Authenticated as @octo (github.com)\n'

run git auth login
record
expect "login: denied" 1 "" "$WAITING failed."$'\nError: Parse error: Auth failed: User denied authorization\n'

run git auth login
record
expect "login: expired" 1 "" "$WAITING expired."$'\nError: Parse error: Device flow expired. Please try again.\n'

run git auth status
record
expect "status: a revoked token" 0 "" $'  Credential stored for github.com (but may be expired)\n'

run git auth status --provider gitlab
record
expect "status: another provider's host" 0 "" \
    $'  No credential stored for gitlab\nRun `tarvic git auth login` to authenticate.\n'

run git auth logout
record
expect "logout" 0 "" $'  Signed out of github.com\n'
check "logout: the keychain item is gone" [ -z "$(keychain_token)" ]
run git auth status
expect "status after logout" 0 "" "$NONE"
run git auth logout
expect "logout with nothing stored" 0 "" $'  Signed out of github.com\n'

stop_fake_github
check "the device flow's requests reached the fake" \
    [ "$(grep -c '"/login/oauth/access_token"' "$FAKE_LOG")" == 5 ]
check "the account was asked for with the token as bearer" \
    grep -qF "\"authorization\":\"Bearer $TOKEN\"" "$FAKE_LOG"
check "the token is in no output" bash -c "! grep -qF '$TOKEN' '$ALL'"
check "the token is not in daemon.log" bash -c "! grep -qF '$TOKEN' '$LOG'"
check "daemon.log tells of the completed sign-in" \
    grep -qF "Auth complete for github, credential verified" "$LOG"
finish
