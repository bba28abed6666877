#!/usr/bin/env bash
# An origin that holds the artifact branch's new commit but cannot give it whole: someone else
# pushed a commit adding a file of bytes zlib stores as they are, and its blob is packed (`git
# repack -ad`) with the entry's type bits changed from blob to commit, or with a bit of its stream
# flipped (the pack index's CRC kept true, so that git itself serves the entry as it is), or with
# its stream cut to half as the pack's last entry, or cut to half where it is in a pack written
# with `pack.compression 0` (the index and the pack's checksum rewritten: git's fsck "cannot
# unpack ... at offset ..."), or is not there at all, or the server sends it as a delta against an
# object nobody holds, or sends the commit's objects without the commit, or an empty pack. The
# origin is on a local path (also as a file:// URL), or served over smart HTTP by the test server;
# to serve the commit without its blob, the server's upload-pack runs pack-objects with
# --missing=allow-any (uploadpack.packObjectsHook in the server's own global configuration,
# tests/support/broken_pack_hook.py), which leaves the blob out of the pack where git would refuse
# to pack. `artifact sync`, `sync -m`, `stop-working` (which asks origin) and
# `start-working` of a branch only origin has each end with the object's or the pack's error
# naming origin (its folder, or its URL without user information) and move no reference:
# refs/remotes/origin/<branch> stays, nothing that came is kept (`git fsck` finds nothing, no
# pack added, no quarantine left), stop-working keeps the worktree and the branch.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/damage_lib.sh"
SERVER=${TARVIC_GIT_HTTP_SERVER:?TARVIC_GIT_HTTP_SERVER must name the test git server}
DAMAGE_PACK="$(cd "$(dirname "$0")/../support" && pwd)/damage_pack.py"
command -v timeout >/dev/null || missing timeout "every command runs under a time limit"

LIMIT=60
# Random bytes: zlib stores them in a block of their own size, so that a stream cut short asks for
# more bytes than the pack holds after it.
origin_with_their_blob "$(python3 -c 'import random, sys
r = random.Random(80)
sys.stdout.buffer.write(bytes(r.randrange(1, 256) for _ in range(3000)))')"

# The origins, each a bare repository put in place of origin's for its cases.
VARIANTS="$E2E_ROOT/variants"
mkdir -p "$VARIANTS"
for how in type flipped; do
    cp -a "$B" "$VARIANTS/$how"
    git -C "$VARIANTS/$how" repack -adq
    python3 "$DAMAGE_PACK" "$how" "$VARIANTS/$how/objects" "$BLOB" || exit 1
done
for how in cut-last cut-stored; do
    cp -a "$B" "$VARIANTS/$how"
    [[ $how == cut-stored ]] && compression=0 || compression=-1
    git -C "$VARIANTS/$how" -c pack.compression=$compression repack -adfq --window=0
    python3 "$DAMAGE_PACK" "${how%-stored}" "$VARIANTS/$how/objects" "$BLOB" || exit 1
    check "git fsck of the origin with the blob $how fails on it" \
        bash -c "! git -C '$VARIANTS/$how' fsck >/dev/null 2>&1"
done
cp -a "$B" "$VARIANTS/missing"
rm -f "$VARIANTS/missing/objects/${BLOB:0:2}/${BLOB:2}"
check "the origin without the blob lacks it" \
    bash -c "! git -C '$VARIANTS/missing' cat-file -e $BLOB 2>/dev/null"
for how in whole thin no-tip empty; do cp -a "$B" "$VARIANTS/$how"; done

# The server of origin's folder, whose upload-pack leaves out what origin does not hold, and
# sends the "thin" variant's blob as a delta against an object nobody holds, the "no-tip"
# variant's pack without the commits asked for, the "empty" variant's without anything.
SERVER_HOME="$E2E_ROOT/server-home"
mkdir -p "$SERVER_HOME"
BREAK="$SERVER_HOME/break"
HOME="$SERVER_HOME" git config --global uploadpack.packObjectsHook \
    "python3 $(cd "$(dirname "$0")/../support" && pwd)/broken_pack_hook.py $BREAK"
coproc SRV { HOME="$SERVER_HOME" exec "$SERVER" --root "$E2E_ROOT"; }
# Kept apart: bash unsets SRV_PID once the server has ended.
SERVER_PID=$SRV_PID
trap 'kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null; rm -rf "$E2E_ROOT"' EXIT
read -r -t 10 -u "${SRV[0]}" PORT || { echo "FAIL the git server did not start"; exit 1; }
URL="http://127.0.0.1:$PORT/origin.git"

for dir in "$C" "$K"; do cp -a "$dir" "$dir.orig"; done

# use VARIANT URL: origin becomes the variant, and both code repositories fetch it from URL, as
# they were before any command ran.
use() {
    local dir
    rm -rf "$B"
    cp -a "$VARIANTS/$1" "$B"
    rm -f "$BREAK"
    [[ $1 == thin || $1 == no-tip || $1 == empty ]] && printf '%s\n' "$1" >"$BREAK"
    for dir in "$C" "$K"; do
        rm -rf "$dir"
        cp -a "$dir.orig" "$dir"
        git -C "$dir" remote set-url origin "$2"
    done
}

# kept DIR: what a refused fetch leaves as it was: the remote-tracking references, the tags, the
# packs, and no quarantine of incoming objects.
kept() {
    git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/remotes refs/tags
    ls "$1/.git/objects/pack"
    ls -d "$1/.git/objects/tmp_objdir-"* 2>/dev/null
}

# Each command from where a person runs it: its folder, then its arguments.
declare -A COMMAND=(
    [sync]="$W artifact sync $ID"
    [sync -m]="$W artifact sync $ID -m mine"
    [stop-working]="$C artifact stop-working $ID"
    [start-working]="$K --project $P2 artifact start-working $ID"
)
# Each case: the origin's variant, where it is fetched from, and what the error says after the
# name of origin. Over HTTP, a blob sent as a commit arrives under another id: the one named is
# missing.
CASES=(
    "type|$B|$B|object $BLOB is damaged (its content does not match its id)"
    "flipped|$B|$B|object $BLOB is damaged (incorrect data check)"
    "missing|$B|$B|object $BLOB is damaged (missing)"
    "type|http://tarvic@127.0.0.1:$PORT/origin.git|$URL|object $BLOB is damaged (missing)"
    "flipped|$URL|$URL|the pack it sent is damaged (incorrect data check)"
    "missing|$URL|$URL|object $BLOB is damaged (missing)"
    "thin|$URL|$URL|the pack it sent is damaged (missing delta bases)"
    "cut-last|$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "cut-last|file://$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "cut-stored|$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "no-tip|$URL|$URL|object $THEIRS is damaged (missing)"
    "empty|$URL|$URL|object $THEIRS is damaged (missing)"
)
for entry in "${CASES[@]}"; do
    IFS='|' read -r variant from named what <<<"$entry"
    for command in sync "sync -m" stop-working start-working; do
        use "$variant" "$from"
        [[ $command == "sync -m" ]] && printf 'mine\n' >"$W/mine.txt"
        before_code=$(kept "$C") before_clone=$(kept "$K")
        read -r dir args <<<"${COMMAND[$command]}"
        # shellcheck disable=SC2086
        timed "$dir" $args
        name="$command, origin at $from, blob $variant"
        expect "$name" 1 "" "Error: Parse error: Cannot read the repository at $named: $what"$'\n'
        check "$name: the code repository keeps its references, packs" test "$(kept "$C")" = "$before_code"
        check "$name: ... and so does the clone" test "$(kept "$K")" = "$before_clone"
        check "$name: git fsck finds nothing in either" \
            test -z "$(git -C "$C" fsck --no-progress 2>&1)$(git -C "$K" fsck --no-progress 2>&1)"
        check "$name: the worktree and the branch stay" \
            test -f "$W/notes.md" -a "$(git -C "$C" rev-parse -q --verify "refs/heads/$BRANCH")" != ""
        check "$name: the clone has no branch or worktree of it" \
            test ! -e "$K/.worktrees/$ID" -a -z "$(git -C "$K" rev-parse -q --verify "refs/heads/$BRANCH")"
    done
done

# Whole again, over HTTP, sync takes their commit.
use whole "$URL"
timed "$W" artifact sync "$ID"
expect "sync over HTTP from the whole origin" 0 "Synced $BRANCH (no local changes)"$'\n'
check "... at their commit" test "$(git -C "$W" rev-parse HEAD)" = "$THEIRS"
check "... and nothing left in quarantine" bash -c "! ls -d '$C'/.git/objects/tmp_objdir-* 2>/dev/null"
finish
