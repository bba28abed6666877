#!/usr/bin/env bash
# Artifact commands in their surroundings: the id inferred inside a real git repository (a linked
# worktree, an artifact branch), the foreign-worktree guard, deletion with its worktree guard,
# confirmation and comments, and the body editor run from EDITOR.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com \
    GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com
P="$E2E_ROOT/proj"
C="$E2E_ROOT/code"
make_artifact_project "$P"
raw_of() { cat "$(artifact_file "$P" "$1")"; echo x; }

# The project is registered with its code repository, as the desktop application does it.
run --project "$P" artifact search
sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '$P', '$C', 'Demo')"
mkdir -p "$C"
git -C "$C" init -q -b main
echo code >"$C/README.md"
git -C "$C" add README.md && git -C "$C" commit -q -m first
git -C "$C" worktree add -q -b artifact/DEMO-abc123 .worktrees/DEMO-abc123
mkdir -p "$C/.worktrees/DEMO-abc123/src"

# --- the id from the working directory ---
cd "$C/.worktrees/DEMO-abc123/src" || exit 1
want=$(raw_of DEMO-abc123)
run --output raw artifact get
expect "inferred: worktree branch" 0 "${want%x}"
git checkout -q -b elsewhere
run --output raw artifact get
expect "inferred: worktree folder" 0 "${want%x}"
run --project "$P" --output raw artifact get
expect "inferred: with --project" 0 "${want%x}"

cd "$C" || exit 1
run artifact get
expect "inferred: none on main" 1 "" $'Error: Parse error: No artifact ID provided and could not infer one from the current branch (`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID explicitly.\n'
git checkout -q -b artifact/DEMO-def456
want=$(raw_of DEMO-def456)
run --output raw artifact get
expect "inferred: artifact branch of the code root" 0 "${want%x}"
run --output raw artifact get ""
expect "inferred: an empty id counts as none" 0 "${want%x}"
run --output raw artifact get DEMO-ghi789
want=$(raw_of DEMO-ghi789)
expect "explicit id wins" 0 "${want%x}"
git checkout -q main
git branch -q -D artifact/DEMO-def456

# A worktree of another code root: refused for the subcommands that name an artifact, even with
# an id; create and search do not look.
mkdir -p "$E2E_ROOT/other/.worktrees/DEMO-abc123"
cd "$E2E_ROOT/other/.worktrees/DEMO-abc123" || exit 1
FOREIGN="Error: Parse error: CWD is inside a Tarvic worktree under $E2E_ROOT/other but the active project's code root is $C. Pick one — \`cd\` into the active project or pass an explicit project / repo path matching the worktree."$'\n'
for sub in "get DEMO-abc123" "update DEMO-abc123 status=done" "edit DEMO-abc123 --old a --new b" \
    "delete DEMO-abc123 --yes"; do
    # shellcheck disable=SC2086
    run --project "$P" artifact $sub
    expect "foreign worktree: $sub" 1 "" "$FOREIGN"
done
run --project "$P" artifact search --limit 1
expect "foreign worktree: search runs" 0 $'1 artifact found\n\n  DEMO-def456 (task) Add logout [done]\n    # Add logout A logout button in the header.\n'
cd "$E2E_ROOT" || exit 1

# --- delete ---
GUARD="Error: Parse error: Artifact 'DEMO-abc123' has an active worktree or branch. Run \`tarvic artifact stop-working DEMO-abc123\` first."$'\n'
run --project "$P" --non-interactive artifact delete DEMO-abc123
expect "delete: worktree guard" 1 "" "$GUARD"
git -C "$C" worktree remove .worktrees/DEMO-abc123
run --project "$P" --non-interactive artifact delete DEMO-abc123
expect "delete: branch guard" 1 "" "$GUARD"
git -C "$C" branch -q -D artifact/DEMO-abc123
check "delete: guards kept the file" test -f "$P/artifacts/task/DEMO-abc123.md"

# Without a terminal nothing can be asked: refused unless --yes or --non-interactive.
run --project "$P" artifact delete DEMO-abc123
expect "delete: no terminal" 1 "" $'Error: Cannot ask for confirmation without a terminal. Pass --yes or --non-interactive.\n'
check "delete: no terminal kept the file" test -f "$P/artifacts/task/DEMO-abc123.md"

# On a terminal: "no" (or just Enter) ends quietly, "y" deletes.
on_terminal() {
    local answer=$1
    shift
    printf '%s\n' "$answer" | timeout 20 script -qec "$(printf '%q ' "$TARVIC" "$@")" /dev/null \
        >"$E2E_ROOT/pty" 2>&1
    STATUS=$?
}
QUESTION="Delete artifact 'DEMO-abc123' (Fix login)? This will also remove its comments. [y/N] "
for answer in n ""; do
    on_terminal "$answer" --project "$P" artifact delete DEMO-abc123
    check "delete: answered '$answer': status 0" test "$STATUS" = 0
    check "delete: answered '$answer': asked" grep -qF "$QUESTION" "$E2E_ROOT/pty"
    check "delete: answered '$answer': kept" test -f "$P/artifacts/task/DEMO-abc123.md"
done
on_terminal y --project "$P" artifact delete DEMO-abc123
check "delete: answered y: status 0" test "$STATUS" = 0
check "delete: answered y: reported" grep -qF "Deleted artifact" "$E2E_ROOT/pty"
check "delete: answered y: gone" test ! -e "$P/artifacts/task/DEMO-abc123.md"

# Comments go with the artifact, in the report's count.
sql "INSERT INTO comments (id, project_id, artifact_id, author, timestamp, comment_type, text,
                           state, origin)
     VALUES ('c-1', 'demo', 'DEMO-ghi789', 'ann', '2025-03-04T09:00:00+00:00',
             'artifact-document', 'One', 'open', 'user'),
            ('c-2', 'demo', 'DEMO-ghi789', 'ann', '2025-03-04T10:00:00+00:00',
             'artifact-document', 'Two', 'resolved', 'user'),
            ('c-3', 'demo', 'DEMO-def456', 'ann', '2025-03-04T10:00:00+00:00',
             'artifact-document', 'Three', 'open', 'user');"
run --project "$P" artifact delete DEMO-ghi789 --yes
expect "delete: --yes, two comments" 0 $'✓ Deleted artifact DEMO-ghi789 (Meeting notes) and 2 comments.\n'
check "delete: comments removed" test "$(sql "SELECT group_concat(id) FROM comments")" = c-3
run --project "$P" --output json --non-interactive artifact delete DEMO-def456
expect "delete: json" 0 $'{\n  "commentsDeleted": 1,\n  "deleted": true,\n  "id": "DEMO-def456",\n  "status": "ok",\n  "title": "Add logout",\n  "type": "task"\n}\n'
run --project "$P" --non-interactive artifact delete DEMO-def456
expect "delete: missing" 1 "" $'Error: Artifact \'DEMO-def456\' not found. Check the ID and try again.\n'

# A comment store that fails does not undo the deletion; the report says so.
make_artifact_project "$P"
sql "DROP TABLE comment_replies; DROP TABLE comments;"
run --project "$P" --non-interactive artifact delete DEMO-ghi789
expect "delete: comment cleanup failed" 0 $'✓ Deleted artifact DEMO-ghi789 (Meeting notes).\n! Comment cleanup failed: SQLite error: no such table: comments\n'

# A code repository that cannot be opened stops the deletion.
git -C "$C" config core.repositoryformatversion 99
run --project "$P" --non-interactive artifact delete DEMO-def456
expect "delete: unreadable repository" 1 "" "Error: Parse error: Failed to open repository at $C: unsupported repository version 99; only versions up to 1 are supported; class=Repository (6)"$'\n'
git -C "$C" config core.repositoryformatversion 0 2>/dev/null ||
    sed -i 's/repositoryformatversion = 99/repositoryformatversion = 0/' "$C/.git/config"

# --- the body editor, on a terminal ---
make_artifact_project "$P"
B="$P/artifacts/task/DEMO-def456.md"
EDITOR=$(make_editor writes 'cp "$1" "$E2E_ROOT/seen"; printf "# Add logout\n\nWritten in the editor.\n" >"$1"') \
    run_on_terminal --project "$P" artifact update DEMO-def456
expect "editor: update body" 0 $'✓ Updated body of artifact DEMO-def456\n'
check "editor: seeded with the body" test "$(cat "$E2E_ROOT/seen")" = $'# Add logout\n\nA logout button in the header.'
check "editor: body stored" grep -qz -e $'---\n# Add logout\n\nWritten in the editor.' "$B"

# An editor that fails or cannot start ends the command with an error, and nothing is saved.
cp "$B" "$E2E_ROOT/before"
EDITOR=$(make_editor fails 'echo junk >"$1"; exit 1') run_on_terminal --project "$P" artifact update DEMO-def456
expect "editor: fails" 1 "" $'Error: Editor exited with status 1; nothing was saved.\n'
check "editor: fails, file unchanged" cmp -s "$B" "$E2E_ROOT/before"

EDITOR="$E2E_ROOT/no such editor" run_on_terminal --project "$P" artifact update DEMO-def456
expect "editor: missing" 1 "" "Error: Parse error: Failed to launch editor '$E2E_ROOT/no such editor': No such file or directory"$'\n'
check "editor: missing, file unchanged" cmp -s "$B" "$E2E_ROOT/before"

# Fields given: no editor, even interactively.
EDITOR=$(make_editor never 'exit 3') run_on_terminal --project "$P" artifact update DEMO-def456 status=todo
check "editor: not opened with fields" test "$STATUS" = 0

BEFORE=$(find "$P/artifacts" -name '*.md' | sort)
EDITOR=$(make_editor creates 'cp "$1" "$E2E_ROOT/seen"; printf "More words.\n" >>"$1"') \
    run_on_terminal --project "$P" artifact create note --title "From the editor"
NEW=$(comm -13 <(printf '%s\n' "$BEFORE") <(find "$P/artifacts" -name '*.md' | sort))
expect "editor: create" 0 "✓ Created artifact $(basename "$NEW" .md) (note) — From the editor"$'\n'
check "editor: create seed" test "$(cat "$E2E_ROOT/seen"; echo x)" = $'# From the editor\n\nx'
check "editor: created body" grep -qz -e $'---\n# From the editor\n\nMore words.' "$NEW"

BEFORE=$(find "$P/artifacts" -name '*.md' | sort)
EDITOR=$(make_editor fails-create 'printf "Half a body.\n" >>"$1"; exit 2') \
    run_on_terminal --project "$P" artifact create note --title "Not saved"
expect "editor: create, the editor fails" 1 "" $'Error: Editor exited with status 2; nothing was saved.\n'
check "editor: create, the editor fails, nothing created" \
    test "$(find "$P/artifacts" -name '*.md' | sort)" = "$BEFORE"

# Without a terminal (standard input from /dev/null) no editor starts: as with --non-interactive.
RECORDER=$(make_editor recorder 'echo "$1" >>"$E2E_ROOT/recorded"; printf "From the recorder.\n" >"$1"')
EDITOR=$RECORDER run --project "$P" artifact create note --title "Scripted"
check "no terminal: create succeeds" test "$STATUS" = 0
check "no terminal: create started no editor" test ! -e "$E2E_ROOT/recorded"
SCRIPTED=$(grep -l '^title: Scripted$' "$P"/artifacts/note/*.md)
check "no terminal: created with the title's heading" \
    test "$(sed -n '/^---$/,/^---$/!p' "$SCRIPTED")" = "# Scripted"
cp "$B" "$E2E_ROOT/before"
EDITOR=$RECORDER run --project "$P" artifact update DEMO-def456
check "no terminal: update started no editor" test ! -e "$E2E_ROOT/recorded"
check "no terminal: update changed nothing" cmp -s "$B" "$E2E_ROOT/before"
check "editor: no temporary files left" test "$(leftovers)" = 0

finish
