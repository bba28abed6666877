#!/usr/bin/env python3
"""An upload-pack hook (uploadpack.packObjectsHook) for a server that sends a broken pack.

    broken_pack_hook.py FLAG_FILE GIT pack-objects ARGS...

Runs pack-objects with the arguments git gives it (and --missing=allow-any, so that an origin
lacking an object still answers). While FLAG_FILE exists, what it holds says how the pack breaks:
"thin" (or nothing): the first blob stored whole in the pack becomes a delta against an object that
neither side holds, which the fetching side cannot resolve; "huge-delta": a delta against the
first other object stored whole in the pack, claiming to make 2^40 bytes; "huge-entry": the same
delta making the blob, its entry's header claiming 2^40 bytes of delta; "far-base": an offset
delta whose base would be before the pack's start; "no-tip": the commits the client asked for are
left out, the rest of what they reach sent; "empty": a pack of no object at all; "cut-N": only the
pack's first N bytes. Otherwise the pack goes out as pack-objects wrote it.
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


def object_id(kind, content):
    name = {1: b"commit", 2: b"tree", 3: b"blob", 4: b"tag"}[kind]
    return hashlib.sha1(name + b" %d\0" % len(content) + content).digest()


def as_delta(content, base_size, size):
    """A delta of `content` that copies nothing of a base of `base_size` bytes and claims to make
    `size` bytes: the content inserted, 127 bytes at a time."""
    delta = varint(base_size) + varint(size)
    for at in range(0, len(content), 127):
        piece = content[at:at + 127]
        delta += bytes([len(piece)]) + piece
    return delta


def distance(n):
    """An offset delta's distance back to its base, as git writes it."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        n -= 1
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def as_broken_delta(how, content, base_kind, base, at):
    """The entry that replaces the blob `content` at offset `at` (see the description above)."""
    if how == "thin":
        delta = as_delta(content, len(content), len(content))
        return entry_header(OBJ_REF_DELTA, len(delta)) + NOBODYS_BASE + zlib.compress(delta)
    if how == "far-base":
        delta = as_delta(content, len(base), len(content))
        return entry_header(OBJ_OFS_DELTA, len(delta)) + distance(at + 100) + zlib.compress(delta)
    base_id = object_id(base_kind, base)
    if how == "huge-delta":
        delta = as_delta(content, len(base), 1 << 40)
        return entry_header(OBJ_REF_DELTA, len(delta)) + base_id + zlib.compress(delta)
    delta = as_delta(content, len(base), len(content))
    return entry_header(OBJ_REF_DELTA, 1 << 40) + base_id + zlib.compress(delta)


def broken(pack, how):
    """The first blob stored whole in the pack made a delta, as `how` says (see the description above)."""
    listed = list(entries(pack))
    whole = [(kind, zlib.decompress(raw[stream:])) for kind, raw, stream in listed if kind < 5]
    out, done, at = [], False, 12
    for kind, raw, stream in listed:
        if kind == OBJ_BLOB and not done:
            content = zlib.decompress(raw[stream:])
            base_kind, base = next(((k, c) for k, c in whole if (k, c) != (kind, content)),
                                   (kind, b""))
            raw = as_broken_delta(how, content, base_kind, base, at)
            done = True
        out.append(raw)
        at += len(raw)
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
    if how.startswith("cut-"):
        pack = pack[:int(how[4:])]
    elif packed.returncode == 0 and pack.startswith(b"PACK"):
        pack = broken(pack, how)
    sys.stdout.buffer.write(pack)
    sys.exit(packed.returncode)


main()
