#!/usr/bin/env bash
# A template's delete and the create of an artifact of its type, started together again and again:
# one of them loses every time, so no artifact is ever left whose template is gone.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"
source "$(dirname "$0")/barrier_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
ROUNDS=30
TEMPLATE=$'---\ndisplay:\n  icon: bug\n---\nA race.\n'

DELETED=$'✓ Deleted template race\n'
IN_USE=$'Error: Template in use: Cannot delete template \'race\': 1 artifact of this type exist. Delete or migrate them first.\n'
GONE=$'Error: Parse error: Parse error: Template \'race\' not found\n'

# Command 0 deletes the template, command 1 creates an artifact of its type.
race_step() {
    if [[ $1 == 0 ]]; then
        "$TARVIC" --project "$P" template delete race
    else
        "$TARVIC" --project "$P" --non-interactive artifact create race --title Racer --body text
    fi
}

both=0 deletes=0 creates=0 odd=0
for ((round = 1; round <= ROUNDS; round++)); do
    rm -rf "$P/artifacts/race"
    printf '%s' "$TEMPLATE" >"$P/templates/race.md"
    dir="$E2E_ROOT/round-$round"
    barrier_race 2 1 "$dir" race_step
    delete_status=$(cat "$dir/0.status") create_status=$(cat "$dir/1.status")
    delete_out=$(cat "$dir/0.out"; echo x) delete_err=$(cat "$dir/0.err"; echo x)
    create_out=$(cat "$dir/1.out"; echo x) create_err=$(cat "$dir/1.err"; echo x)
    artifacts=$(ls "$P/artifacts/race" 2>/dev/null | wc -l)
    if [[ $delete_status == 0 && $create_status == 0 ]]; then
        both=$((both + 1))
        printf '  round %s: both succeeded\n' "$round"
    elif [[ $delete_status == 0 && $delete_out == "${DELETED}x" && $create_status == 1 &&
        $create_err == "${GONE}x" && $create_out == x && $artifacts == 0 &&
        ! -e $P/templates/race.md ]]; then
        deletes=$((deletes + 1))
    elif [[ $create_status == 0 && $create_err == x && $delete_status == 1 &&
        $delete_err == "${IN_USE}x" && $delete_out == x && $artifacts == 1 &&
        -e $P/templates/race.md ]]; then
        creates=$((creates + 1))
    else
        odd=$((odd + 1))
        printf '  round %s: delete %s %q %q, create %s %q %q, %s artifacts\n' "$round" \
            "$delete_status" "$delete_out" "$delete_err" "$create_status" "$create_out" \
            "$create_err" "$artifacts"
    fi
done
check "never both succeeded ($deletes rounds the delete won, $creates the create)" test "$both" == 0
check "every round ended one way or the other" test "$odd" == 0

finish
