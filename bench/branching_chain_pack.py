#!/usr/bin/env python3
"""Writes a pack of one blob of MIB mebibytes of random bytes under LEVELS levels of offset deltas,
each level with a second delta on it: version i of the file is version i-1 with 7 bytes changed
(a delta on it), and beside it a side version, version i-1 with 7 other bytes changed (a delta on
it too, on which nothing is made). The deltas of a level follow each other, the next version
first. Prints nothing; `git index-pack` gives the ids.

    bench/branching_chain_pack.py MIB LEVELS OUT.pack [SEED]
"""
import hashlib
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/support"))
from lone_pack import delta_size, varint_header as entry_header  # noqa: E402


def offset_distance(back):
    """An offset delta's distance back to its base: seven bits a byte, high ones first, each byte
    after the first standing for one more than its bits."""
    out = [back & 0x7F]
    back >>= 7
    while back:
        back -= 1
        out.append(0x80 | (back & 0x7F))
        back >>= 7
    return bytes(reversed(out))


def copy(offset, length):
    """Copy instructions for `length` bytes of the base from `offset`."""
    out = bytearray()
    while length:
        piece = min(length, 0xFFFFFF)
        op = 0x80
        args = bytearray()
        for i in range(4):
            if (offset >> (8 * i)) & 0xFF:
                op |= 1 << i
                args.append((offset >> (8 * i)) & 0xFF)
        for i in range(3):
            if (piece >> (8 * i)) & 0xFF:
                op |= 1 << (4 + i)
                args.append((piece >> (8 * i)) & 0xFF)
        out += bytes([op]) + args
        offset += piece
        length -= piece
    return bytes(out)


def changed(size, at, text):
    """A delta on a base of `size` bytes that makes it with `text` in place of its bytes at
    `at`."""
    return (delta_size(size) + delta_size(size) + copy(0, at) + bytes([len(text)]) + text +
            copy(at + len(text), size - at - len(text)))


def main():
    mib, levels, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    numbers = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    size = mib << 20
    blob = numbers.randbytes(size)
    pack = bytearray(b"PACK" + (2).to_bytes(4, "big") + (1 + 2 * levels).to_bytes(4, "big"))
    base = len(pack)
    pack += entry_header(3, size) + zlib.compress(blob, 1)
    for level in range(1, levels + 1):
        this_level = len(pack)
        for kind in (b"V", b"S"):
            at = numbers.randrange(size - 7)
            delta = changed(size, at, b"%c%06d" % (kind[0], level))
            pack += (entry_header(6, len(delta)) + offset_distance(len(pack) - base) +
                     zlib.compress(delta, 1))
        base = this_level
    pack += hashlib.sha1(pack).digest()
    with open(out, "wb") as f:
        f.write(pack)


main()
