#!/usr/bin/env bash
# A save that fails after the editor closed keeps what the person typed, whatever the cause: a
# record without its write bit, a name taken meanwhile (a name of 245 characters too), a template
# lock held past the wait, a record removed meanwhile (its file removed, or the artifact deleted),
# a template changed meanwhile so that the fields no longer pass, a text that is no template or
# action. The error is the one the same refusal gives without an editor, followed by where the
# text is kept; nothing else is written and the editor's own file is gone. A text given as an argument that is no action is refused
# alike, and kept nowhere. (A full disk, and no folder to keep the text in:
# store_kept_edits_mounts_test.sh.)
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"
source "$(dirname "$0")/kept_edits_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
P=$(cd "$P" && pwd -P)
mkdir -p "$P/actions" "$P/pipelines"
printf -- '---\ncommand: make\n---\n' >"$P/actions/run.md"
printf -- '---\nstages:\n- value: Todo\n---\n' >"$P/pipelines/flow.md"
NOTE="$P/artifacts/note/DEMO-ghi789.md"
# What the person types: any text, a body, a valid action and a valid pipeline.
TYPED=$'---\n---\nTyped by hand.\n'
BODY=$'# Kept\n\nTyped by hand.\n'
ACTION=$'---\ncommand: typed\n---\n'
PIPELINE=$'---\nstages:\n- value: Typed\n---\n'

# Each error after the editor is the error the same refusal gives without one, followed by where
# the text is kept: plain_case shows the error without an editor where the command has a way to
# take its text without one, kept_case the error after the editor.

# --- a record without its owner's write bit: the error names it ---
chmod a-w "$NOTE" "$P/actions/run.md" "$P/pipelines/flow.md" "$P/templates/note.md"
read_only() { printf 'Parse error: Cannot write %s: Permission denied' "$1"; }
plain_case "artifact update --body, read-only" "$(read_only "$NOTE")" -- \
    artifact update DEMO-ghi789 --body "$BODY"
kept_case "artifact update, read-only" "$(read_only "$NOTE")" tarvic-artifact-DEMO-ghi789- \
    "$BODY" "" -- artifact update DEMO-ghi789
kept_case "template update, read-only" "$(read_only "$P/templates/note.md")" tarvic-template-note- \
    "$TYPED" "" -- template update note
plain_case "action update --content, read-only" "$(read_only "$P/actions/run.md")" -- \
    action update run --content "$ACTION"
kept_case "action update, read-only" "$(read_only "$P/actions/run.md")" tarvic-action-run- \
    "$ACTION" "" -- action update run
plain_case "pipeline update --content, read-only" "$(read_only "$P/pipelines/flow.md")" -- \
    pipeline update flow --content "$PIPELINE"
kept_case "pipeline update, read-only" "$(read_only "$P/pipelines/flow.md")" tarvic-pipeline-flow- \
    "$PIPELINE" "" -- pipeline update flow
chmod u+w "$NOTE" "$P/actions/run.md" "$P/pipelines/flow.md" "$P/templates/note.md"

# --- a name taken while the editor was open: the kind's own error, no "Parse error: " ---
printf -- '---\ncommand: theirs\n---\n' >"$P/actions/taken.md"
plain_case "action create --content, name taken" \
    "Action 'taken' already exists. Use 'action update' to modify it." -- \
    action create taken --content "$ACTION"
rm "$P/actions/taken.md"
kept_case "action create, name taken" \
    "Action 'new' already exists. Use 'action update' to modify it." tarvic-action-new- \
    "$ACTION" "printf -- '---\\ncommand: theirs\\n---\\n' >'$P/actions/new.md'" -- action create new
check "  the other action stands" grep -q theirs "$P/actions/new.md"
kept_case "template create, name taken" \
    "Template 'new' already exists. Use 'template update' to modify it." tarvic-template-new- \
    "$TYPED" "printf 'theirs\\n' >'$P/templates/new.md'" -- template create new
check "  the other template stands" grep -q theirs "$P/templates/new.md"
printf -- '---\nstages:\n- value: Theirs\n---\n' >"$P/pipelines/taken.md"
plain_case "pipeline create --content, name taken" \
    "Pipeline 'taken' already exists. Use 'pipeline update' to modify it." -- \
    pipeline create taken --content "$PIPELINE"
rm "$P/pipelines/taken.md"
kept_case "pipeline create, name taken" \
    "Pipeline 'new' already exists. Use 'pipeline update' to modify it." tarvic-pipeline-new- \
    "$PIPELINE" "printf -- '---\\nstages:\\n- value: Theirs\\n---\\n' >'$P/pipelines/new.md'" -- \
    pipeline create new
check "  the other pipeline stands" grep -q Theirs "$P/pipelines/new.md"
# A name as long as a record's may be: the kept file's name is cut to fit.
LONG=$(printf 'n%.0s' {1..245})
kept_case "template create of a 245-character name, name taken" \
    "Template '$LONG' already exists. Use 'template update' to modify it." \
    "tarvic-template-${LONG:0:229}-" "$TYPED" "printf 'theirs\\n' >'$P/templates/$LONG.md'" -- \
    template create "$LONG"
rm "$P/templates/$LONG.md"

# --- the record gone while the editor was open: the command's not-found error ---
cp "$P/actions/run.md" "$E2E_ROOT/run.md"
cp "$NOTE" "$E2E_ROOT/note-artifact.md"
NO_ACTION_RUN="Action 'run' not found. Check the name and try again."
NO_NOTE="Artifact 'DEMO-ghi789' not found. Check the ID and try again."
rm "$P/actions/run.md" "$NOTE"
plain_case "action update --content, record removed" "$NO_ACTION_RUN" -- \
    action update run --content "$ACTION"
plain_case "artifact update --body, record removed" "$NO_NOTE" -- \
    artifact update DEMO-ghi789 --body "$BODY"
cp "$E2E_ROOT/run.md" "$P/actions/run.md"
cp "$E2E_ROOT/note-artifact.md" "$NOTE"
kept_case "action update, record removed" "$NO_ACTION_RUN" tarvic-action-run- "$TYPED" \
    "rm '$P/actions/run.md'" -- action update run
check "  not made again" test ! -e "$P/actions/run.md"
cp "$E2E_ROOT/run.md" "$P/actions/run.md"
kept_case "artifact update, record removed" "$NO_NOTE" tarvic-artifact-DEMO-ghi789- "$BODY" \
    "rm '$NOTE'" -- artifact update DEMO-ghi789
check "  not made again" test ! -e "$NOTE"
cp "$E2E_ROOT/note-artifact.md" "$NOTE"
kept_case "artifact update, artifact deleted" "$NO_NOTE" tarvic-artifact-DEMO-ghi789- "$BODY" \
    "'$TARVIC' --project '$P' artifact delete DEMO-ghi789 --yes >/dev/null" -- \
    artifact update DEMO-ghi789
check "  not made again" test ! -e "$NOTE"
cp "$E2E_ROOT/note-artifact.md" "$NOTE"
mv "$P/templates/note.md" "$E2E_ROOT/note.md"
plain_case "artifact create --body, no template" "Parse error: Parse error: Template 'note' not found" -- \
    artifact create note --title Kept --body "$BODY"
mv "$E2E_ROOT/note.md" "$P/templates/note.md"
kept_case "artifact create, template removed" "Parse error: Parse error: Template 'note' not found" \
    tarvic-artifact-DEMO- "$BODY" "mv '$P/templates/note.md' '$E2E_ROOT/note.md'" -- \
    artifact create note --title Kept
mv "$E2E_ROOT/note.md" "$P/templates/note.md"

# --- the template changed while the editor was open: the fields are checked against it as it is
# after the editor ---
cp "$P/templates/task.md" "$E2E_ROOT/task.md"
NO_DONE="sed -i '/- value: done/,+1d' '$P/templates/task.md'"
REVIEWER="sed -i 's/^  estimate:\$/  reviewer:\\n    type: text\\n    required: true\\n  estimate:/' '$P/templates/task.md'"
eval "$NO_DONE"
plain_case "artifact create --body, option removed" \
    "Invalid field: Field 'status' must be one of: todo" -- \
    artifact create task --title Kept --body "$BODY" status=done
cp "$E2E_ROOT/task.md" "$P/templates/task.md"
kept_case "artifact create, option removed" "Invalid field: Field 'status' must be one of: todo" \
    tarvic-artifact-DEMO- "$BODY" "$NO_DONE" -- artifact create task --title Kept status=done
cp "$E2E_ROOT/task.md" "$P/templates/task.md"
eval "$REVIEWER"
plain_case "artifact create --body, required field added" \
    "Invalid field: Required field 'reviewer' is missing" -- \
    artifact create task --title Kept --body "$BODY" status=done
cp "$E2E_ROOT/task.md" "$P/templates/task.md"
kept_case "artifact create, required field added" \
    "Invalid field: Required field 'reviewer' is missing" tarvic-artifact-DEMO- "$BODY" \
    "$REVIEWER" -- artifact create task --title Kept status=done
cp "$E2E_ROOT/task.md" "$P/templates/task.md"
check "no artifact was made" test "$(find "$P/artifacts" -name 'DEMO-*.md' | wc -l)" == 3

# --- a text the store could not read back as a template or action is not stored ---
NO_TEMPLATE=$'---\nschema: [1\n---\nbad'
NO_TEMPLATE_ERROR="Parse error: Parse error: Failed to parse frontmatter: did not find expected ',' or ']' at line 3 column 1, while parsing a flow sequence at line 2 column 9"
NO_ACTION=$'---\nmodes: 3\n---\n'
NO_ACTION_ERROR="Parse error: Parse error: Failed to parse action metadata: invalid type: integer \`3\`, expected a map"
kept_case "template update, not a template" "$NO_TEMPLATE_ERROR" tarvic-template-note- \
    "$NO_TEMPLATE" "" -- template update note
kept_case "template create, not a template" "$NO_TEMPLATE_ERROR" tarvic-template-new2- \
    "$NO_TEMPLATE" "" -- template create new2
plain_case "action update --content, not an action" "$NO_ACTION_ERROR" -- \
    action update run --content "$NO_ACTION"
plain_case "action create --content, not an action" "$NO_ACTION_ERROR" -- \
    action create new2 --content "$NO_ACTION"
kept_case "action update, not an action" "$NO_ACTION_ERROR" tarvic-action-run- \
    "$NO_ACTION" "" -- action update run
kept_case "action create, not an action" "$NO_ACTION_ERROR" tarvic-action-new2- \
    "$NO_ACTION" "" -- action create new2
run --project "$P" template get note
check "the template is still there" test "$STATUS" == 0
run --project "$P" action get run
check "the action is still there" test "$STATUS" == 0

# --- the template's lock held past the wait (10 s) ---
# hold FILE: a process that holds FILE's lock, as a writer does, for at most 60 s.
hold() {
    (exec 9<"$1" && flock -x 9 && touch "$1.held" && exec sleep 60) </dev/null >/dev/null 2>&1 &
    HOLDER=$!
    wait_for "$1.held"
    rm -f "$1.held"
}
trap 'kill "${HOLDER-}" 2>/dev/null; rm -rf "$E2E_ROOT"' EXIT
hold "$P/templates/note.md"
kept_case "artifact create, template busy" \
    "Parse error: Another tarvic command is writing $P/templates/note.md; try again." tarvic-artifact-DEMO- \
    "$BODY" "" -- artifact create note --title Kept
plain_case "artifact create --body, template busy" \
    "Parse error: Another tarvic command is writing $P/templates/note.md; try again." -- \
    artifact create note --title Kept --body "$BODY"
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null

finish
