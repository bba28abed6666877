#!/usr/bin/env bash
# Template commands end to end: the list in every form, get by name or artifact, editor-driven
# create and update (with their cancellations and the skeleton's exact bytes), the refusals, and
# delete with the in-use check.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1

expect_empty_lists template "$P" $'No templates found.\n'

# On a terminal the editor sees the skeleton in a private "tarvic-edit-*.md" file given as its
# only argument;
# saving it unchanged (or with only blank lines added) cancels silently.
KEEP=$(make_editor keep 'printf "%s|%s|%s\n" "$#" "$(stat -c %a "$1")" "$(basename "$1")" >"$0.log"; cp "$1" "$0.seen"')
EDITOR=$KEEP run_on_terminal --project "$P" template create task
expect "create: skeleton saved unchanged" 0 ""
text skeleton <<'EOT'
---
display:
  color: 
  icon: 
schema: {}
---
EOT
check "create: the skeleton's bytes" test "$(cat "$KEEP.seen"; echo x)" == "${skeleton}x"
check "create: the skeleton is 47 bytes" test "$(wc -c <"$KEEP.seen")" == 47
check "create: one argument, a private markdown file" \
    grep -qE '^1\|600\|tarvic-edit-[A-Za-z0-9]{6}\.md$' "$KEEP.log"
check "create: nothing written" test ! -e "$P/templates/task.md"
check "create: no editor file left" test "$(leftovers)" == 0
BLANKS=$(make_editor blanks 'printf "\n  \n" >>"$1"')
EDITOR=$BLANKS run_on_terminal --project "$P" template create task
expect "create: only blank lines added" 0 ""

# A template written in the editor is stored exactly as saved.
cat >"$E2E_ROOT/task.md" <<'EOT'
---
display:
  color: '#3B82F6'
  icon: bug
schema:
  status:
    type: text
  assignee:
    type: user
---

Work to do.
EOT
WRITE=$(make_editor write 'cat "$E2E_ROOT/new.md" >"$1"')
cp "$E2E_ROOT/task.md" "$E2E_ROOT/new.md"
EDITOR=$WRITE run_on_terminal --project "$P" template create task
expect "create" 0 $'✓ Created template task\n'
check "create: stored as saved" cmp -s "$E2E_ROOT/task.md" "$P/templates/task.md"
printf -- '---\nschema:\n  size:\n    type: number\n---\n' >"$E2E_ROOT/new.md"
EDITOR=$WRITE run_on_terminal --project "$P" --output json --non-interactive template create note
expect "create json, editor opens without prompts" 0 $'{\n  "created": true,\n  "name": "note",\n  "status": "ok"\n}\n'

EDITOR=$WRITE run --project "$P" template create task
expect "create: duplicate" 1 "" $'Error: Template \'task\' already exists. Use \'template update\' to modify it.\n'
printf -- '---\nschema: [\n---\n' >"$P/templates/broken.md"
EDITOR=$WRITE run --project "$P" template create broken
expect "create: an unreadable file is there" 1 "" $'Error: Template \'broken\' already exists. Use \'template update\' to modify it.\n'
check "create: the unreadable file is kept" grep -q 'schema: \[' "$P/templates/broken.md"
MARK=$(make_editor mark 'touch "$0.ran"')
EDITOR=$MARK run --project "$P" template create ../x
expect "create: a refused name" 1 "" $'Error: Parse error: Name \'../x\' contains unsafe path characters. Must not contain \'/\', \'\\\', or \'..\'.\n'
check "create: no editor for a refused name" test ! -e "$MARK.ran"

text want <<EOT
task
$RULE
  Color: #3B82F6
  Icon: bug
  Schema: 2 field(s)
    · assignee
    · status
$RULE

Work to do.
EOT
run --project "$P" template get task
expect "get" 0 "$want"
run --project "$P" --output raw template get task
expect "get raw" 0 "$(cat "$E2E_ROOT/task.md")"$'\n'
text want <<'EOT'
{
  "body": "Work to do.",
  "display": {
    "color": "#3B82F6",
    "icon": "bug"
  },
  "name": "task",
  "schema": {
    "assignee": {
      "multiple": false,
      "required": false,
      "type": "user"
    },
    "status": {
      "multiple": false,
      "options": [],
      "required": false,
      "type": "text"
    }
  }
}
EOT
run --project "$P" --output json template get task
expect "get json" 0 "$want"

mkdir -p "$P/artifacts/task" "$P/artifacts/idea"
printf -- '---\ntype: task\ntitle: Fix it\n---\nBody\n' >"$P/artifacts/task/TRV-abc123.md"
printf -- '---\ntitle: Untyped\n---\n' >"$P/artifacts/task/TRV-untyped.md"
printf -- '---\ntype: idea\ntitle: Maybe\n---\n' >"$P/artifacts/idea/TRV-idea01.md"
run --project "$P" --output raw template get --artifact TRV-abc123
expect "get by artifact" 0 "$(cat "$E2E_ROOT/task.md")"$'\n'
run --project "$P" --output raw template get note --artifact TRV-nothere
expect "get: the name wins over the artifact" 0 $'---\nschema:\n  size:\n    type: number\n---\n'
run --project "$P" template get --artifact TRV-nothere
expect "get by a missing artifact" 1 "" $'Error: Artifact \'TRV-nothere\' not found. Check the ID and try again.\n'
run --project "$P" template get --artifact TRV-untyped
expect "get by an untyped artifact" 1 "" $'Error: Parse error: Artifact \'TRV-untyped\' has no template type.\n'
run --project "$P" template get --artifact TRV-idea01
expect "get by an artifact of an unknown type" 1 "" $'Error: Template \'idea\' not found. Check the name and try again.\n'
run --project "$P" template get
expect "get: neither name nor artifact" 1 "" $'Error: Parse error: Either a template name or --artifact <id> must be provided.\n'

printf -- '---\n---\n' >"$P/templates/bare.md"
run --project "$P" template list
expect "list" 0 $'  bare (0 fields)\n  note (1 field)\n  🪲 task (2 fields)\n'
run --project "$P" --output raw template list
check "list raw: every loadable name once" test "$(sort <<<"$OUT" | tr '\n' ' ')" == " bare note task "
run --project "$P" --output json template list
check "list json: three objects" test "$(grep -c '^    "name"' <<<"$OUT")" == 3

# Update opens the stored text; unchanged is a silent cancel, one added line feed is a change.
EDITOR=$KEEP run_on_terminal --project "$P" template update task
expect "update: unchanged" 0 ""
check "update: the editor saw the stored text" cmp -s "$KEEP.seen" "$E2E_ROOT/task.md"
NEWLINE=$(make_editor newline 'printf "\n" >>"$1"')
EDITOR=$NEWLINE run_on_terminal --project "$P" template update task
expect "update" 0 $'✓ Updated template task\n'
check "update: stored" test "$(tail -c 2 "$P/templates/task.md" | od -An -c | tr -d ' ')" == '\n\n'
EDITOR=$NEWLINE run_on_terminal --project "$P" --output json template update note
expect "update json" 0 $'{\n  "name": "note",\n  "status": "ok",\n  "updated": true\n}\n'
EDITOR=$NEWLINE run --project "$P" template update nope
expect "update: missing" 1 "" $'Error: Template \'nope\' not found. Check the name and try again.\n'
FAIL=$(make_editor fail 'echo changed >"$1"; exit 1')
cp "$P/templates/task.md" "$E2E_ROOT/task-before.md"
EDITOR=$FAIL run_on_terminal --project "$P" template update task
expect "update: the editor fails" 1 "" $'Error: Editor exited with status 1; nothing was saved.\n'
check "update: the editor fails, nothing written" cmp -s "$E2E_ROOT/task-before.md" "$P/templates/task.md"
# Without a terminal no editor opens, and a template has no other way in: the command says so.
for verb in create update; do
    name=task
    [[ $verb == create ]] && name=fresh
    EDITOR=$MARK run --project "$P" template "$verb" "$name"
    expect "$verb: no terminal" 1 "" "Error: Parse error: template $verb opens \$EDITOR and needs a terminal; run it in one."$'\n'
done
check "no terminal: the editor never ran" test ! -e "$MARK.ran"
check "no terminal: nothing created" test ! -e "$P/templates/fresh.md"
EDITOR="$KEEP --wait" run_on_terminal --project "$P" template update task
expect "update: an editor value is one program" 1 "" "Error: Parse error: Failed to launch editor '$KEEP --wait': No such file or directory"$'\n'
mkdir -p "$E2E_ROOT/bin"
printf '#!/bin/sh\necho "$# $1" >"%s/vi.args"\n' "$E2E_ROOT" >"$E2E_ROOT/bin/vi"
chmod +x "$E2E_ROOT/bin/vi"
(unset EDITOR; PATH="$E2E_ROOT/bin:$PATH" run_on_terminal --project "$P" template update task; echo "$STATUS" >"$E2E_ROOT/vi.status")
check "update: vi without EDITOR" grep -qE "^1 $TMPDIR/tarvic-edit-[A-Za-z0-9]{6}\.md\$" "$E2E_ROOT/vi.args"
check "no editor file left at the end" test "$(leftovers)" == 0

# Delete refuses while artifacts of the type exist.
run --project "$P" template delete task
expect "delete: one artifact" 1 "" $'Error: Template in use: Cannot delete template \'task\': 1 artifact of this type exist. Delete or migrate them first.\n'
printf -- '---\ntype: task\ntitle: Another\n---\n' >"$P/artifacts/task/TRV-two222.md"
run --project "$P" template delete task
expect "delete: two artifacts" 1 "" $'Error: Template in use: Cannot delete template \'task\': 2 artifacts of this type exist. Delete or migrate them first.\n'
check "delete: refused, file kept" test -f "$P/templates/task.md"
run --project "$P" template delete note
expect "delete" 0 $'✓ Deleted template note\n'
check "delete: file gone" test ! -e "$P/templates/note.md"
run --project "$P" --output json template delete bare
expect "delete json" 0 $'{\n  "deleted": true,\n  "name": "bare",\n  "status": "ok"\n}\n'
run --project "$P" template delete note
expect "delete: missing" 1 "" $'Error: Template \'note\' not found. Check the name and try again.\n'

finish
