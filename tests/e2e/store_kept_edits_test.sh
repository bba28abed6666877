#!/usr/bin/env bash
# A save that fails after the editor closed keeps what the person typed, whatever the cause: a
# record without its write bit, a name taken meanwhile, a template lock held past the wait, a
# record removed meanwhile. The error says why and names the kept file; nothing else is written
# and the editor's own file is gone. (A full disk, and no folder to keep the text in:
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

# --- a record without its owner's write bit ---
chmod a-w "$NOTE" "$P/actions/run.md" "$P/pipelines/flow.md" "$P/templates/note.md"
kept_case "artifact update, read-only" "Permission denied." tarvic-artifact-DEMO-ghi789- \
    "$TYPED" "" -- artifact update DEMO-ghi789
kept_case "template update, read-only" "Permission denied." tarvic-template-note- \
    "$TYPED" "" -- template update note
kept_case "action update, read-only" "Permission denied." tarvic-action-run- \
    "$TYPED" "" -- action update run
kept_case "pipeline update, read-only" "Permission denied." tarvic-pipeline-flow- \
    "$PIPELINE" "" -- pipeline update flow
chmod u+w "$NOTE" "$P/actions/run.md" "$P/pipelines/flow.md" "$P/templates/note.md"

# --- a name taken while the editor was open ---
kept_case "action create, name taken" \
    "Action 'new' already exists. Use 'action update' to modify it." tarvic-action-new- \
    "$ACTION" "printf -- '---\\ncommand: theirs\\n---\\n' >'$P/actions/new.md'" -- action create new
check "  the other action stands" grep -q theirs "$P/actions/new.md"
kept_case "template create, name taken" \
    "Template 'new' already exists. Use 'template update' to modify it." tarvic-template-new- \
    "$TYPED" "printf 'theirs\\n' >'$P/templates/new.md'" -- template create new
check "  the other template stands" grep -q theirs "$P/templates/new.md"
kept_case "pipeline create, name taken" \
    "Pipeline 'new' already exists. Use 'pipeline update' to modify it." tarvic-pipeline-new- \
    "$PIPELINE" "printf -- '---\\nstages:\\n- value: Theirs\\n---\\n' >'$P/pipelines/new.md'" -- \
    pipeline create new
check "  the other pipeline stands" grep -q Theirs "$P/pipelines/new.md"

# --- the record gone while the editor was open ---
cp "$P/actions/run.md" "$E2E_ROOT/run.md"
kept_case "action update, record removed" \
    "$P/actions/run.md changed while you were editing; nothing was saved." tarvic-action-run- \
    "$TYPED" "rm '$P/actions/run.md'" -- action update run
check "  not made again" test ! -e "$P/actions/run.md"
cp "$E2E_ROOT/run.md" "$P/actions/run.md"
kept_case "artifact create, template removed" "Parse error: Template 'note' not found." tarvic-artifact-DEMO- \
    "$BODY" "mv '$P/templates/note.md' '$E2E_ROOT/note.md'" -- artifact create note --title Kept
mv "$E2E_ROOT/note.md" "$P/templates/note.md"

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
    "Another tarvic command is writing $P/templates/note.md; try again." tarvic-artifact-DEMO- \
    "$BODY" "" -- artifact create note --title Kept
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null

finish
