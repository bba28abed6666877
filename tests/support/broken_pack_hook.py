#!/usr/bin/env python3
"""An upload-pack hook (uploadpack.packObjectsHook) for a server that sends a broken pack.

    broken_pack_hook.py FLAG_FILE GIT pack-objects ARGS...

Runs pack-objects with the arguments git gives it (and --missing=allow-any, so that an origin
lacking an object still answers). While FLAG_FILE exists, what it holds says how the pack breaks:
"thin" (or nothing): the first blob stored whole in the pack becomes a delta against an object that
neither side holds, which the fetching side cannot resolve; "no-tip": the commits the client
asked for are left out, the rest of what they reach sent; "empty": a pack of no object at all.
Otherwise the pack goes out as pack-objects wrote it.
"""
import hashlib
import os
import struct
import subprocess
import sys
import zlib

OBJ_BLOB, OBJ_OFS_DELTA, OBJ_REF_DELTA = 3, 6, 7
NOBODYS_BASE = b"\x13" * 20


def entry_header(kind, size):
    out, byte, size = [], (kind << 4) | (size & 15), size >> 4
    while size:
        out.append(byte | 0x80)
        byte, size = size & 0x7F, size >> 7
    return bytes(out + [byte])


def varint(n):
    out = []
    while True:
        byte, n = n & 0x7F, n >> 7
        if not n:
            return bytes(out + [byte])
        out.append(byte | 0x80)


def entries(pack):
    """Each entry of the pack: its type, its bytes and where its stream starts within them."""
    count = struct.unpack(">I", pack[8:12])[0]
    pos = 12
    for _ in range(count):
        start, byte = pos, pack[pos]
        kind, pos = (byte >> 4) & 7, pos + 1
        while byte & 0x80:
            byte, pos = pack[pos], pos + 1
        if kind == OBJ_OFS_DELTA:
            while pack[pos] & 0x80:
                pos += 1
            pos += 1
        elif kind == OBJ_REF_DELTA:
            pos += 20
        stream = pos
        inflater = zlib.decompressobj()
        inflater.decompress(pack[pos:])
        pos = len(pack) - len(inflater.unused_data)
        yield kind, pack[start:pos], stream - start


def thinned(pack):
    out, done = [], False
    for kind, raw, stream in entries(pack):
        if kind == OBJ_BLOB and not done:
            content = zlib.decompress(raw[stream:])
            # Nothing of the base is copied: the delta inserts the content, 127 bytes at a time.
            delta = varint(len(content)) + varint(len(content))
            for at in range(0, len(content), 127):
                piece = content[at:at + 127]
                delta += bytes([len(piece)]) + piece
            raw = entry_header(OBJ_REF_DELTA, len(delta)) + NOBODYS_BASE + zlib.compress(delta)
            done = True
        out.append(raw)
    body = b"PACK" + struct.pack(">II", 2, len(out)) + b"".join(out)
    return body + hashlib.sha1(body).digest()


def without_tips(git, asked):
    """What pack-objects --revs packs for the revisions `asked` (the commits wanted, then "--not"
    and those the client has), but the commits wanted."""
    wanted, has, after_not = [], [], False
    for line in asked.decode().splitlines():
        if line == "--not":
            after_not = True
        elif line and not line.startswith("-"):
            (has if after_not else wanted).append(line)
    revisions = "".join(f"{one}\n" for one in wanted) + "".join(f"^{one}\n" for one in has)
    listed = subprocess.run([git, "rev-list", "--objects", "--stdin"], input=revisions.encode(),
                            stdout=subprocess.PIPE, check=True).stdout.decode().splitlines()
    kept = "".join(line + "\n" for line in listed if line.split(" ")[0] not in wanted)
    return subprocess.run([git, "pack-objects", "--stdout", "-q"], input=kept.encode(),
                          stdout=subprocess.PIPE, check=True).stdout


def main():
    flag, command = sys.argv[1], sys.argv[2:] + ["--missing=allow-any"]
    if not os.path.exists(flag):
        os.execvp(command[0], command)
    how = open(flag).read().strip() or "thin"
    asked = sys.stdin.buffer.read()
    if how == "no-tip":
        sys.stdout.buffer.write(without_tips(command[0], asked))
        return
    if how == "empty":
        sys.stdout.buffer.write(subprocess.run([command[0], "pack-objects", "--stdout", "-q"],
                                               input=b"", stdout=subprocess.PIPE,
                                               check=True).stdout)
        return
    packed = subprocess.run(command, input=asked, stdout=subprocess.PIPE)
    pack = packed.stdout
    if packed.returncode == 0 and pack.startswith(b"PACK"):
        pack = thinned(pack)
    sys.stdout.buffer.write(pack)
    sys.exit(packed.returncode)


main()
