#!/usr/bin/env bash
# Reading artifacts: get in the human, styled, JSON and raw forms, search with its filters and
# paging, missing and refused ids, and the command line outside a project.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
USER_RV=$'\e[38;2;255;128;0m[RV]\e[0m Ruz Vovirozu'

# Standard output is no terminal here: no styling, and the body wrapped to 50 columns. The user's
# 24-bit colour is written all the same.
text want <<EOT
🪲 DEMO-abc123 (task)
Fix login
$RULE
  Status: ○ To do
  Estimate (days): 2.5
  owner: $USER_RV
  priority: 2
  tags: auth, web
$RULE

Fix login

Login fails when the password contains a space.
The form trims the input and the server compares
the raw value.

• [ ] reproduce
• [x] write a test
EOT
run --project "$P" artifact get DEMO-abc123
expect "get: human" 0 "$want"

# The same under CLICOLOR_FORCE: bold header, bold cyan title, dimmed rules, bold green labels,
# the Markdown heading in bold magenta.
S=$'\e['
text want <<EOT
${S}1m🪲 DEMO-def456 (task)${S}0m
${S}1;36mAdd logout${S}0m
${S}2m$RULE${S}0m
  ${S}1;32mStatus${S}0m: Done
  ${S}1;32mparent${S}0m: DEMO-abc123
${S}2m$RULE${S}0m

${S}1;35mAdd logout${S}0m

A logout button in the header.
EOT
CLICOLOR_FORCE=1 run --project "$P" artifact get DEMO-def456
expect "get: styled" 0 "$want"
NO_COLOR=1 CLICOLOR_FORCE=0 run --project "$P" artifact get DEMO-def456
expect "get: NO_COLOR" 0 "$(sed 's/\x1b\[[0-9;]*m//g' <<<"$want")"$'\n'

text want <<'EOT'
{
  "body": "# Fix login\n\nLogin fails when the password contains a space. The form trims the input and the server compares the raw value.\n\n- [ ] reproduce\n- [x] write a test",
  "fields": {
    "estimate": 2.5,
    "owner": "u1-Ruz Vovirozu",
    "priority": 2.0,
    "status": "todo",
    "tags": [
      "auth",
      "web"
    ]
  },
  "id": "DEMO-abc123",
  "title": "Fix login",
  "type": "task",
  "url": "tarvic://DEMO-abc123"
}
EOT
run --project "$P" --output json artifact get DEMO-abc123
expect "get: json" 0 "$want"

want=$(cat "$P/artifacts/note/DEMO-ghi789.md"; echo x)
run --project "$P" --output raw artifact get DEMO-ghi789
expect "get: raw is the file" 0 "${want%x}"

# A type without schema: fields by name, plain values.
text want <<EOT
DEMO-ghi789 (note)
Meeting notes
$RULE
  status: draft
$RULE

Meeting notes

We talked about the login form, the logout button,
the session cookie and how long a session should
live before the server asks for the password
again; nobody wanted to decide without numbers.
EOT
run --project "$P" artifact get DEMO-ghi789
expect "get: no schema" 0 "$want"

# Missing ids, and ids refused before any path is formed, read the same.
for id in DEMO-nope00 ../templates/task 'a/b' '..' $'DEMO\x01x' 'DEMO\x' "$P/artifacts/task/DEMO-abc123"; do
    run --project "$P" artifact get -- "$id"
    expect "get: missing '$id'" 1 "" "Error: Artifact '$id' not found. Check the ID and try again."$'\n'
done

# Outside a project and without an id to infer.
run artifact get DEMO-abc123
expect "get: no project" 1 "" $'Error: No Tarvic project found. No project in the Tarvic database is linked to the current directory or any parent.\n'
run --project "$P" artifact get
expect "get: no id" 1 "" $'Error: Parse error: No artifact ID provided and could not infer one from the current branch (`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID explicitly.\n'

# A pull request needs origin: this project's code root has none, and nothing is asked of GitHub.
run --project "$P" artifact pr create DEMO-abc123
expect "pr create: no origin" 1 "" $'Error: Parse error: No `origin` remote configured.\n'

# Search: ordered by title, paged, filtered; a long snippet is cut at its last blank within 200
# bytes; a status that is no text is not shown.
text want <<'EOT'
3 artifacts found

  DEMO-def456 (task) Add logout [done]
    # Add logout A logout button in the header.
  DEMO-abc123 (task) Fix login [todo]
    # Fix login Login fails when the password contains a space. The form trims the input and the server compares the raw value. - [ ] reproduce - [x] write a test
  DEMO-ghi789 (note) Meeting notes
    # Meeting notes We talked about the login form, the logout button, the session cookie and how long a session should live before the server asks for the password again; nobody wanted to decide without…
EOT
run --project "$P" artifact search
expect "search: all" 0 "$want"
run --project "$P" --output raw artifact search
expect "search: raw is human" 0 "$want"

text want <<'EOT'
{
  "count": 1,
  "results": [
    {
      "id": "DEMO-ghi789",
      "snippet": "# Meeting notes We talked about the login form, the logout button, the session cookie and how long a session should live before the server asks for the password again; nobody wanted to decide without…",
      "title": "Meeting notes",
      "type": "note"
    }
  ]
}
EOT
run --project "$P" --output json artifact search COOKIE
expect "search: json, text in any case" 0 "$want"

text want <<'EOT'
1 artifact found

  DEMO-abc123 (task) Fix login [todo]
    # Fix login Login fails when the password contains a space. The form trims the input and the server compares the raw value. - [ ] reproduce - [x] write a test
EOT
run --project "$P" artifact search --type task --filter status=todo
expect "search: type and filter" 0 "$want"
run --project "$P" artifact search -t task --limit 1 --offset 1
expect "search: paged" 0 "$want"

run --project "$P" artifact search nothing-matches
expect "search: none" 0 $'No artifacts found.\n'
run --project "$P" --output json artifact search --limit 0
expect "search: json none" 0 $'{\n  "count": 0,\n  "results": []\n}\n'

finish
