#!/usr/bin/env bash
# No symbolic link leads out of the project: links under artifacts/, templates/, actions/ and
# pipelines/ to files outside, and a linked artifact type directory, are absent for get, list,
# search, update and delete; the files outside keep their bytes and are never opened (checked
# under strace where it can trace). FIFOs named *.md are read as nothing and never waited on; one
# named project.yaml is an error naming it, also without a wait.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

P="$E2E_ROOT/proj"
O="$E2E_ROOT/outside"
make_artifact_project "$P"
mkdir -p "$O/dir" "$P/actions" "$P/pipelines"
printf -- '---\nid: DEMO-out001\ntype: task\ntitle: Outside secret\n---\n# Outside secret\n' >"$O/secret.md"
printf -- '---\nid: DEMO-out002\ntype: task\ntitle: Outside too\n---\n# Outside too\n' >"$O/dir/DEMO-out002.md"
printf -- '---\ndisplay: {icon: bug}\n---\nOutside template.\n' >"$O/template.md"
printf 'Outside action.\n' >"$O/action.md"
printf -- '---\nstages:\n- value: outside\n---\n' >"$O/pipeline.md"
ln -s "$O/secret.md" "$P/artifacts/task/DEMO-out001.md"
ln -s "$O/dir" "$P/artifacts/ext"
printf -- '---\n---\nA type whose directory is a link.\n' >"$P/templates/ext.md"
ln -s "$O/template.md" "$P/templates/linked.md"
ln -s "$O/action.md" "$P/actions/linked.md"
ln -s "$O/pipeline.md" "$P/pipelines/linked.md"
printf 'Deploy it.\n' >"$P/actions/deploy.md"
printf -- '---\nstages:\n- value: todo\n---\n' >"$P/pipelines/dev.md"
outside_sums() { (cd "$O" && find . -type f | sort | xargs sha256sum); }
BEFORE=$(outside_sums)

# Under strace where it can trace: every command then leaves a log of the files it opened, each
# opened descriptor shown with the file it ended on.
TRACES="$E2E_ROOT/traces"
REAL_TARVIC=$TARVIC
if ! command -v strace >/dev/null; then
    missing_part strace "the files opened outside are traced with it"
elif ! strace -f -qq -o /dev/null true 2>/dev/null; then
    missing_part "a strace that can trace processes" "the files opened outside are traced with it"
else
    mkdir -p "$TRACES"
    TARVIC="$E2E_ROOT/traced-tarvic"
    # LeakSanitizer cannot run under ptrace; the same commands run untraced in other tests.
    printf '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" exec strace -f -y -qq -e trace=open,openat,openat2 -o "%s/log.$$" "%s" "$@"\n' \
        "$TRACES" "$REAL_TARVIC" >"$TARVIC"
    chmod 0755 "$TARVIC"
fi

artifact_missing() { printf "Error: Artifact '%s' not found. Check the ID and try again." "$1"; }
for id in DEMO-out001 DEMO-out002; do
    run --project "$P" artifact get "$id"
    expect "artifact get $id" 1 "" "$(artifact_missing "$id")"$'\n'
    run --project "$P" artifact update "$id" --body "overwritten"
    expect "artifact update $id" 1 "" "$(artifact_missing "$id")"$'\n'
    run --project "$P" artifact delete "$id" --yes
    expect "artifact delete $id" 1 "" "$(artifact_missing "$id")"$'\n'
done
run --project "$P" --output json artifact search
check "artifact search: the three artifacts of the project only" \
    grep -q '^  "count": 3,$' <<<"$OUT"
check "  and none from outside" test "$(grep -c 'Outside\|out00' <<<"$OUT")" == 0
run --project "$P" artifact search Outside
expect "artifact search by text" 0 $'No artifacts found.\n'
run --project "$P" artifact search --type ext
expect "artifact search in the linked type directory" 0 $'No artifacts found.\n'

record_missing() {
    local hint=name
    [[ $1 == Pipeline ]] && hint=id
    printf "Error: %s 'linked' not found. Check the %s and try again." "$1" "$hint"
}
# No command here has a text to ask for.
export EDITOR=false
for kind in template action pipeline; do
    Kind=${kind^}
    run --project "$P" "$kind" get linked
    expect "$kind get" 1 "" "$(record_missing "$Kind")"$'\n'
    run --project "$P" --output json "$kind" list
    check "$kind list: the link is left out" test "$(grep -c linked <<<"$OUT")|$STATUS" == "0|0"
    run --project "$P" --non-interactive "$kind" update linked
    expect "$kind update" 1 "" "$(record_missing "$Kind")"$'\n'
    run --project "$P" "$kind" delete linked
    expect "$kind delete" 1 "" "$(record_missing "$Kind")"$'\n'
done
for kind in action pipeline; do
    run --project "$P" "$kind" rename linked mine
    expect "$kind rename" 1 "" "$(record_missing "${kind^}")"$'\n'
done
# The link holds its name: a create refuses it rather than replace the link.
run --project "$P" action create linked --content "Mine now."
expect "action create over the link" 1 "" \
    $'Error: Action \'linked\' already exists. Use \'action update\' to modify it.\n'
run --project "$P" pipeline create linked --content=$'---\nstages:\n- value: mine\n---\n'
expect "pipeline create over the link" 1 "" \
    $'Error: Pipeline \'linked\' already exists. Use \'pipeline update\' to modify it.\n'
run --project "$P" artifact create ext --title "Into the linked directory" --body "Text."
# The error names the file and says which folder on its way is a link.
check "artifact create in the linked type directory: refused (status $STATUS), naming the link" \
    test "$STATUS|$OUT|$(sed -E 's/DEMO-[0-9a-z]{6}/DEMO-{id}/' <<<"$ERR")" == \
    "1||Error: Parse error: Cannot write $P/artifacts/ext/DEMO-{id}.md: $P/artifacts/ext is a symbolic link"

check "the outside files keep their bytes" test "$(outside_sums)" == "$BEFORE"
check "the links are still there" test -L "$P/artifacts/task/DEMO-out001.md" -a \
    -L "$P/artifacts/ext" -a -L "$P/templates/linked.md" -a -L "$P/actions/linked.md" -a \
    -L "$P/pipelines/linked.md"
check "nothing was written into the outside directory" test "$(find "$O" -type f | wc -l)" == 5
if [[ -d "$TRACES" ]]; then
    check "strace traced the commands" grep -q 'openat' <(cat "$TRACES"/log.*)
    opened=$(grep -h "<$(realpath "$O")/" "$TRACES"/log.* || true)
    check "no outside file was ever opened" test -z "$opened"
    [[ -z "$opened" ]] || printf '  %s\n' "$opened" | head -5
    TARVIC=$REAL_TARVIC
fi

# Record folders that are links: a create is refused, naming the folder as a link; the text typed
# in the editor is kept.
L="$E2E_ROOT/linked-folders"
make_artifact_project "$L"
L=$(cd "$L" && pwd -P)
rm -r "$L/templates"
for folder in templates actions pipelines; do
    mkdir -p "$E2E_ROOT/elsewhere/$folder"
    ln -s "$E2E_ROOT/elsewhere/$folder" "$L/$folder"
done
link_refused() {
    printf 'Error: Parse error: Cannot write %s/%s/new.md: %s/%s is a symbolic link' "$L" "$1" "$L" "$1"
}
run --project "$L" action create new --content $'---\ncommand: make\n---\n'
expect "action create, actions/ a link" 1 "" "$(link_refused actions)"$'\n'
run --project "$L" pipeline create new --content=$'---\nstages:\n- value: mine\n---\n'
expect "pipeline create, pipelines/ a link" 1 "" "$(link_refused pipelines)"$'\n'
TEMPLATE_EDITOR=$(make_editor template-editor 'printf -- "---\n---\nMine.\n" >"$1"')
EDITOR=$TEMPLATE_EDITOR run_on_terminal --project "$L" template create new
kept=$(kept_file "$ERR")
expect "template create, templates/ a link" 1 "" "$(link_refused templates). Your text is in $kept."$'\n'
check "  the text kept" test "$(cat "$kept")" == $'---\n---\nMine.'
check "nothing was written through the linked folders" test -z "$(find "$E2E_ROOT/elsewhere" -type f)"

# FIFOs named like documents: read as nothing, never waited on (each command has a time limit).
Q="$E2E_ROOT/fifo-project"
make_artifact_project "$Q"
rm "$Q/project.yaml"
mkdir -p "$Q/actions" "$Q/pipelines"
for fifo in project.yaml artifacts/task/DEMO-fifo01.md templates/fifo.md users/fifo.md \
    actions/fifo.md pipelines/fifo.md; do
    mkfifo "$Q/$fifo"
done
run() {
    local out="$E2E_ROOT/out" errf="$E2E_ROOT/err"
    timeout 30 "$TARVIC" "$@" </dev/null >"$out" 2>"$errf"
    STATUS=$?
    read_all OUT "$out"
    read_all ERR "$errf"
}
# A project.yaml that is a FIFO is there but cannot be read: an error that names it, at once.
run --project "$Q" --output json artifact search
expect "fifo project.yaml: an error naming it" 1 "" \
    "Error: I/O error: Cannot read $(cd "$Q" && pwd -P)/project.yaml: Not a regular file"$'\n'
check "the FIFO project.yaml is still a FIFO" test -p "$Q/project.yaml"
rm "$Q/project.yaml"
printf 'id: demo\nname: Demo Project\nalias: DEMO\n' >"$Q/project.yaml"
run --project "$Q" --output json artifact search
check "fifo documents: artifact search answers (status $STATUS)" test "$STATUS" == 0
check "  with the three readable artifacts" grep -q '^  "count": 3,$' <<<"$OUT"
run --project "$Q" artifact get DEMO-fifo01
expect "fifo artifact: get" 1 "" "$(artifact_missing DEMO-fifo01)"$'\n'
run --project "$Q" artifact update DEMO-fifo01 --body "text"
expect "fifo artifact: update" 1 "" "$(artifact_missing DEMO-fifo01)"$'\n'
for kind in template action pipeline; do
    run --project "$Q" --output json "$kind" list
    check "fifo $kind: list answers (status $STATUS)" test "$STATUS|$(grep -c fifo <<<"$OUT")" == "0|0"
    run --project "$Q" "$kind" get fifo
    check "fifo $kind: get finds none (status $STATUS)" test "$STATUS" == 1
done
check "the FIFOs are still FIFOs" test -p "$Q/artifacts/task/DEMO-fifo01.md" -a -p "$Q/actions/fifo.md"

finish
