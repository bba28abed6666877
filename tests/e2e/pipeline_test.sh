#!/usr/bin/env bash
# Pipeline commands end to end: the store validates before it writes (nothing is written for a
# refused text), invalid hand-written pipelines are still listed and shown with their load error,
# the editor skeleton, get and list in every form, rename with its warning, and delete.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1

expect_empty_lists pipeline "$P" $'No pipelines found.\n'

# A text whose stages repeat a value, or whose front matter does not parse, is refused and
# nothing is written.
run --project "$P" pipeline create dup --content=$'---\nstages:\n- value: Todo\n- value: Todo\n---\n'
expect "create: repeated stage value" 1 "" $'Error: Parse error: pipeline \'dup\' has duplicate stage value \'Todo\'\n'
check "create: refused, no file written" test ! -e "$P/pipelines/dup.md"
check "create: refused, no directory made" test ! -e "$P/pipelines"
run --project "$P" pipeline create bad --content=$'---\nstages: [\n---\n'
check "create: front matter that does not parse" test "$STATUS|$OUT" == "1|"
# The store's message carries the parse kind's own prefix.
check "  is the store's parse message" \
    grep -q '^Error: Parse error: Parse error: Failed to parse frontmatter: ' <<<"$ERR"
check "  and nothing is written" test ! -e "$P/pipelines/bad.md"
run --project "$P" --non-interactive pipeline create standard
expect "create: no content without prompts" 1 "" $'Error: Parse error: Content is required in non-interactive mode.\n'

STANDARD=$'---\ndisplay:\n  color: green\n  icon: star\nstages:\n- value: Todo\n- value: Review\n  on_enter:\n  - mode: start-working\n    id: a\n  - mode: create-pr\n    id: b\n  - mode: run-action\n    action: review\n    needs: [a, b]\n- value: Done\n  on_enter:\n  - mode: stop-working\n---\n\nThe usual flow.\n'
run --project "$P" pipeline create standard --content="$STANDARD"
expect "create with content" 0 $'✓ Created pipeline standard\n'
check "create: stored byte for byte" test "$(cat "$P/pipelines/standard.md"; echo x)" == "${STANDARD}x"
run --project "$P" --non-interactive pipeline create standard
expect "create: duplicate" 1 "" $'Error: Pipeline \'standard\' already exists. Use \'pipeline update\' to modify it.\n'
printf -- '---\nstages: [\n---\n' >"$P/pipelines/junk.md"
run --project "$P" pipeline create junk --content=$'---\nstages: []\n---\n'
expect "create: an unreadable file is there" 1 "" $'Error: Pipeline \'junk\' already exists. Use \'pipeline update\' to modify it.\n'
check "create: the unreadable file is kept" test "$(cat "$P/pipelines/junk.md")" == $'---\nstages: [\n---'

# The editor, on a terminal: the 539-byte skeleton; saved unchanged it cancels; one stage renamed it is stored.
KEEP=$(make_editor keep 'cp "$1" "$0.seen"')
EDITOR=$KEEP run_on_terminal --project "$P" pipeline create flow
expect "create: skeleton unchanged" 0 ""
text skeleton <<'EOT'
---
# A pipeline is an ordered list of stages. Each stage's `value` must match
# the artifact's `stage:` frontmatter. `on_enter` steps run when an artifact
# advances into that stage. Step modes: run-action (needs `action:`),
# start-working, stop-working, create-pr. Use `needs: [<step-id>]` to order
# steps within a stage (a step's id defaults to its action name or mode name).
stages:
- value: Todo
- value: In Progress
  on_enter:
  - mode: start-working
- value: Done
  on_enter:
  - mode: stop-working
---

# Pipeline docs go here.
EOT
check "create: the skeleton's bytes" test "$(cat "$KEEP.seen"; echo x)" == "${skeleton}x"
check "create: the skeleton is 539 bytes" test "$(wc -c <"$KEEP.seen")" == 539
check "create: nothing written" test ! -e "$P/pipelines/flow.md"
RENAME_STAGE=$(make_editor rename-stage 'sed -i "s/- value: Todo/- value: Backlog/" "$1"')
EDITOR=$RENAME_STAGE run_on_terminal --project "$P" --output json pipeline create flow
expect "create json in the editor" 0 $'{\n  "created": true,\n  "id": "flow",\n  "status": "ok"\n}\n'
run --project "$P" --output raw pipeline list
expect "list raw" 0 $'flow\nstandard\n'

# A pipeline written by hand with a needs cycle: listed as invalid, shown with its load error,
# still renamed and deleted.
printf -- '---\nstages:\n- value: A\n  on_enter:\n  - mode: start-working\n    id: x\n    needs: [y]\n  - mode: stop-working\n    id: y\n    needs: [x]\n---\n' >"$P/pipelines/loop.md"
printf -- '---\nstages: []\n---\n' >"$P/pipelines/empty.md"
text want <<'EOT'
  empty — (no stages)
  flow — Backlog → In Progress → Done
  loop — A [invalid]
  ☆ standard — Todo → Review → Done
EOT
run --project "$P" pipeline list
expect "list: chains, invalid marked" 0 "$want"
CLICOLOR_FORCE=1 run --project "$P" pipeline list
check "list: [invalid] in red" grep -qF $' \e[1mloop\e[0m — A \e[31m[invalid]\e[0m' <<<"$OUT"
check "list: (no stages) dimmed" grep -qF $'\e[2m(no stages)\e[0m' <<<"$OUT"
loop_error="pipeline 'loop' stage 'A' has a \`needs:\` cycle: x → y → x"
text want <<EOT
loop
$RULE
  Load error: $loop_error
  Stages:
    A
      - start-working needs: y
      - stop-working needs: x
EOT
run --project "$P" pipeline get loop
expect "get: invalid pipeline" 0 "$want"
run --project "$P" --output json pipeline list
check "list json: the load error" grep -qF "    \"load_error\": \"pipeline 'loop' stage 'A' has a \`needs:\` cycle: x → y → x\"," <<<"$OUT"
check "list json: valid ones have null" test "$(grep -c '"load_error": null' <<<"$OUT")" == 3

text want <<EOT
standard
$RULE
  Stages:
    Todo
    Review
      - start-working
      - create-pr
      - run-action (review) needs: a, b
    Done
      - stop-working
  Color: green
  Icon: star
$RULE

The usual flow.
EOT
run --project "$P" pipeline get standard
expect "get" 0 "$want"
run --project "$P" --output raw pipeline get standard
expect "get raw" 0 "$STANDARD"
text want <<'EOT'
{
  "body": "",
  "display": null,
  "id": "empty",
  "load_error": null,
  "stages": []
}
EOT
run --project "$P" --output json pipeline get empty
expect "get json: no stages" 0 "$want"
text want <<'EOT'
{
  "body": "",
  "display": null,
  "id": "loop",
  "load_error": "pipeline 'loop' stage 'A' has a `needs:` cycle: x → y → x",
  "stages": [
    {
      "onEnter": [
        {
          "id": "x",
          "mode": "start-working",
          "needs": [
            "y"
          ]
        },
        {
          "id": "y",
          "mode": "stop-working",
          "needs": [
            "x"
          ]
        }
      ],
      "value": "A"
    }
  ]
}
EOT
run --project "$P" --output json pipeline get loop
expect "get json: invalid pipeline" 0 "$want"
run --project "$P" pipeline get nope
expect "get: missing" 1 "" $'Error: Pipeline \'nope\' not found. Check the id and try again.\n'

# Update: validated like create; the old file stays when the new text is refused.
before=$(cat "$P/pipelines/standard.md"; echo x)
run --project "$P" pipeline update standard --content=$'---\nstages:\n- value: A\n- value: A\n---\n'
expect "update: repeated stage value" 1 "" $'Error: Parse error: pipeline \'standard\' has duplicate stage value \'A\'\n'
check "update: refused, old file unchanged" test "$(cat "$P/pipelines/standard.md"; echo x)" == "$before"
EDITOR=$KEEP run_on_terminal --project "$P" pipeline update standard
expect "update: unchanged in the editor" 0 ""
check "update: the editor saw the stored text" test "$(cat "$KEEP.seen"; echo x)" == "$before"
EDITOR=$RENAME_STAGE run_on_terminal --project "$P" pipeline update standard
expect "update in the editor" 0 $'✓ Updated pipeline standard\n'
check "update: stored" grep -q '^- value: Backlog$' "$P/pipelines/standard.md"
run --project "$P" --output json pipeline update loop --content=$'---\nstages:\n- value: A\n---\n'
expect "update json: an invalid pipeline repaired" 0 $'{\n  "id": "loop",\n  "status": "ok",\n  "updated": true\n}\n'
run --project "$P" --non-interactive pipeline update loop
expect "update: no content without prompts" 1 "" $'Error: Parse error: Content is required in non-interactive mode.\n'
run --project "$P" pipeline update nope --content=x
expect "update: missing" 1 "" $'Error: Pipeline \'nope\' not found. Check the id and try again.\n'

# Renames always warn that references are not rewritten.
cp "$P/pipelines/empty.md" "$P/pipelines/cycle.md"
printf -- '---\nstages:\n- value: A\n  on_enter:\n  - mode: create-pr\n    needs: [create-pr]\n---\n' >"$P/pipelines/cycle.md"
run --project "$P" pipeline rename cycle Cycle
expect "rename: letter case only, invalid pipeline" 0 $'✓ Renamed pipeline cycle → Cycle\n  ! Artifacts/templates referencing cycle are not rewritten and may be stranded.\n'
check "rename: one file under the new id" test "$(ls "$P/pipelines" | grep -ci '^cycle')" == 1
run --project "$P" pipeline rename Cycle standard
expect "rename onto another pipeline" 1 "" $'Error: Pipeline \'standard\' already exists. Use \'pipeline update\' to modify it.\n'
text want <<'EOT'
{
  "new_id": "fast",
  "old_id": "flow",
  "renamed": true,
  "status": "ok",
  "warning": "Artifacts/templates referencing 'flow' are not rewritten and may be stranded."
}
EOT
run --project "$P" --output json pipeline rename flow fast
expect "rename json" 0 "$want"
run --project "$P" pipeline rename flow x
expect "rename: missing" 1 "" $'Error: Pipeline \'flow\' not found. Check the id and try again.\n'

run --project "$P" pipeline delete Cycle
expect "delete: invalid pipeline" 0 $'✓ Deleted pipeline Cycle\n'
check "delete: file gone" test ! -e "$P/pipelines/Cycle.md"
run --project "$P" --output json pipeline delete fast
expect "delete json" 0 $'{\n  "deleted": true,\n  "id": "fast",\n  "status": "ok"\n}\n'
run --project "$P" pipeline delete fast
expect "delete: missing" 1 "" $'Error: Pipeline \'fast\' not found. Check the id and try again.\n'
check "no editor file left" test "$(leftovers)" == 0

finish
