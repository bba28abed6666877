#!/usr/bin/env python3
"""Moves one loose object of a repository into a pack of its own, written damaged as a careless
tool, a bad disk or someone's mischief leaves it (git's own index-pack would refuse such a pack,
so it is written here, with an index that lists it as git's does).

    lone_pack.py HOW OBJECTS_DIR ID

HOW: "huge" (the entry's header claims 2^40 bytes), "past-end" (the index names an offset past
the pack's end), "large-offset" (the index names it in its table of large offsets, at 5 GiB),
"self-delta" (the entry is a delta naming the object itself as its base) or "cycle" (two deltas,
the object and another, each naming the other as its base). The loose file is removed; fails
when there is none, or when a pack already lists ID.
"""
import glob
import hashlib
import os
import struct
import subprocess
import sys
import zlib

OBJ_TYPES = {"commit": 1, "tree": 2, "blob": 3, "tag": 4}
REF_DELTA = 7


def varint_header(kind, size):
    """An entry's header: its type and the first four bits of its size, then seven bits a byte."""
    out = bytearray([(kind << 4) | (size & 15)])
    size >>= 4
    while size:
        out[-1] |= 0x80
        out.append(size & 0x7F)
        size >>= 7
    return bytes(out)


def delta_size(size):
    out = bytearray()
    while True:
        out.append(size & 0x7F | (0x80 if size > 0x7F else 0))
        size >>= 7
        if not out[-1] & 0x80:
            return bytes(out)


def delta_making(content, base_size):
    """A delta that makes `content` from a base of `base_size` bytes, of its own bytes only."""
    out = bytearray(delta_size(base_size) + delta_size(len(content)))
    for at in range(0, len(content), 127):
        piece = content[at:at + 127]
        out += bytes([len(piece)]) + piece
    return bytes(out)


def ref_delta(base, content, base_size):
    delta = delta_making(content, base_size)
    return varint_header(REF_DELTA, len(delta)) + base + zlib.compress(delta)


def index_of(pack, listed):
    """A version 2 index of `listed` ((id, offset) pairs) in `pack`: an offset of more than 31
    bits goes to the table of large offsets, as git writes it; each entry's CRC is that of the
    bytes from its offset to the next one's (none past the pack's end)."""
    listed = sorted(listed)
    starts = sorted(offset for _, offset in listed) + [len(pack) - 20]
    crc = lambda offset: zlib.crc32(pack[offset:starts[starts.index(offset) + 1]])
    fanout = [sum(1 for oid, _ in listed if oid[0] <= b) for b in range(256)]
    out = bytearray(b"\377tOc" + struct.pack(">I", 2))
    out += b"".join(struct.pack(">I", n) for n in fanout)
    out += b"".join(oid for oid, _ in listed)
    out += b"".join(struct.pack(">I", crc(offset)) for _, offset in listed)
    table = []
    for oid, offset in listed:
        if offset >= 0x80000000:
            out += struct.pack(">I", 0x80000000 | len(table))
            table.append(offset)
        else:
            out += struct.pack(">I", offset)
    out += b"".join(struct.pack(">Q", offset) for offset in table)
    out += pack[-20:]
    return bytes(out + hashlib.sha1(out).digest())


def main():
    how, objects, wanted = sys.argv[1], sys.argv[2], sys.argv[3]
    git_dir = os.path.dirname(os.path.abspath(objects))
    loose = os.path.join(objects, wanted[:2], wanted[2:])
    if not os.path.exists(loose):
        sys.exit(f"{wanted} is not a loose object of {objects}")
    for index in glob.glob(f"{objects}/pack/*.idx"):
        if wanted in subprocess.run(["git", "show-index"], stdin=open(index, "rb"),
                                    capture_output=True, text=True, check=True).stdout:
            sys.exit(f"a pack of {objects} lists {wanted}")
    cat = lambda *args: subprocess.run(["git", "--git-dir", git_dir, "cat-file", *args, wanted],
                                       capture_output=True, check=True).stdout
    type_name = cat("-t").decode().strip()
    kind, content = OBJ_TYPES[type_name], cat(type_name)
    oid = bytes.fromhex(wanted)
    other = hashlib.sha1(b"blob 5\0other").digest()
    whole = varint_header(kind, len(content)) + zlib.compress(content)
    entries, listed = [whole], [(oid, 12)]
    if how == "huge":
        entries = [varint_header(kind, 1 << 40) + zlib.compress(content)]
    elif how == "self-delta":
        entries = [ref_delta(oid, content, len(content))]
    elif how == "cycle":
        first = ref_delta(other, content, 5)
        entries = [first, ref_delta(oid, b"other", len(content))]
        listed = [(oid, 12), (other, 12 + len(first))]
    elif how == "large-offset":
        # git takes an index of one entry to have no room for a large offset: the other object
        # is the pack's first.
        entries = [varint_header(3, 5) + zlib.compress(b"other")]
        listed = [(other, 12), (oid, 5 << 30)]
    elif how != "past-end":
        sys.exit(f"unknown damage {how}")
    body = b"PACK" + struct.pack(">II", 2, len(listed)) + b"".join(entries)
    pack = body + hashlib.sha1(body).digest()
    if how == "past-end":
        listed = [(oid, len(pack) + 4096)]
    name = os.path.join(objects, "pack", "pack-" + pack[-20:].hex())
    os.makedirs(os.path.dirname(name), exist_ok=True)
    with open(name + ".pack", "wb") as file:
        file.write(pack)
    with open(name + ".idx", "wb") as file:
        file.write(index_of(pack, listed))
    os.chmod(loose, 0o644)
    os.remove(loose)


if __name__ == "__main__":
    main()
