#!/usr/bin/env bash
# The word after an option that takes a value is that value whatever it begins with: Markdown
# bullets, front matter and "--" reach the store unchanged across the commands that take text, and
# negative numbers reach their value parser, which refuses them with its own message.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
A="$P/artifacts/task/DEMO-abc123.md"

# Readers of what a command stored.
last_comment() { sql "SELECT text FROM comments ORDER BY rowid DESC LIMIT 1"; }
last_reply() { sql "SELECT text FROM comment_replies ORDER BY rowid DESC LIMIT 1"; }
body() { awk 'n == 2 { print; next } /^---$/ { n++ }' "$1"; }
newest() { ls -t "$P"/artifacts/task/*.md | head -1; }
newest_title() { sed -n 's/^title: //p' "$(newest)"; }
newest_body() { body "$(newest)"; }
body_of_a() { body "$A"; }
file() { cat "$1"; }

# takes NAME READER WANT ARGS...: the command succeeds silently on standard error, and READER
# (a command line) prints WANT.
takes() {
    local name=$1 reader=$2 want=$3
    shift 3
    run --project "$P" --non-interactive "$@"
    local stored
    stored=$(eval "$reader")
    if [[ "$STATUS" != 0 || -n "$ERR" || "$stored" != "$want" ]]; then
        printf 'FAIL %s\n  status: %s\n  stderr: %q\n  stored: %q\n  want:   %q\n' \
            "$name" "$STATUS" "$ERR" "$stored" "$want"
        E2E_FAILED=1
    else
        printf 'ok   %s\n' "$name"
    fi
}

run --project "$P" comment add DEMO-abc123 --body "first"
C1=$(sql "SELECT id FROM comments ORDER BY rowid DESC LIMIT 1")
FRONT=$'---\ncommand: make test\n---\n\n- run the tests\n- read the log'
printf '%s\n' "$FRONT" >"$E2E_ROOT/x.md"
STAGES=$'---\nstages:\n- value: todo\n- value: done\n---'

takes "comment add: a bullet" last_comment "- a bullet" \
    comment add DEMO-abc123 --body "- a bullet"
takes "comment add: a bullet after =" last_comment "- inline" \
    comment add DEMO-abc123 --body="- inline"
takes "comment add: the value is '--'" last_comment "--" \
    comment add --body -- DEMO-abc123
takes "comment add: a value that looks like --help" last_comment "--help" \
    comment add DEMO-abc123 --body --help
takes "comment reply: a signature" last_reply $'-- \nada' \
    comment reply "$C1" --body $'-- \nada'
takes "comment add: an author starting with -" \
    "sql \"SELECT author FROM comments ORDER BY rowid DESC LIMIT 1\"" "-bot" \
    comment add DEMO-abc123 --author -bot --body "- from a bot"
takes "artifact create: title and body" "newest_title; newest_body" $'"-1 day"\n# -1 day\n\n- [ ] first' \
    artifact create task --title "-1 day" --body "- [ ] first"
takes "artifact update: a body of front matter" body_of_a $'# Fix login\n\n---\nnot: front matter\n---' \
    artifact update DEMO-abc123 --body $'---\nnot: front matter\n---'
takes "artifact update: a checklist" body_of_a $'# Fix login\n\n- [ ] one\n- [x] two' \
    artifact update DEMO-abc123 --body $'- [ ] one\n- [x] two'
takes "artifact edit: old and new text" body_of_a $'# Fix login\n\n- [x] one\n- [x] two' \
    artifact edit DEMO-abc123 --old "- [ ] one" --new "- [x] one"
takes "action create: content from a file" "file $P/actions/check.md" "$FRONT" \
    action create check --content "$(cat "$E2E_ROOT/x.md")"
takes "action update: content" "file $P/actions/check.md" $'---\ncommand: make\n---' \
    action update check --content $'---\ncommand: make\n---'
takes "pipeline create: content" "file $P/pipelines/flow.md" "$STAGES" \
    pipeline create flow --content "$STAGES"
takes "pipeline update: content" "file $P/pipelines/flow.md" "${STAGES/todo/-todo}" \
    pipeline update flow --content "${STAGES/todo/-todo}"
takes "comment list: an artifact id starting with -" "printf %s \"\$OUT\"" "No comments found." \
    comment list --artifact -x

# Values their parsers refuse: the parser's own message, not a missing value.
SEARCH="tarvic artifact search [OPTIONS] [QUERY]"
refused "search --limit -1" "$SEARCH" \
    "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string" \
    artifact search --limit -1
refused "search --offset -5" "$SEARCH" \
    "invalid value '-5' for '--offset <OFFSET>': invalid digit found in string" \
    artifact search --offset -5
refused "search -f -x" "$SEARCH" \
    "invalid value '-x' for '--filter <FILTER>': Invalid filter '-x'. Expected format: field=value" \
    artifact search -f -x
refused "log --limit -1" "tarvic artifact log [OPTIONS] [ID]" \
    "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string" \
    artifact log --limit -1
refused "dev --port -1" "tarvic dev [OPTIONS]" \
    "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535" dev --port -1
refused "--output -json" "tarvic [OPTIONS] [COMMAND]" \
    "invalid value '-json' for '--output <OUTPUT>': Invalid output format '-json'. Expected 'human', 'json', or 'raw'." \
    --output -json version

# Only an option at the end of the line is missing its value.
refused "--body at the end" "tarvic comment add [OPTIONS] --body <BODY> [ARTIFACT_ID]" \
    "a value is required for '--body <BODY>' but none was supplied" comment add X --body
# A word that is not an option's value is still read as an option.
refused "a positional starting with -" "tarvic artifact get [OPTIONS] [ID]" \
    "unexpected argument '-x' found" "tip:to pass '-x' as a value, use '-- -x'" artifact get -x

finish
