#!/usr/bin/env bash
# An origin that holds the artifact branch's new commit but cannot give it whole: someone else
# pushed a commit adding a file of bytes zlib stores as they are, and its blob is packed (`git
# repack -ad`) with the entry's type bits changed from blob to commit, or with a bit of its stream
# flipped (the pack index's CRC kept true, so that git itself serves the entry as it is), or with
# its stream cut to half as the pack's last entry, or cut to half where it is in a pack written with
# `pack.compression 0` (the index and the pack's checksum rewritten: git's fsck "cannot unpack ...
# at offset ..."), or such a pack is itself cut short halfway into it, nothing else changed (git and
# libgit2 then leave the whole pack out, and the blob reads as missing), or origin's one pack is
# cut to nothing (the server sending only a pack's first 20 bytes), or the blob is not there at all, or
# the server sends it as a delta against an object nobody holds, as a delta claiming to make 2^40
# bytes, as a delta whose entry claims 2^40 bytes, or as an offset delta whose base would be before
# the pack, or sends the commit's objects without the commit, or an empty pack; or origin is a
# shallow clone cut just after their commit (holding their second, not the first). The origin is on
# a local path (also as a file:// URL), or served over smart HTTP by the test server; to serve the
# commit without its blob, the server's upload-pack runs pack-objects with --missing=allow-any
# (uploadpack.packObjectsHook in the server's own global configuration,
# tests/support/broken_pack_hook.py), which leaves the blob out of the pack where git would refuse
# to pack. `artifact sync`, `sync -m`, `stop-working` (which asks origin) and `start-working` of a
# branch only origin has each end with the object's or the pack's error naming origin (its folder,
# or its URL without user information) and move no reference: refs/remotes/origin/<branch> stays,
# nothing that came is kept (`git fsck` finds nothing, no pack added, no quarantine left),
# stop-working keeps the worktree and the branch.
#
# And origin whole, the code repository failing to take what it sent (a library preloaded into
# the program makes the disk refuse: the quarantine's folder cannot be made, full, the move of a
# pack's index into the pack folder fails on an I/O error, or so does the sync to the disk of the
# received pack or of the pack folder it was moved into, which must come before any reference
# names what it holds): `sync`, `sync -m` and `start-working` end with the system's text as their
# failure and keep nothing.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/damage_lib.sh"
SERVER=${TARVIC_GIT_HTTP_SERVER:?TARVIC_GIT_HTTP_SERVER must name the test git server}
DAMAGE_PACK="$(cd "$(dirname "$0")/../support" && pwd)/damage_pack.py"
command -v timeout >/dev/null || missing timeout "every command runs under a time limit"
command -v "${CC:-cc}" >/dev/null || missing "${CC:-cc}" "the library that makes the disk refuse is built with it"
# A delta whose entry claims 2^40 bytes makes libgit2 ask for that much memory, which the address
# sanitizer (when the build has it) would end the program on rather than answer none, as the C
# library does; it notes that it gave none, a line left out of what the command printed.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1"
SANITIZER_NOTE=$'^==[0-9]+==WARNING: AddressSanitizer failed to allocate [^\n]*\n(.*)$'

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
# Origin's one pack cut to nothing, its index whole.
cp -a "$B" "$VARIANTS/cut-0"
git -C "$VARIANTS/cut-0" repack -adq
for pack in "$VARIANTS/cut-0/objects/pack/"*.pack; do
    chmod u+w "$pack"
    : >"$pack"
done
for how in cut-last cut-stored cut-short; do
    cp -a "$B" "$VARIANTS/$how"
    [[ $how == cut-last ]] && compression=-1 || compression=0
    git -C "$VARIANTS/$how" -c pack.compression=$compression repack -adfq --window=0
    python3 "$DAMAGE_PACK" "${how%-stored}" "$VARIANTS/$how/objects" "$BLOB" || exit 1
    check "git fsck of the origin with the blob $how fails on it" \
        bash -c "! git -C '$VARIANTS/$how' fsck >/dev/null 2>&1"
done
cp -a "$B" "$VARIANTS/missing"
rm -f "$VARIANTS/missing/objects/${BLOB:0:2}/${BLOB:2}"
check "the origin without the blob lacks it" \
    bash -c "! git -C '$VARIANTS/missing' cat-file -e $BLOB 2>/dev/null"
# Shallow clones of origin (`git clone --bare --depth 1 --no-single-branch`): "shallow-held" as
# origin is, holding their commit and not its parent, which both code repositories hold; and
# "shallow" after a second commit of theirs, holding that one and not their first, which neither
# holds.
git clone -q --bare --depth 1 --no-single-branch "file://$B" "$VARIANTS/shallow-held"
DEEPER="$E2E_ROOT/deeper"
cp -a "$B" "$DEEPER.git"
git clone -q -b "$BRANCH" "$DEEPER.git" "$DEEPER"
commit_in "$DEEPER" theirs.txt "their second line"
git -C "$DEEPER" push -q origin "$BRANCH"
git clone -q --bare --depth 1 --no-single-branch "file://$DEEPER.git" "$VARIANTS/shallow"
check "the shallow origin lacks their first commit" \
    bash -c "! git -C '$VARIANTS/shallow' cat-file -e $THEIRS 2>/dev/null"
# Those the server breaks (tests/support/broken_pack_hook.py).
BROKEN_BY_SERVER=(thin huge-delta huge-entry far-base no-tip empty cut-20)
for how in whole "${BROKEN_BY_SERVER[@]}"; do cp -a "$B" "$VARIANTS/$how"; done

# The server of origin's folder, whose upload-pack leaves out what origin does not hold, and
# breaks the pack of each variant the server breaks, as the variant's name says.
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
    [[ " ${BROKEN_BY_SERVER[*]} " == *" $1 "* ]] && printf '%s\n' "$1" >"$BREAK"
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
# Each case: the origin's variant, where it is fetched from, what the error says after the name
# of origin, and the one command it is run with where not every one (the same fetch as the
# others). Over HTTP, a blob sent as a commit arrives under another id: the one named is missing.
CASES=(
    "type|$B|$B|object $BLOB is damaged (its content does not match its id)"
    "flipped|$B|$B|object $BLOB is damaged (incorrect data check)"
    "missing|$B|$B|object $BLOB is damaged (missing)"
    "type|http://tarvic@127.0.0.1:$PORT/origin.git|$URL|object $BLOB is damaged (missing)"
    "flipped|$URL|$URL|the pack it sent is damaged (incorrect data check)"
    "missing|$URL|$URL|object $BLOB is damaged (missing)"
    "thin|$URL|$URL|the pack it sent is damaged (missing delta bases)"
    "huge-delta|$URL|$URL|the pack it sent is damaged (failed to apply delta)"
    "huge-entry|$URL|$URL|the pack it sent is damaged (an entry holds fewer bytes than its header claims)"
    "far-base|$URL|$URL|the pack it sent is damaged (invalid pack file - out of bounds)"
    "cut-last|$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "cut-last|file://$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "cut-stored|$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "cut-short|$B|$B|object $BLOB is damaged (the pack ends inside an object)"
    "cut-0|$B|$B|object $THEIRS is damaged (the pack ends inside its header)|sync"
    "cut-20|$URL|$URL|the pack it sent is damaged (the pack ends inside an object)|sync"
    "no-tip|$URL|$URL|object $THEIRS is damaged (missing)"
    "empty|$URL|$URL|object $THEIRS is damaged (missing)"
    "shallow|$B|$B|it is a shallow clone and does not hold commit $THEIRS"
    "shallow|$URL|$URL|it is a shallow clone and does not hold commit $THEIRS"
)
for entry in "${CASES[@]}"; do
    IFS='|' read -r variant from named what only <<<"$entry"
    commands=(sync "sync -m" stop-working start-working)
    [[ -n $only ]] && commands=("$only")
    for command in "${commands[@]}"; do
        use "$variant" "$from"
        [[ $command == "sync -m" ]] && printf 'mine\n' >"$W/mine.txt"
        before_code=$(kept "$C") before_clone=$(kept "$K")
        read -r dir args <<<"${COMMAND[$command]}"
        # shellcheck disable=SC2086
        timed "$dir" $args
        [[ $ERR =~ $SANITIZER_NOTE ]] && ERR=${BASH_REMATCH[1]}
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

# The library that makes the disk refuse, and each way it refuses: the variable that asks for it
# and the failure then reported as a glob pattern ({repo}: the code repository fetching; the names
# of the quarantine and of the pack are the program's and git's to choose).
FAULT_SHIM="$E2E_ROOT/fault_shim.so"
"${CC:-cc}" -shared -fPIC -o "$FAULT_SHIM" "$(dirname "$0")/../support/fault_shim.c" -ldl || exit 1
FAULTS=(
    "TARVIC_FAULT_MKDTEMP|tmp_objdir-incoming|failed to make the folder '{repo}/.git/objects/tmp_objdir-incoming-XXXXXX': No space left on device"
    "TARVIC_FAULT_RENAME|tmp_objdir-incoming-:.idx|failed to move '{repo}/.git/objects/tmp_objdir-incoming-??????/pack/pack-*.idx': Input/output error"
    "TARVIC_FAULT_FSYNC|.pack|failed to sync '{repo}/.git/objects/tmp_objdir-incoming-??????/pack/pack-*.pack': Input/output error"
    "TARVIC_FAULT_FSYNC|.idx|failed to sync '{repo}/.git/objects/tmp_objdir-incoming-??????/pack/pack-*.idx': Input/output error"
    "TARVIC_FAULT_FSYNC|/.git/objects/pack|failed to sync the folder '{repo}/.git/objects/pack': Input/output error"
)
# failed_like NAME PATTERN: the command failed, printing nothing but an error that matches the
# glob PATTERN.
failed_like() {
    # shellcheck disable=SC2053
    if [[ $STATUS == 1 && -z $OUT && $ERR == $2 ]]; then
        printf 'ok   %s\n' "$1"
    else
        printf 'FAIL %s\n  status: %s\n  stdout: %q\n  stderr: %q\n  want:   %q\n' "$1" "$STATUS" \
            "$OUT" "$ERR" "$2"
        E2E_FAILED=1
    fi
}

# Each command's repository and the words its failure follows.
declare -A FETCHING=([sync]="$C|Sync failed" [sync -m]="$C|Sync failed" [start-working]="$K|start-working failed")
for entry in "${FAULTS[@]}"; do
    IFS='|' read -r variable value failure <<<"$entry"
    for from in "$B" "$URL"; do
        for command in sync "sync -m" start-working; do
            use whole "$from"
            [[ $command == "sync -m" ]] && printf 'mine\n' >"$W/mine.txt"
            before_code=$(kept "$C") before_clone=$(kept "$K")
            read -r dir args <<<"${COMMAND[$command]}"
            IFS='|' read -r repo words <<<"${FETCHING[$command]}"
            export "$variable=$value" LD_PRELOAD="$FAULT_SHIM"
            # shellcheck disable=SC2086
            timed "$dir" $args
            unset "$variable" LD_PRELOAD
            name="$command, origin at $from, $variable=$value"
            want="Error: Parse error: $words: ${failure//\{repo\}/$repo}"$'\n'
            failed_like "$name" "$want"
            check "$name: the code repository keeps its references, packs" test "$(kept "$C")" = "$before_code"
            check "$name: ... and so does the clone" test "$(kept "$K")" = "$before_clone"
            check "$name: git fsck finds nothing in either" \
                test -z "$(git -C "$C" fsck --no-progress 2>&1)$(git -C "$K" fsck --no-progress 2>&1)"
            check "$name: the clone has no branch or worktree of it" \
                test ! -e "$K/.worktrees/$ID" -a -z "$(git -C "$K" rev-parse -q --verify "refs/heads/$BRANCH")"
        done
    done
done

# A shallow origin whose history the code repository holds where it is cut: sync takes their
# commit, from its folder and over HTTP, as git's fetch does.
for from in "$B" "$URL"; do
    use shallow-held "$from"
    timed "$W" artifact sync "$ID"
    expect "sync from the shallow origin at $from" 0 "Synced $BRANCH (no local changes)"$'\n'
    check "... at their commit" test "$(git -C "$W" rev-parse HEAD)" = "$THEIRS"
    check "... and git fsck finds nothing" test -z "$(git -C "$C" fsck --no-progress 2>&1)"
done

# Whole again, over HTTP, sync takes their commit.
use whole "$URL"
timed "$W" artifact sync "$ID"
expect "sync over HTTP from the whole origin" 0 "Synced $BRANCH (no local changes)"$'\n'
check "... at their commit" test "$(git -C "$W" rev-parse HEAD)" = "$THEIRS"
check "... and nothing left in quarantine" bash -c "! ls -d '$C'/.git/objects/tmp_objdir-* 2>/dev/null"
finish
