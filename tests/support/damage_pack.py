#!/usr/bin/env python3
"""Damages one object stored whole in a pack of a repository, as a disk, a careless tool or a
server's mistake leaves it, keeping the pack index consistent with the damaged bytes (the entry's
CRC and the index's own checksum rewritten), so that git itself still serves the entry as it is.

    damage_pack.py HOW OBJECTS_DIR ID

HOW: "type" (the entry's type bits say commit where they said blob), "flipped" (one bit of the
last byte of the entry's stream, part of its checksum, altered), "cut" (the entry's stream cut to
half where it is, the entries after it moved up) or "cut-last" (the entry moved to the end of the
pack and its stream cut to half there). A cut rewrites the offsets of the index and the pack's own
checksum too, so that only the entry is damaged (git's fsck: "cannot unpack ... at offset ...");
it needs a pack without deltas (`git repack -adf --window=0`), and "cut" an entry not the last.
"cut-short" cuts the pack file itself halfway into the entry's stream and changes nothing else, as
a copy that stopped part-way leaves it: the entries after it and the pack's checksum are gone,
and the index still lists them and names that checksum. Fails when no pack holds ID whole.
"""
import glob
import os
import hashlib
import struct
import sys
import zlib

OBJ_COMMIT, OBJ_BLOB = 1, 3


def read_index(path):
    data = bytearray(open(path, "rb").read())
    if data[:8] != b"\377tOc\0\0\0\2":
        sys.exit(f"{path}: not a version 2 pack index")
    count = struct.unpack(">I", data[8 + 255 * 4:8 + 256 * 4])[0]
    names = 8 + 256 * 4
    crcs = names + 20 * count
    offsets = crcs + 4 * count
    large = offsets + 4 * count

    def offset(i):
        value = struct.unpack(">I", data[offsets + 4 * i:offsets + 4 * i + 4])[0]
        if value & 0x80000000:
            at = large + 8 * (value & 0x7FFFFFFF)
            value = struct.unpack(">Q", data[at:at + 8])[0]
        return value

    ids = [bytes(data[names + 20 * i:names + 20 * i + 20]).hex() for i in range(count)]
    return data, ids, [offset(i) for i in range(count)], crcs


def write(path, data):
    os.chmod(path, 0o644)
    with open(path, "wb") as file:
        file.write(data)


def cut(how, pack, index, ids, offsets, crcs, i):
    """The entry `i` cut to half its stream (moved to the end first for "cut-last"): the pack
    rebuilt with its entries' new offsets, CRCs and checksums in the index."""
    if len(index) != 8 + 256 * 4 + 28 * len(ids) + 40:
        sys.exit("a pack index with large offsets")
    order = sorted(range(len(ids)), key=lambda k: offsets[k])
    ends = {k: (offsets[order[n + 1]] if n + 1 < len(order) else len(pack) - 20)
            for n, k in enumerate(order)}
    # Entries move: a delta's offset to its base would no longer hold.
    if any((pack[offsets[k]] >> 4) & 7 in (6, 7) for k in order):
        sys.exit("the pack holds deltas")
    if how == "cut-last":
        order = [k for k in order if k != i] + [i]
    elif order[-1] == i:
        sys.exit(f"{ids[i]} is the pack's last entry")
    body = bytearray(pack[:12])
    for k in order:
        raw = pack[offsets[k]:ends[k]]
        if k == i:
            header = 1
            while raw[header - 1] & 0x80:
                header += 1
            raw = raw[:header + (len(raw) - header) // 2]
        offsets[k] = len(body)
        body += raw
        index[crcs + 4 * k:crcs + 4 * k + 4] = struct.pack(">I", zlib.crc32(raw) & 0xFFFFFFFF)
        at = crcs + 4 * len(ids) + 4 * k
        index[at:at + 4] = struct.pack(">I", offsets[k])
    body += hashlib.sha1(body).digest()
    index[-40:-20] = body[-20:]
    index[-20:] = hashlib.sha1(index[:-20]).digest()
    return body


def main():
    how, objects, wanted = sys.argv[1], sys.argv[2], sys.argv[3]
    for index_path in glob.glob(f"{objects}/pack/*.idx"):
        index, ids, offsets, crcs = read_index(index_path)
        if wanted not in ids:
            continue
        pack_path = index_path[:-4] + ".pack"
        pack = bytearray(open(pack_path, "rb").read())
        i = ids.index(wanted)
        start = offsets[i]
        end = min([o for o in offsets if o > start] + [len(pack) - 20])
        kind = (pack[start] >> 4) & 7
        if kind != OBJ_BLOB and how == "type":
            sys.exit(f"{wanted} is not stored as a whole blob")
        if kind not in (1, 2, 3, 4):
            sys.exit(f"{wanted} is stored as a delta")
        if how == "cut-short":
            header = 1
            while pack[start + header - 1] & 0x80:
                header += 1
            write(pack_path, pack[:start + header + (end - start - header) // 2])
            return
        if how in ("cut", "cut-last"):
            pack = cut(how, pack, index, ids, offsets, crcs, i)
            write(pack_path, pack)
            write(index_path, index)
            return
        if how == "type":
            pack[start] = (pack[start] & 0x8F) | (OBJ_COMMIT << 4)
        elif how == "flipped":
            pack[end - 1] ^= 1
        else:
            sys.exit(f"unknown damage {how}")
        crc = zlib.crc32(pack[start:end]) & 0xFFFFFFFF
        index[crcs + 4 * i:crcs + 4 * i + 4] = struct.pack(">I", crc)
        index[-20:] = hashlib.sha1(index[:-20]).digest()
        for path, data in ((pack_path, pack), (index_path, index)):
            os.chmod(path, 0o644)
            with open(path, "r+b") as file:
                file.write(data)
        return
    sys.exit(f"no pack in {objects} holds {wanted}")


main()
