#!/usr/bin/env bash
# Inputs the store never replaces with defaults or silently loses: records whose text begins with
# a byte-order mark, a project.yaml that is there but cannot be read (or is not UTF-8), the
# project path in whatever form --project took, read-only records, and the temporary of a live
# writer in another pid namespace. With the argument "pid-namespace" only the last is checked: it
# needs a namespace that the kernel may refuse, and is a test of its own.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

P="$E2E_ROOT/proj"
make_artifact_project "$P"
P=$(cd "$P" && pwd -P)
BOM=$'\xef\xbb\xbf'
APPEND=$(make_editor append 'printf "appended\n" >>"$1"')

# --- the temporary of a live writer in another pid namespace stays ---
# In a pid namespace of its own a writer holds its temporary locked while it writes. The pid in
# the temporary's name is its pid there, which names no process here; the holder looks for one
# such pid (this namespace's /proc is what it sees).
NOTES="$P/artifacts/note"
READY="$E2E_ROOT/ns-ready"
HOLDER=$(
    cat <<'EOS'
for _ in $(seq 20000); do
    sh -c 'p=$$; [ -d /proc/$p ] && exit 1
        f="$NOTES/.DEMO-ghi789.md.tmp-$p-abcdefgh"
        printf "being written" >"$f"; exec 9<"$f"; flock -x 9; echo "$f" >"$READY"; exec sleep 300' &
    child=$!
    while kill -0 "$child" 2>/dev/null && [ ! -e "$READY" ]; do sleep 0.01; done
    [ -e "$READY" ] && break
done
wait
EOS
)
if [[ ${1-} == pid-namespace ]]; then
    UNSHARE=()
    for candidate in "unshare --pid --fork --kill-child" \
        "unshare --user --map-root-user --pid --fork --kill-child"; do
        # shellcheck disable=SC2086
        if $candidate true 2>"$E2E_ROOT/unshare.err"; then
            read -r -a UNSHARE <<<"$candidate"
            break
        fi
    done
    ((${#UNSHARE[@]} > 0)) ||
        missing "a pid namespace" "the kernel refuses it: $(cat "$E2E_ROOT/unshare.err")"
    NOTES=$NOTES READY=$READY "${UNSHARE[@]}" bash -c "$HOLDER" </dev/null >/dev/null 2>&1 &
    NAMESPACE=$!
    for _ in $(seq 600); do [[ -s $READY ]] && break; sleep 0.1; done
    held=$(cat "$READY")
    check "pid namespace: the writer holds its temporary" test -e "$held"
    pid=${held##*.tmp-}
    pid=${pid%%-*}
    check "pid namespace: its pid names no process here" test ! -d "/proc/$pid"
    # A temporary nobody holds goes, whatever process its name names (this shell's here).
    ABANDONED="$NOTES/.DEMO-ghi789.md.tmp-$$-abcdefgh"
    printf 'half a document' >"$ABANDONED"
    run --project "$P" artifact update DEMO-ghi789 after=namespace
    expect "pid namespace: the update" 0 $'✓ Updated artifact DEMO-ghi789\n  · after → namespace\n'
    check "pid namespace: the live writer's temporary stays" test -e "$held"
    check "pid namespace: the abandoned one goes" test ! -e "$ABANDONED"
    # unshare ignores SIGTERM while it waits for its child; once it is gone, its child and with it
    # the whole namespace are killed.
    kill -KILL "$NAMESPACE"
    { wait "$NAMESPACE"; } 2>/dev/null
    rm -f "$held"
    finish
fi

# --- a byte-order mark before the front matter, for every kind of record ---
printf '%s---\nid: DEMO-bom000\ntype: note\ntitle: Marked\n---\n# Marked\n\nThe body.\n' "$BOM" \
    >"$P/artifacts/note/DEMO-bom000.md"
run --project "$P" artifact update DEMO-bom000 priority=1
expect "bom artifact: updated" 0 $'✓ Updated artifact DEMO-bom000\n  · priority → 1\n'
text want <<'EOT'
---
id: DEMO-bom000
type: note
title: Marked
priority: 1.0
---
# Marked

The body.
EOT
check "bom artifact: the front matter is kept, the mark is gone" test "$(cat "$P/artifacts/note/DEMO-bom000.md"; echo x)" == "${want%$'\n'}x"
run --project "$P" --output json artifact get DEMO-bom000
check "bom artifact: get shows the id" grep -q '"id": "DEMO-bom000"' <<<"$OUT"

printf '%s---\ndisplay:\n  icon: star\n---\nMarked template.\n' "$BOM" >"$P/templates/marked.md"
mkdir -p "$P/actions" "$P/pipelines"
printf '%s---\ncommand: echo marked\n---\n' "$BOM" >"$P/actions/marked.md"
printf '%s---\nstages:\n- value: Marked\n---\n' "$BOM" >"$P/pipelines/marked.md"
printf '%s---\nuniqueId: u3\nname: Marked User\n---\n' "$BOM" >"$P/users/marked.md"
# kind | command showing the front matter | what it shows
while IFS='|' read -r kind words shows; do
    # shellcheck disable=SC2086
    run --project "$P" --output json $words
    check "bom $kind: the front matter is read" grep -q "$shows" <<<"$OUT"
done <<'EOT'
template|template get marked|"icon": "star"
action|action get marked|"command": "echo marked"
pipeline|pipeline get marked|"value": "Marked"
EOT
run --project "$P" artifact update DEMO-abc123 owner=u3
check "bom user: the user is found" test "$STATUS" == 0
check "bom user: its name is shown" grep -q "Marked User" <<<"$OUT"
for kind in template action pipeline; do
    EDITOR=$APPEND run_on_terminal --project "$P" "$kind" update marked
    check "bom $kind: updated in the editor" test "$STATUS" == 0
    check "bom $kind: written back without the mark" test "$(head -c 3 "$P/${kind}s/marked.md")" == "---"
    check "bom $kind: with the edit" test "$(tail -n 1 "$P/${kind}s/marked.md")" == appended
done

# --- a project.yaml that is there but cannot be read ends every role's command ---
mkdir -p "$E2E_ROOT/elsewhere"
printf 'alias: ELS\n' >"$E2E_ROOT/elsewhere/project.yaml"
# form | how it is made | the reason
while IFS='|' read -r form make reason; do
    W="$E2E_ROOT/unreadable-$form"
    mkdir -p "$W/templates"
    printf -- '---\n---\n' >"$W/templates/note.md"
    (cd "$W" && eval "$make")
    want="Cannot read $W/project.yaml: $reason"
    run --project "$W" artifact create note --title X
    expect "project.yaml $form: cli create" 1 "" "Error: I/O error: $want"$'\n'
    check "project.yaml $form: nothing created" test ! -e "$W/artifacts"
    run --project "$W" template list
    expect "project.yaml $form: cli list" 1 "" "Error: I/O error: $want"$'\n'
    # The dev server stops before it serves; the bound is only for a build that would serve.
    timeout 60 "$TARVIC" --project "$W" dev --port 1 </dev/null >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    STATUS=$?
    read_all OUT "$E2E_ROOT/out"
    read_all ERR "$E2E_ROOT/err"
    expect "project.yaml $form: dev" 1 "" "Error: Parse error: $want"$'\n'
done <<EOT
link|ln -s "$E2E_ROOT/elsewhere/project.yaml" project.yaml|it is a symbolic link
dangling link|ln -s "$E2E_ROOT/elsewhere/nowhere.yaml" project.yaml|it is a symbolic link
directory|mkdir project.yaml|Is a directory
fifo|mkfifo project.yaml|Not a regular file
EOT

# Not UTF-8: a file that does not parse, with the warning, once.
W="$E2E_ROOT/wid"
mkdir -p "$W/templates"
printf -- '---\n---\n' >"$W/templates/note.md"
printf 'alias: \xff\xfe\n' >"$W/project.yaml"
run --project "$W" artifact create note --title X
check "project.yaml not UTF-8: created" test "$STATUS" == 0
check "project.yaml not UTF-8: the alias from the folder" grep -q "^✓ Created artifact WID-" <<<"$OUT"
check "project.yaml not UTF-8: the parse warning" test "$ERR" == $'Warning: Failed to parse project.yaml: stream did not contain valid UTF-8\n'

# --- the project path in whatever form: the same alias ---
W="$HOME/wid"
mkdir -p "$W/templates" "$W/sub"
printf -- '---\n---\n' >"$W/templates/note.md"
printf 'name: Wid\n' >"$W/project.yaml"
ln -s "$W" "$HOME/link"
# from | --project
while IFS='|' read -r from project; do
    (cd "$from" && "$TARVIC" --project "$project" artifact create note --title "$project" </dev/null \
        >"$E2E_ROOT/out" 2>"$E2E_ROOT/err")
    check "--project $project from $from: WID" grep -q "^✓ Created artifact WID-[0-9a-z]\{6\} (note)" "$E2E_ROOT/out"
done <<EOT
$E2E_ROOT|$W
$W|.
$W/sub|..
$W/sub|../sub/..
$HOME|link
EOT
check "every form made its artifact in the one project" test "$(ls "$W/artifacts/note" | wc -l)" == 5

# --- a read-only record is not replaced, whoever writes ---
printf -- '---\ncommand: echo ro\n---\n' >"$P/actions/ro.md"
printf -- '---\nstages:\n- value: Ro\n---\n' >"$P/pipelines/ro.md"
printf -- '---\n---\nRead only.\n' >"$P/templates/ro.md"
cp "$P/artifacts/note/DEMO-ghi789.md" "$P/artifacts/note/DEMO-ro0000.md"
sed -i 's/DEMO-ghi789/DEMO-ro0000/' "$P/artifacts/note/DEMO-ro0000.md"
# file | command (a terminal for the editor) | the kept edit's name up to its random part
while IFS='|' read -r file words stem; do
    chmod a-w "$P/$file"
    cp -p "$P/$file" "$E2E_ROOT/before"
    # shellcheck disable=SC2086
    EDITOR=$APPEND run_on_terminal --project "$P" $words
    # The error names the file.
    refused="Error: Parse error: Cannot write $P/$file: Permission denied"
    if [[ -z $stem ]]; then
        expect "read-only $file" 1 "" "$refused"$'\n'
    else
        kept=$(kept_file "$ERR")
        expect "read-only $file" 1 "" "$refused. Your text is in $kept."$'\n'
        check "read-only $file: the edit kept" test "${kept#"$XDG_RUNTIME_DIR/$stem"}" != "$kept"
        rm -f "$kept"
    fi
    check "read-only $file: unchanged" cmp -s "$P/$file" "$E2E_ROOT/before"
    check "read-only $file: still read-only" test "$(stat -c %a "$P/$file")" == 444
    check "read-only $file: no temporary left" test -z "$(find "$(dirname "$P/$file")" -name '.*.tmp-*')"
done <<'EOT'
artifacts/note/DEMO-ro0000.md|artifact update DEMO-ro0000 status=done
artifacts/note/DEMO-ro0000.md|artifact update DEMO-ro0000|tarvic-artifact-DEMO-ro0000-
actions/ro.md|action update ro --content x
pipelines/ro.md|pipeline update ro|tarvic-pipeline-ro-
templates/ro.md|template update ro|tarvic-template-ro-
EOT

finish
