#!/usr/bin/env bash
# Creates never replace: eight processes creating the same template, action or pipeline at the same
# moment give exactly one "✓ Created", the seven others the "already exists" error, and the file
# holds the winner's text.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/barrier_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1
WRITERS=8
# The template editor writes a text that names its writer.
export WRITER
TEMPLATE_EDITOR=$(make_editor template-editor 'printf -- "---\ndisplay:\n  icon: w%s\n---\n" "$WRITER" >"$1"')

# text_of KIND I: what writer I stores.
text_of() {
    case $1 in
        template) printf -- '---\ndisplay:\n  icon: w%s\n---\n' "$2" ;;
        action) printf 'Writer %s.\n' "$2" ;;
        pipeline) printf -- '---\nstages:\n- value: w%s\n---\n' "$2" ;;
    esac
}

# kept_after_exists ERR EXISTS WRITER: ERR holds the exists text refused after the editor, naming
# the kept file, which holds the writer's text (removed once checked).
kept_after_exists() {
    local err kept
    err=$(cat "$1")
    kept=$(kept_file "$err")
    [[ -n $kept && $err == "$2 Your text is in $kept." ]] || return 1
    grep -qx "  icon: w$3" "$kept" && rm -f "$kept"
}

# race KIND NAME: the eight creates, started together; checks their outcomes and the file.
race() {
    local kind=$1 name=$2 dir="$E2E_ROOT/race-$1-$2" i pids=() statuses=()
    mkdir -p "$dir"
    barrier_start "$WRITERS"
    for ((i = 0; i < WRITERS; i++)); do
        (
            barrier_wait || exit 99
            export WRITER=$i
            if [[ $kind == template ]]; then
                # A template comes in through the editor, which opens on a terminal only.
                EDITOR=$TEMPLATE_EDITOR exec python3 "$ON_TTY" \
                    "$TARVIC" --project "$P" template create "$name"
            fi
            exec "$TARVIC" --project "$P" "$kind" create "$name" --content="$(text_of "$kind" "$i")"
        ) </dev/null >"$dir/$i.out" 2>"$dir/$i.err" &
        pids+=($!)
    done
    if ! barrier_release; then
        kill "${pids[@]}" 2>/dev/null
        E2E_FAILED=1
    fi
    for ((i = 0; i < WRITERS; i++)); do
        wait "${pids[$i]}"
        statuses+=($?)
    done
    barrier_end

    local winners=() refused=0 Kind=${kind^}
    local exists="Error: $Kind '$name' already exists. Use '$kind update' to modify it."
    for ((i = 0; i < WRITERS; i++)); do
        if [[ ${statuses[$i]} == 0 && "$(cat "$dir/$i.out")" == "✓ Created $kind $name" &&
            ! -s "$dir/$i.err" ]]; then
            winners+=("$i")
        elif [[ ${statuses[$i]} == 1 && ! -s "$dir/$i.out" &&
            "$(cat "$dir/$i.err")" == "$exists" ]]; then
            refused=$((refused + 1))
        elif [[ $kind == template && ${statuses[$i]} == 1 && ! -s "$dir/$i.out" ]] &&
            kept_after_exists "$dir/$i.err" "$exists" "$i"; then
            # Refused once its editor had closed: the writer's text is kept, and the error says
            # where.
            refused=$((refused + 1))
        else
            printf '  writer %s: status %s, stdout %q, stderr %q\n' "$i" "${statuses[$i]}" \
                "$(cat "$dir/$i.out")" "$(cat "$dir/$i.err")"
        fi
    done
    check "$kind $name: exactly one of $WRITERS created it" test "${#winners[@]}" == 1
    check "$kind $name: the others were refused with the exists text" \
        test "$refused" == $((WRITERS - 1))
    if [[ ${#winners[@]} == 1 ]]; then
        check "$kind $name: the file holds the winner's text" \
            test "$(cat "$P/${kind}s/$name.md")" == "$(text_of "$kind" "${winners[0]}")"
    fi
    check "$kind $name: no temporary file is left" \
        test "$(find "$P/${kind}s" -name ".$name.md.tmp-*" | wc -l)" == 0
}

for round in 1 2 3; do
    for kind in pipeline action template; do
        race "$kind" "same$round"
    done
done

finish
