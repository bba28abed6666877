#!/usr/bin/env bash
# A save that fails because the project's disk is full keeps what the person typed, as every
# failed save after the editor does: the project lives on a small tmpfs of its own, mounted in a
# private mount namespace (which needs root); where that is refused, the test is skipped.
if [[ -z ${TARVIC_FULL_DISK_NAMESPACE-} ]]; then
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "skipped: a private mount namespace is refused here (unshare -m needs root)"
        exit 77
    fi
    TARVIC_FULL_DISK_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/artifact_lib.sh"

DISK="$E2E_ROOT/disk"
mkdir -p "$DISK"
if ! mount -t tmpfs -o size=256k,mode=0755 tmpfs "$DISK" 2>/dev/null; then
    echo "skipped: a tmpfs cannot be mounted here"
    exit 77
fi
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
kept_case "action update, disk full" "No space left on device." tarvic-action-run- \
    "$TYPED" "" -- action update run
kept_case "artifact update, disk full" "No space left on device." tarvic-artifact-DEMO-ghi789- \
    "$BODY" "" -- artifact update DEMO-ghi789
kept_case "action create, disk full" "No space left on device." tarvic-action-new- \
    "$TYPED" "" -- action create new
kept_case "artifact create, disk full" "No space left on device." tarvic-artifact-DEMO- \
    "$BODY" "" -- artifact create note --title Kept

finish
