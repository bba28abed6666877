#!/usr/bin/env bash
# Failed saves after the editor that need mounts of their own, run in a private mount namespace
# with a private /tmp: the project's disk full (a small tmpfs), and no folder at all that can keep
# the text (the error then shows it, and the editor's own file of it stays). Where the kernel
# refuses the namespace or the mount, the test ends as missing() says.
source "$(dirname "$0")/private_tmp_lib.sh"
in_private_tmp "$@"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

DISK="$E2E_ROOT/disk"
mkdir -p "$DISK"
reason=$(mount -t tmpfs -o size=256k,mode=0755 tmpfs "$DISK" 2>&1) || missing "a small tmpfs" "$reason"
trap 'umount "$DISK" 2>/dev/null; rm -rf "$E2E_ROOT"' EXIT
source "$(dirname "$0")/kept_edits_lib.sh"

P="$DISK/proj"
make_artifact_project "$P"
mkdir -p "$P/actions"
printf -- '---\ncommand: make\n---\n' >"$P/actions/run.md"
# The rest of the disk taken: no new file of the project can hold a byte.
head -c 1M /dev/zero >"$DISK/filler" 2>/dev/null
check "the disk is full" test "$(df --output=avail -B1 "$DISK" | tail -n 1 | tr -d ' ')" == 0

TYPED=$'---\ncommand: typed\n---\nTyped by hand.\n'
BODY=$'# Kept\n\nTyped by hand.\n'
# The error names the file that could not be written.
full() { printf 'Parse error: Cannot write %s: No space left on device' "$1"; }
kept_case "action update, disk full" "$(full "$P/actions/run.md")" tarvic-action-run- \
    "$TYPED" "" -- action update run
kept_case "artifact update, disk full" "$(full "$P/artifacts/note/DEMO-ghi789.md")" \
    tarvic-artifact-DEMO-ghi789- "$BODY" "" -- artifact update DEMO-ghi789
kept_case "action create, disk full" "$(full "$P/actions/new.md")" tarvic-action-new- \
    "$TYPED" "" -- action create new
kept_case "artifact create, disk full" "$(full "$P/artifacts/note/{id}.md")" \
    tarvic-artifact-DEMO- "$BODY" "" -- artifact create note --title Kept

# --- no folder can keep the text: the error shows it, and the editor's file stays ---
umount "$DISK"
P="$E2E_ROOT/proj"
make_artifact_project "$P"
NOTE="$P/artifacts/note/DEMO-ghi789.md"
chmod a-w "$NOTE"
# The folder that stands in for a missing $XDG_RUNTIME_DIR, open to others: never used.
shared="/tmp/tarvic-$(id -u)"
mkdir -m 0755 "$shared"
XDG_RUNTIME_DIR="$E2E_ROOT/missing" TYPED=$BODY MEANWHILE= SNAPSHOT=$SNAPSHOT P=$P \
    E2E_ROOT=$E2E_ROOT EDITOR=$TYPIST run_on_terminal --project "$P" artifact update DEMO-ghi789
expect "kept nowhere: refused, the text shown" 1 "" \
    "Error: Parse error: Cannot write $NOTE: Permission denied. Your text could not be kept (Operation not permitted); here it is:"$'\n'"$BODY"$'\n'
check "  nothing written into the folder" test -z "$(ls -A "$shared")"
check "  the editor's file still holds the text" \
    test "$(cat "$TMPDIR"/tarvic-edit-*.md; echo x)" == "${BODY}x"

finish
