#!/usr/bin/env bash
# Every writer of a record under its lock, and no lock held across an editor: template updates
# started together each keep their line or are refused with their text kept; a delete or a
# rename racing updates is never undone by one of them; while a person has a record open in the
# editor, other writers go ahead at once and the person's save is refused with the text kept; a
# writer that cannot get the lock within 10 s gives up with the decided text and writes nothing.
# With the argument "fallback-folder" only the person's text when $XDG_RUNTIME_DIR names no usable
# folder (missing, open to others' writes, another user's) is checked, in a /tmp of the test's own.
source "$(dirname "$0")/private_tmp_lib.sh"
[[ ${1-} == fallback-folder ]] && in_private_tmp "$@"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"
source "$(dirname "$0")/barrier_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
P=$(cd "$P" && pwd -P)
RUN=$XDG_RUNTIME_DIR
WRITERS=16
ROUNDS=3

# --- the person's text when $XDG_RUNTIME_DIR names no usable folder: kept in the checked folder
# that stands in for it, else shown in the error; never lost ---
if [[ ${1-} == fallback-folder ]]; then
    # The editor: another writer changes the record, then the person types.
    MEANWHILE=$(make_editor meanwhile "'$TARVIC' --project '$P' artifact update DEMO-ghi789 \"other=\$\$\" >/dev/null
echo typed >>\"\$1\"")
    shared="/tmp/tarvic-$(id -u)"
    NOTE="$P/artifacts/note/DEMO-ghi789.md"
    # $XDG_RUNTIME_DIR missing, open to others' writes, or another user's (given away where this
    # user may, else "/", another user's in a user namespace): not used.
    open="$E2E_ROOT/open-runtime"
    mkdir "$open" && chmod 0777 "$open"
    foreign="$E2E_ROOT/foreign-runtime"
    mkdir -m 0700 "$foreign"
    chown 65534 "$foreign" 2>/dev/null || foreign=/
    for runtime in "$E2E_ROOT/missing" "$open" "$foreign"; do
        XDG_RUNTIME_DIR=$runtime EDITOR=$MEANWHILE run_on_terminal --project "$P" artifact update DEMO-ghi789
        kept=$(kept_file "${ERR%$'\n'}")
        expect "runtime folder $runtime: refused" 1 "" \
            "Error: Parse error: $NOTE changed while you were editing; nothing was saved. Your text is in $kept."$'\n'
        check "  the text is kept in $shared" test "${kept#"$shared"/tarvic-artifact-DEMO-ghi789-}" != "$kept"
        check "  with what the person typed" grep -q 'typed$' "$kept"
        rm -f "$kept"
        rmdir "$shared"
    done
    check "nothing was written into the runtime folder open to others" test -z "$(ls -A "$open")"
    [[ $foreign == / ]] ||
        check "nor into another user's runtime folder" test -z "$(ls -A "$foreign")"
    # Made by another user (by this user with others' access, when not root): not used.
    mkdir -m 0755 "$shared"
    # A user namespace's root cannot give it away; its access for others is refused alike.
    [[ $(id -u) == 0 ]] && chown nobody "$shared" 2>/dev/null
    XDG_RUNTIME_DIR="$E2E_ROOT/missing" EDITOR=$MEANWHILE run_on_terminal --project "$P" artifact update DEMO-ghi789
    check "no usable folder at all: refused" test "$STATUS" == 1
    check "  the error says so and shows the text" grep -qF \
        "nothing was saved. Your text could not be kept (Operation not permitted); here it is:" <<<"$ERR"
    check "  with what the person typed" grep -q 'typed$' <<<"$ERR"
    check "  and nothing was written into the folder" test -z "$(ls -A "$shared")"
    finish
fi

# --- template update: each writer keeps its line, or is refused with its line kept ---
# The editor adds the writer's own line to the template.
APPEND=$(make_editor append 'printf "%s\n" "$WRITER_LINE" >>"$1"')
update_template() {
    WRITER_LINE="r${round}w$1" EDITOR=$APPEND python3 "$ON_TTY" "$TARVIC" --project "$P" template update note
}
for ((round = 1; round <= ROUNDS; round++)); do
    dir="$E2E_ROOT/templates-$round"
    barrier_race "$WRITERS" 1 "$dir" update_template
    kept=0 refused=0 lost=0
    for ((w = 0; w < WRITERS; w++)); do
        line="r${round}w$w"
        out=$(cat "$dir/$w.out") err=$(cat "$dir/$w.err") status=$(cat "$dir/$w.status")
        if [[ $status == 0 && $out == "✓ Updated template note" && -z $err ]]; then
            grep -qx "$line" "$P/templates/note.md" && kept=$((kept + 1)) || lost=$((lost + 1))
            continue
        fi
        file=$(kept_file "$err")
        want="Error: Parse error: $P/templates/note.md changed while you were editing; nothing was saved. Your text is in $file."
        if [[ $status == 1 && -z $out && $err == "$want" && $file == "$RUN"/tarvic-template-note-*.md ]] &&
            grep -qx "$line" "$file" && [[ $(stat -c %a "$file") == 600 ]]; then
            refused=$((refused + 1))
        else
            lost=$((lost + 1))
            printf '  writer %s: status %s, out %q, err %q\n' "$w" "$status" "$out" "$err"
        fi
    done
    check "templates round $round: every writer kept its line ($kept) or was refused with it kept ($refused)" \
        test "$lost" == 0 -a $((kept + refused)) == "$WRITERS"
    check "templates round $round: at least one writer saved" test "$kept" -ge 1
done
rm -f "$RUN"/tarvic-template-*.md

# --- a delete racing updates: once reported, nothing brings the record back ---
ACTION_TEXT=$'---\ncommand: echo hi\n---\n'
PIPELINE_TEXT=$'---\nstages:\n- value: Todo\n- value: Done\n---\n'
mkdir -p "$P/actions" "$P/pipelines"
# record_file KIND: the file of the record the races work on.
record_file() {
    case $1 in
        action) echo "$P/actions/act.md" ;;
        pipeline) echo "$P/pipelines/flow.md" ;;
        artifact) echo "$P/artifacts/note/DEMO-race00.md" ;;
    esac
}
record_name() {
    case $1 in
        action) echo act ;;
        pipeline) echo flow ;;
        artifact) echo DEMO-race00 ;;
    esac
}
make_record() {
    case $KIND in
        action) printf '%s' "$ACTION_TEXT" >"$(record_file action)" ;;
        pipeline) printf '%s' "$PIPELINE_TEXT" >"$(record_file pipeline)" ;;
        artifact) printf -- '---\nid: DEMO-race00\ntype: note\ntitle: Race\n---\n# Race\n' >"$(record_file artifact)" ;;
    esac
}
# update_record W: writer W's update of the record (one line or field of its own).
update_record() {
    case $KIND in
        action) "$TARVIC" --project "$P" action update act --content "$ACTION_TEXT# w$1"$'\n' ;;
        pipeline) "$TARVIC" --project "$P" pipeline update flow --content "$PIPELINE_TEXT# w$1"$'\n' ;;
        artifact) "$TARVIC" --project "$P" artifact update DEMO-race00 "w$1=v" ;;
    esac
}
# delete_or_update W: writer 0 deletes the record, the others update it.
delete_or_update() {
    if [[ $1 != 0 ]]; then update_record "$1"; return; fi
    case $KIND in
        artifact) "$TARVIC" --project "$P" artifact delete DEMO-race00 --yes ;;
        *) "$TARVIC" --project "$P" "$KIND" delete "$(record_name "$KIND")" ;;
    esac
}
# updates_ok DIR NAME: every updater (writers 1 and up) saved or found the record gone.
updates_ok() {
    local w status out err ok=0 gone=0 bad=0
    local name=$2
    for ((w = 1; w < WRITERS; w++)); do
        status=$(cat "$1/$w.status") out=$(cat "$1/$w.out") err=$(cat "$1/$w.err")
        case $KIND:$status in
            artifact:0) [[ $out == "✓ Updated artifact $name"* ]] && ok=$((ok + 1)) || bad=$((bad + 1)) ;;
            *:0) [[ $out == "✓ Updated $KIND $name" ]] && ok=$((ok + 1)) || bad=$((bad + 1)) ;;
            artifact:1) [[ $err == "Error: Artifact '$name' not found. Check the ID and try again." ]] && gone=$((gone + 1)) || bad=$((bad + 1)) ;;
            *:1) [[ $err == "Error: ${KIND^} '$name' not found. Check the "*" and try again." ]] && gone=$((gone + 1)) || bad=$((bad + 1)) ;;
            *) bad=$((bad + 1)) ;;
        esac
        [[ $bad == 0 ]] || { printf '  writer %s: status %s, out %q, err %q\n' "$w" "$status" "$out" "$err"; return 1; }
    done
    test $((ok + gone)) == $((WRITERS - 1))
}
for KIND in action pipeline artifact; do
    name=$(record_name "$KIND")
    for ((round = 1; round <= ROUNDS; round++)); do
        dir="$E2E_ROOT/delete-$KIND-$round"
        make_record
        barrier_race "$WRITERS" 1 "$dir" delete_or_update
        check "$KIND delete round $round: reported" grep -q "^✓ Deleted $KIND $name" "$dir/0.out"
        check "$KIND delete round $round: no update brought it back" test ! -e "$(record_file "$KIND")"
        check "$KIND delete round $round: every update saved or found it gone" updates_ok "$dir" "$name"
    done
done

# --- a rename racing updates: the old name never comes back ---
rename_or_update() {
    if [[ $1 != 0 ]]; then update_record "$1"; return; fi
    "$TARVIC" --project "$P" "$KIND" rename "$(record_name "$KIND")" renamed
}
for KIND in action pipeline; do
    name=$(record_name "$KIND")
    new="$(dirname "$(record_file "$KIND")")/renamed.md"
    for ((round = 1; round <= ROUNDS; round++)); do
        dir="$E2E_ROOT/rename-$KIND-$round"
        make_record
        rm -f "$new"
        barrier_race "$WRITERS" 1 "$dir" rename_or_update
        check "$KIND rename round $round: reported" grep -q "^✓ Renamed $KIND $name → renamed" "$dir/0.out"
        check "$KIND rename round $round: the old name is gone" test ! -e "$(record_file "$KIND")"
        check "$KIND rename round $round: the record is under its new name" test -f "$new"
        check "$KIND rename round $round: every update saved or found it gone" updates_ok "$dir" "$name"
    done
    rm -f "$new"
done

# --- a person in the editor holds no lock: other writers go ahead, the person's save is refused ---
# The editor writes the person's text, says it is open, and stays open until it is released.
SLOW=$(make_editor slow 'printf "%s" "$PERSON_TEXT" >"$1"; touch "$E2E_ROOT/in-editor"
for _ in $(seq 1200); do [ -e "$E2E_ROOT/release" ] && exit 0; sleep 0.1; done; exit 1')
# wait_for FILE: bounded wait for a file to appear.
wait_for() {
    local _
    for _ in $(seq 1200); do [[ -e $1 ]] && return 0; sleep 0.1; done
    return 1
}
# in_editor_case LABEL FILE KIND NAME PERSON_TEXT OPEN_ARGS -- OTHER_WRITER_ARGS...
in_editor_case() {
    local label=$1 file=$2 kind=$3 name=$4 text=$5 open=$6
    shift 7
    rm -f "$E2E_ROOT/in-editor" "$E2E_ROOT/release"
    # shellcheck disable=SC2086
    PERSON_TEXT=$text EDITOR=$SLOW python3 "$ON_TTY" --timeout 240 "$TARVIC" --project "$P" $open \
        >"$E2E_ROOT/person.out" 2>"$E2E_ROOT/person.err" &
    local person=$!
    check "$label: the editor is open" wait_for "$E2E_ROOT/in-editor"
    # The other writer goes ahead while the editor stays open; 60 s is only a bound for a build
    # that would wait for the editor to close.
    timeout 60 "$@" </dev/null >"$E2E_ROOT/other.out" 2>"$E2E_ROOT/other.err"
    check "$label: the other writer finished at once" test $? == 0
    check "$label: the person is still in the editor" kill -0 "$person"
    local after
    after=$(cat "$file")
    touch "$E2E_ROOT/release"
    wait "$person"
    STATUS=$?
    read_all OUT "$E2E_ROOT/person.out"
    read_all ERR "$E2E_ROOT/person.err"
    local kept
    kept=$(kept_file "${ERR%$'\n'}")
    expect "$label: the person's save is refused" 1 "" \
        "Error: Parse error: $file changed while you were editing; nothing was saved. Your text is in $kept."$'\n'
    check "$label: the kept file is named after the record" test "${kept#"$RUN"/tarvic-"$kind"-"$name"-}" != "$kept"
    check "$label: the person's text is kept" test "$(cat "$kept"; echo x)" == "${text}x"
    check "$label: the kept file is the person's alone" test "$(stat -c %a "$kept")" == 600
    check "$label: the other writer's change stays" test "$(cat "$file")" == "$after"
}
in_editor_case "artifact" "$P/artifacts/note/DEMO-ghi789.md" artifact DEMO-ghi789 $'# Mine\n\nTyped while waiting.' \
    "artifact update DEMO-ghi789" -- "$TARVIC" --project "$P" artifact update DEMO-ghi789 other=first
check "artifact: the other writer's field is there" grep -qx "other: first" "$P/artifacts/note/DEMO-ghi789.md"
QUICK=$(make_editor quick 'printf "quick\n" >>"$1"')
in_editor_case "template" "$P/templates/note.md" template note $'---\n---\nMine.\n' \
    "template update note" -- env EDITOR="$QUICK" python3 "$ON_TTY" "$TARVIC" --project "$P" template update note
printf '%s' "$ACTION_TEXT" >"$P/actions/act.md"
in_editor_case "action" "$P/actions/act.md" action act $'---\ncommand: mine\n---\n' \
    "action update act" -- "$TARVIC" --project "$P" action update act --content $'---\ncommand: theirs\n---\n'
check "action: the other writer's text is there" grep -q "command: theirs" "$P/actions/act.md"
rm -f "$RUN"/tarvic-*.md

# --- a lock held too long: the writer gives up after 10 s and writes nothing ---
# hold FILE: a process that holds FILE's lock, as a writer does, for at most 60 s; its pid is
# written to FILE.pid.
hold() {
    (exec 9<"$1" && flock -x 9 && touch "$1.held" && exec sleep 60) </dev/null >/dev/null 2>&1 &
    echo $! >"$1.pid"
    wait_for "$1.held"
}
NOTE="$P/artifacts/note/DEMO-ghi789.md"
cp "$NOTE" "$E2E_ROOT/note-before.md"
hold "$NOTE"
run --project "$P" artifact update DEMO-ghi789 late=yes
expect "busy: the update gives up" 1 "" "Error: Parse error: Another tarvic command is writing $NOTE; try again."$'\n'
check "busy: nothing written" cmp -s "$NOTE" "$E2E_ROOT/note-before.md"
kill "$(cat "$NOTE.pid")"
# The lock taken by another command while the person was in the editor: the text is kept.
TAKE=$(make_editor take 'printf "taken\n" >>"$1"
(exec 9<"$LOCKED" && flock -x 9 && touch "$LOCKED.held" && exec sleep 60) </dev/null >/dev/null 2>&1 &
echo $! >"$LOCKED.pid"
for _ in $(seq 600); do [ -e "$LOCKED.held" ] && exit 0; sleep 0.1; done; exit 1')
TEMPLATE="$P/templates/task.md"
cp "$TEMPLATE" "$E2E_ROOT/task-before.md"
LOCKED=$TEMPLATE EDITOR=$TAKE run_on_terminal --project "$P" template update task
kill "$(cat "$TEMPLATE.pid")"
kept=$(kept_file "${ERR%$'\n'}")
expect "busy after the editor: refused" 1 "" "Error: Parse error: Another tarvic command is writing $TEMPLATE; try again. Your text is in $kept."$'\n'
check "busy after the editor: the text is kept" test "$(tail -n 1 "$kept")" == taken
check "busy after the editor: nothing written" cmp -s "$TEMPLATE" "$E2E_ROOT/task-before.md"

finish
