# Damage done to a loose object file as a crash, a full disk or a careless writer leaves it, and
# the reason the error then gives; commands run under a time limit, and an origin someone else
# pushed a new file to, for the tests of a damaged origin.
command -v python3 >/dev/null || missing python3 "damage_object rewrites objects with it"

# damage_object HOW FILE: truncated (cut to half its size), flipped (the last byte, part of the
# stream's own checksum, altered) or fewer (the object deflated again under a header claiming one
# byte fewer than it holds); or the object moved into a pack of its own, damaged as
# tests/support/lone_pack.py says: huge, past-end, large-offset, self-delta or cycle.
damage_object() {
    chmod u+w "$2"
    case $1 in
        truncated) truncate -s $(($(stat -c %s "$2") / 2)) "$2" ;;
        huge | past-end | large-offset | self-delta | cycle)
            python3 "$(dirname "${BASH_SOURCE[0]}")/../support/lone_pack.py" "$1" \
                "$(dirname "$(dirname "$2")")" "$(basename "$(dirname "$2")")$(basename "$2")" ;;
        flipped | fewer) python3 - "$1" "$2" <<'PY' ;;
import sys, zlib
how, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
if how == "flipped":
    data = data[:-1] + bytes([data[-1] ^ 1])
else:
    kind, rest = zlib.decompress(data).split(b" ", 1)
    size, content = rest.split(b"\0", 1)
    data = zlib.compress(kind + b" " + str(int(size) - 1).encode() + b"\0" + content)
open(path, "wb").write(data)
PY
    esac
}

# damage_reason HOW: what the error says of that damage.
damage_reason() {
    case $1 in
        truncated) echo "its stream ends early" ;;
        flipped) echo "its stream is corrupt" ;;
        fewer) echo "it holds more bytes than its header claims" ;;
        huge) echo "it holds fewer bytes than its header claims" ;;
        past-end | large-offset) echo "the pack ends inside an object" ;;
        self-delta | cycle) echo "missing delta bases" ;;
    esac
}

# timed DIR ARGS...: runs tarvic with ARGS from DIR under the time limit of LIMIT seconds (far more
# than a command takes, even under the sanitizers: a command that spins never ends).
timed() {
    local dir=$1 out="$E2E_ROOT/out" errf="$E2E_ROOT/err"
    shift
    (cd "$dir" && timeout -k 5 "$LIMIT" "$TARVIC" "$@" </dev/null >"$out" 2>"$errf")
    STATUS=$?
    read_all OUT "$out"
    read_all ERR "$errf"
}

# origin_with_their_blob: the code project (git_lib.sh) with the artifact ID started, its worktree
# W holding a commit published to origin on BRANCH; a second code repository of the same origin,
# K, registered as the project P2 and cloned while origin's branch held only that commit; then
# someone else's commit on the branch, adding theirs.txt (TEXT, or "their new line"), pushed to
# origin: THEIRS, its blob BLOB.
origin_with_their_blob() {
    ID=DEMO-abc123
    BRANCH=artifact/$ID
    make_code_project
    W=$(wt "$ID")
    run --project "$P" artifact start-working "$ID"
    commit_in "$W" notes.md "my notes"
    git -C "$W" push -q -u origin "$BRANCH"
    K="$E2E_ROOT/clone"
    P2="$E2E_ROOT/proj2"
    git clone -q "$B" "$K"
    make_project "$P2" second
    sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('second', '$P2', '$K', 'Second')"
    other_push "$BRANCH" theirs.txt "${1:-their new line}" "${1:+theirs.txt}"
    BLOB=$(git -C "$O" rev-parse HEAD:theirs.txt)
    THEIRS=$(git -C "$O" rev-parse HEAD)
}
