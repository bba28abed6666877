#!/usr/bin/env bash
# Renames of actions and pipelines take one step: a file named like a rename's temporary is just
# another record, a rename to the same name changes nothing, and a rename killed at any moment
# leaves the record under its old name or its new one, never under a third.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1
mkdir -p "$P/actions" "$P/pipelines"
ACTION=$'---\ncommand: make\n---\nShip.\n'
PIPELINE=$'---\nstages:\n- value: Todo\n- value: Done\n---\n'

# listing DIR: the folder's entries, hidden ones included, one a line.
listing() { ls -A "$1" | tr '\n' ' '; }

# --- a name like the old two-step rename's temporary is another record, left alone ---
printf '%s' "$ACTION" >"$P/actions/a.md"
printf 'theirs' >"$P/actions/a.tmp-rename.md"
run --project "$P" action rename a A
expect "action: letter case only, a.tmp-rename.md present" 0 $'✓ Renamed action a → A\n'
check "  the record under its new name" test "$(cat "$P/actions/A.md")" == "${ACTION%$'\n'}"
check "  the other file untouched" test "$(cat "$P/actions/a.tmp-rename.md")" == theirs
check "  nothing else" test "$(listing "$P/actions")" == "A.md a.tmp-rename.md "
run --project "$P" action rename A A
expect "action: the same name" 0 $'✓ Renamed action A → A\n'
check "  nothing changed" test "$(listing "$P/actions")" == "A.md a.tmp-rename.md "
run --project "$P" action rename A a.tmp-rename
expect "action: onto an existing file" 1 "" \
    $'Error: Action \'a.tmp-rename\' already exists. Use \'action update\' to modify it.\n'
check "  neither file changed" test "$(cat "$P/actions/a.tmp-rename.md")" == theirs

printf '%s' "$PIPELINE" >"$P/pipelines/flow.md"
printf '%s' "$PIPELINE" >"$P/pipelines/flow.tmp-rename.md"
run --project "$P" pipeline rename flow Flow
expect "pipeline: letter case only, flow.tmp-rename.md present" 0 \
    $'✓ Renamed pipeline flow → Flow\n  ! Artifacts/templates referencing flow are not rewritten and may be stranded.\n'
check "  nothing else" test "$(listing "$P/pipelines")" == "Flow.md flow.tmp-rename.md "
run --project "$P" pipeline rename Flow Flow
expect "pipeline: the same name" 0 \
    $'✓ Renamed pipeline Flow → Flow\n  ! Artifacts/templates referencing Flow are not rewritten and may be stranded.\n'
check "  nothing changed" test "$(listing "$P/pipelines")" == "Flow.md flow.tmp-rename.md "

# --- renames killed at random moments: the record is under one of the two names ---
rm -f "$P/actions/"*
printf '%s' "$ACTION" >"$P/actions/a.md"
ROUNDS=200
# How long one rename takes here, in ms (with a floor; the first run makes the database): the
# kills fall anywhere from before the process has started to about when it ends.
"$TARVIC" --project "$P" action rename a a </dev/null >/dev/null 2>&1
start=$EPOCHREALTIME
"$TARVIC" --project "$P" action rename a a </dev/null >/dev/null 2>&1
took=$((${EPOCHREALTIME/./} / 1000 - ${start/./} / 1000))
span=$((took > 20 ? took : 20))
current=a third=0 moved=0
for ((round = 0; round < ROUNDS; round++)); do
    # Letter case only, then a new name, in turn.
    case $current in
        a) next=A ;;
        A) next=b ;;
        b) next=a ;;
    esac
    ms=$((RANDOM % (span + 1)))
    delay=$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))
    # In a subshell of its own, which says nothing of the kill.
    (timeout -s KILL "$delay" "$TARVIC" --project "$P" action rename "$current" "$next" \
        </dev/null >/dev/null 2>&1; :) 2>/dev/null
    entries=$(listing "$P/actions")
    if [[ $entries == "$next.md " ]]; then
        current=$next moved=$((moved + 1))
    elif [[ $entries != "$current.md " ]]; then
        third=$((third + 1))
        printf '  round %s (%s → %s, killed after %ss): %s\n' "$round" "$current" "$next" "$delay" "$entries"
        break
    fi
    if [[ $(cat "$P/actions/$current.md"; echo x) != "${ACTION}x" ]]; then
        third=$((third + 1))
        printf '  round %s: the text changed\n' "$round"
        break
    fi
done
check "killed renames: the record always under its old or new name ($moved renamed of $ROUNDS)" \
    test "$third" == 0
check "killed renames: some finished, so kills also came late" test "$moved" -ge 1

finish
