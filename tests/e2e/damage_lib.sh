# Damage done to a loose object file as a crash, a full disk or a careless writer leaves it, and
# the reason the error then gives.
command -v python3 >/dev/null || missing python3 "damage_object rewrites objects with it"

# damage_object HOW FILE: truncated (cut to half its size), flipped (the last byte, part of the
# stream's own checksum, altered) or fewer (the object deflated again under a header claiming one
# byte fewer than it holds).
damage_object() {
    chmod u+w "$2"
    case $1 in
        truncated) truncate -s $(($(stat -c %s "$2") / 2)) "$2" ;;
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
    esac
}
