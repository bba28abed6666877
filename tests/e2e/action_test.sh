#!/usr/bin/env bash
# Action commands end to end: create and update from --content or the editor, the non-interactive
# refusals, get and list in every form with their summaries, delete, and renames (a change of
# letter case included).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1

expect_empty_lists action "$P" $'No actions found.\n'

run --project "$P" --non-interactive action create deploy
expect "create: no content without prompts" 1 "" $'Error: Parse error: Content is required in non-interactive mode.\n'

DEPLOY=$'---\nmodes:\n  run:\n    command: make deploy\n  agent:\n    binary: claude\n    args: ["-p", "ship"]\ndisplay:\n  icon: rocket\n  color: "#3B82F6"\nforward: [comment-added]\n---\n\nShip the build.\n'
MARK=$(make_editor mark 'touch "$0.ran"')
EDITOR=$MARK run --project "$P" action create deploy --content="$DEPLOY"
expect "create with content" 0 $'✓ Created action deploy\n'
check "create with content: stored byte for byte" test "$(cat "$P/actions/deploy.md"; echo x)" == "${DEPLOY}x"
check "create with content: no editor" test ! -e "$MARK.ran"
run --project "$P" --non-interactive action create deploy
expect "create: exists comes before missing content" 1 "" $'Error: Action \'deploy\' already exists. Use \'action update\' to modify it.\n'
run --project "$P" --output json action create notes --content='no front matter ['
expect "create json: any text is stored" 0 $'{\n  "created": true,\n  "name": "notes",\n  "status": "ok"\n}\n'
check "create: unparsed text stored" test "$(cat "$P/actions/notes.md")" == 'no front matter ['
printf -- '---\nmodes: {a: run}\n---\n' >"$P/actions/broken.md"
run --project "$P" action create broken --content=x
expect "create: an unreadable file is there" 1 "" $'Error: Action \'broken\' already exists. Use \'action update\' to modify it.\n'
check "create: the unreadable file is kept" test "$(cat "$P/actions/broken.md")" == $'---\nmodes: {a: run}\n---'
run --project "$P" action get broken
expect "get: an unreadable file is no action" 1 "" $'Error: Action \'broken\' not found. Check the name and try again.\n'
rm "$P/actions/broken.md"
run --project "$P" action create "" --content=x
expect "create: empty name" 1 "" $'Error: Parse error: Name cannot be empty.\n'

# The editor path, on a terminal: the skeleton's exact bytes; unchanged or blank-only edits cancel
# silently.
KEEP=$(make_editor keep 'cp "$1" "$0.seen"')
EDITOR=$KEEP run_on_terminal --project "$P" action create review
expect "create: skeleton unchanged" 0 ""
check "create: the skeleton's bytes" test "$(cat "$KEEP.seen"; echo x)" == $'---\ncommand: ""\n---\nx'
check "create: nothing written" test ! -e "$P/actions/review.md"
BLANKS=$(make_editor blanks 'printf "\n\n   \n" >>"$1"')
EDITOR=$BLANKS run_on_terminal --project "$P" action create review
expect "create: only blank lines added" 0 ""
FILL=$(make_editor fill 'sed -i "s/command: \"\"/command: claude -p review/" "$1"; printf "\nReview it.\n" >>"$1"')
EDITOR=$FILL run_on_terminal --project "$P" action create review
expect "create in the editor" 0 $'✓ Created action review\n'
check "create in the editor: stored as saved" \
    test "$(cat "$P/actions/review.md"; echo x)" == $'---\ncommand: claude -p review\n---\n\nReview it.\nx'
FAIL=$(make_editor fail 'exit 3')
EDITOR=$FAIL run_on_terminal --project "$P" action create other
expect "create: the editor fails" 1 "" $'Error: Editor exited with status 3; nothing was saved.\n'
check "create: the editor fails, nothing written" test ! -e "$P/actions/other.md"
# Without a terminal no editor opens: as with --non-interactive.
EDITOR=$MARK run --project "$P" action create other
expect "create: no terminal, no editor" 1 "" $'Error: Parse error: Content is required in non-interactive mode.\n'
check "create: no terminal, the editor never ran" test ! -e "$MARK.ran"

text want <<EOT
deploy
$RULE
  Modes:
    run:
      command: make deploy
    agent:
      binary: claude
      args:
        - "-p"
        - ship
  Color: #3B82F6
  Icon: rocket
  Forward: comment-added
$RULE

Ship the build.
EOT
run --project "$P" action get deploy
expect "get" 0 "$want"
run --project "$P" --output raw action get deploy
expect "get raw" 0 "$DEPLOY"
text want <<'EOT'
{
  "body": "Ship the build.",
  "display": {
    "color": "#3B82F6",
    "icon": "rocket"
  },
  "forward": [
    "comment-added"
  ],
  "modes": {
    "agent": {
      "args": [
        "-p",
        "ship"
      ],
      "binary": "claude"
    },
    "run": {
      "command": "make deploy"
    }
  },
  "name": "deploy"
}
EOT
run --project "$P" --output json action get deploy
expect "get json" 0 "$want"
run --project "$P" action get nope
expect "get: missing" 1 "" $'Error: Action \'nope\' not found. Check the name and try again.\n'

# The body is rendered as Markdown, wrapped at 50 columns when the width is unknown.
run --project "$P" action create md --content=$'---\ncommand: x\n---\n\n# Steps\n\nRun **the build** and then the tests, and only then ship it to everyone who waits.\n\n- one\n- two\n'
text want <<EOT
md
$RULE
  Modes:
    shell:
      command: x
$RULE

Steps

Run the build and then the tests, and only then
ship it to everyone who waits.

• one
• two
EOT
run --project "$P" action get md
expect "get: the body as Markdown" 0 "$want"
run --project "$P" action delete md

forty=$(printf 'e%.0s' {1..40})
run --project "$P" action create exact --content=$'---\ncommand: '"$forty"$'\n---\n'
run --project "$P" action create long --content=$'---\ncommand: '"$(printf 'l%.0s' {1..38})"$'ééééééé\n---\n'
run --project "$P" action create argv --content=$'---\nmodes:\n  cli:\n    binary: x\n---\n'
run --project "$P" action create none --content=$'---\nmodes: {}\ndisplay:\n  emoji: x\n---\n'
text want <<EOT
  argv — [mode: cli]
  🚀 deploy — make deploy
  exact — $forty
  long — $(printf 'l%.0s' {1..38})é…
  none — (no modes configured)
  notes — (no modes configured)
  review — claude -p review
EOT
run --project "$P" action list
expect "list: summaries in name order" 0 "$want"
run --project "$P" --output raw action list
expect "list raw" 0 $'argv\ndeploy\nexact\nlong\nnone\nnotes\nreview\n'
run --project "$P" --output json action list
check "list json: seven objects" test "$(grep -c '^    "name"' <<<"$OUT")" == 7
run --project "$P" --output json action get none
expect "get json: emoji only, no modes" 0 $'{\n  "body": "",\n  "display": {\n    "emoji": "x"\n  },\n  "forward": [],\n  "modes": {},\n  "name": "none"\n}\n'

# Update: the stored text in the editor; unchanged cancels, one added line feed is a change.
EDITOR=$KEEP run_on_terminal --project "$P" action update review
expect "update: unchanged" 0 ""
check "update: the editor saw the stored text" cmp -s "$KEEP.seen" "$P/actions/review.md"
NEWLINE=$(make_editor newline 'printf "\n" >>"$1"')
EDITOR=$NEWLINE run_on_terminal --project "$P" action update review
expect "update in the editor" 0 $'✓ Updated action review\n'
check "update: one more line feed" test "$(tail -c 2 "$P/actions/review.md" | od -An -c | tr -d ' ')" == '\n\n'
run --project "$P" --output json action update exact --content=$'---\ncommand: make\n---\n'
expect "update json with content" 0 $'{\n  "name": "exact",\n  "status": "ok",\n  "updated": true\n}\n'
check "update with content: stored" test "$(cat "$P/actions/exact.md")" == $'---\ncommand: make\n---'
run --project "$P" --non-interactive action update exact
expect "update: no content without prompts" 1 "" $'Error: Parse error: Content is required in non-interactive mode.\n'
run --project "$P" action update nope --content=x
expect "update: missing" 1 "" $'Error: Action \'nope\' not found. Check the name and try again.\n'

# Renames: a change of letter case goes through; another action's name is refused.
run --project "$P" action rename deploy Deploy
expect "rename: letter case only" 0 $'✓ Renamed action deploy → Deploy\n'
check "rename: one file under the new name" test "$(ls "$P/actions" | grep -ci '^deploy')" == 1
check "rename: the new name" test -f "$P/actions/Deploy.md"
run --project "$P" action rename Deploy review
expect "rename onto another action" 1 "" $'Error: Action \'review\' already exists. Use \'action update\' to modify it.\n'
run --project "$P" --output json action rename Deploy ship
expect "rename json" 0 $'{\n  "new_name": "ship",\n  "old_name": "Deploy",\n  "renamed": true,\n  "status": "ok"\n}\n'
run --project "$P" action rename deploy x
expect "rename: missing" 1 "" $'Error: Action \'deploy\' not found. Check the name and try again.\n'
run --project "$P" action rename ship ../x
expect "rename: refused new name" 1 "" $'Error: Parse error: Name \'../x\' contains unsafe path characters. Must not contain \'/\', \'\\\', or \'..\'.\n'

run --project "$P" action delete ship
expect "delete" 0 $'✓ Deleted action ship\n'
check "delete: file gone" test ! -e "$P/actions/ship.md"
run --project "$P" --output json action delete long
expect "delete json" 0 $'{\n  "deleted": true,\n  "name": "long",\n  "status": "ok"\n}\n'
run --project "$P" action delete ship
expect "delete: missing" 1 "" $'Error: Action \'ship\' not found. Check the name and try again.\n'
check "no editor file left" test "$(leftovers)" == 0

finish
