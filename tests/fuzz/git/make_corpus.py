#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets of the readers of git's files (index, cache_tree,
pack_index, pack_entry, loose_object, pack_stream under tests/fuzz/git/) from small repositories
made with git, in the forms the targets read (src/git/fuzz/readers_input.h and the headers
beside it): an index without its checksum, a cache tree after two bytes of entry count, a pack
index of the target's own pack, a pack's entries after a table of objects, a loose object file,
a pack as it arrives, a pack as the indexer's target takes it; and, under tests/fuzz/git/heavy/, inputs that take a reader much memory
unless it keeps to its bounds.
    tests/fuzz/git/make_corpus.py"""
import hashlib
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME="/nonexistent", GIT_AUTHOR_NAME="Seed",
           GIT_AUTHOR_EMAIL="seed@example.com", GIT_COMMITTER_NAME="Seed",
           GIT_COMMITTER_EMAIL="seed@example.com", GIT_AUTHOR_DATE="1700000000 +0000",
           GIT_COMMITTER_DATE="1700000000 +0000")


def git(repo, *args, check=True):
    return subprocess.run(["git", "-C", repo, *args], env=ENV, check=check,
                          capture_output=True).stdout


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def repository(base, name, files):
    repo = os.path.join(base, name)
    git(base, "init", "-q", "-b", "main", repo)
    for path, text in files.items():
        write(os.path.join(repo, path), text)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", name)
    return repo


def extensions(index):
    """The (name, data) of an index's extensions."""
    count = struct.unpack(">I", index[8:12])[0]
    version = struct.unpack(">I", index[4:8])[0]
    at = 12
    for _ in range(count):
        flags = struct.unpack(">H", index[at + 60:at + 62])[0]
        name_at = at + 62 + (2 if version >= 3 and flags & 0x4000 else 0)
        if version == 4:
            # The count of bytes kept of the previous path, in git's varint, before the path.
            while index[name_at] & 0x80:
                name_at += 1
            name_at += 1
        nul = index.index(b"\0", name_at)
        at = nul + 1 if version == 4 else at + ((nul - at + 8) & ~7)
    found = []
    while at < len(index) - 20:
        size = struct.unpack(">I", index[at + 4:at + 8])[0]
        found.append((index[at:at + 4], index[at + 8:at + 8 + size]))
        at += 8 + size
    return found


def pack_index(objects, pack_sum):
    objects = sorted(objects)
    out = b"\377tOc" + struct.pack(">I", 2)
    for first in range(256):
        out += struct.pack(">I", sum(1 for oid, _ in objects if oid[0] <= first))
    out += b"".join(oid for oid, _ in objects) + b"\0" * 4 * len(objects)
    out += b"".join(struct.pack(">I", offset) for _, offset in objects)
    return out + pack_sum + b"\0" * 20


def main():
    with tempfile.TemporaryDirectory() as base:
        plain = repository(base, "plain", {"README.md": b"hello\n", "src/a.c": b"int a;\n",
                                           "src/deep/b.c": b"int b;\n", "doc/c.md": b"c\n"})
        indexes = {"plain": open(os.path.join(plain, ".git/index"), "rb").read()}
        # An index as git writes it, its checksum included; one with an untracked cache.
        write(os.path.join(HERE, "corpus/index/whole"), indexes["plain"])
        git(plain, "update-index", "--untracked-cache")
        git(plain, "status", "--porcelain")
        indexes["untracked_cache"] = open(os.path.join(plain, ".git/index"), "rb").read()
        # Version 3 (an entry skipped in the working tree), a conflict's stages, a file only
        # intended to be added, a link assumed unchanged and a submodule.
        varied = repository(base, "varied", {"a.txt": b"base\n", "b.txt": b"b\n"})
        git(varied, "update-index", "--skip-worktree", "b.txt")
        git(varied, "checkout", "-q", "-b", "other")
        write(os.path.join(varied, "a.txt"), b"other\n")
        git(varied, "commit", "-q", "-am", "other")
        git(varied, "checkout", "-q", "main")
        write(os.path.join(varied, "a.txt"), b"main\n")
        git(varied, "commit", "-q", "-am", "main")
        git(varied, "merge", "-q", "other", check=False)
        write(os.path.join(varied, "intended.txt"), b"i\n")
        git(varied, "add", "-N", "intended.txt")
        os.symlink("b.txt", os.path.join(varied, "link"))
        git(varied, "add", "link")
        git(varied, "update-index", "--assume-unchanged", "link")
        git(varied, "update-index", "--add", "--cacheinfo", "160000," + "1" * 40 + ",sub")
        indexes["varied"] = open(os.path.join(varied, ".git/index"), "rb").read()
        # No entry, and the cache tree of the empty tree that an empty first commit leaves.
        empty = os.path.join(base, "empty_tree")
        git(base, "init", "-q", "-b", "main", empty)
        git(empty, "commit", "-q", "--allow-empty", "-m", "empty")
        indexes["empty_tree"] = open(os.path.join(empty, ".git/index"), "rb").read()
        # Version 4 (paths that keep part of the one before), git's split index and a sparse
        # index: the last two are forms libgit2 refuses, told by an extension after the entries.
        for name, command in (("version_4", ["update-index", "--index-version", "4"]),
                              ("split", ["update-index", "--split-index"]),
                              ("sparse", ["sparse-checkout", "init", "--cone", "--sparse-index"])):
            repo = repository(base, name, {"README.md": b"hello\n", "src/a.c": b"int a;\n",
                                           "src/b.c": b"int b;\n"})
            git(repo, *command)
            indexes[name] = open(os.path.join(repo, ".git/index"), "rb").read()
        for name, index in indexes.items():
            write(os.path.join(HERE, "corpus/index", name), index[:-20])
            for ext_name, data in extensions(index):
                if ext_name == b"TREE":
                    count = struct.unpack(">I", index[8:12])[0]
                    write(os.path.join(HERE, "corpus/cache_tree", name),
                          struct.pack(">H", count) + data)
        write(os.path.join(HERE, "corpus/cache_tree/nested"),
              struct.pack(">H", 9) + b"\x003 2\n" + b"t" * 20 + b"a\x00-1 1\n" + b"b\x002 0\n" +
              b"u" * 20 + b"c\x001 0\n" + b"v" * 20)

        # Pack indexes of the target's own pack: the blob "hello\n" at offset 12.
        hello = hashlib.sha1(b"blob 6\0hello\n").digest()
        pack_sum = b"\x11" * 20
        write(os.path.join(HERE, "corpus/pack_index/hello"), pack_index([(hello, 12)], pack_sum))
        write(os.path.join(HERE, "corpus/pack_index/three"),
              pack_index([(hello, 12), (b"\x80" + b"\0" * 19, 40), (b"\xff" * 20, 0x7fffffff)],
                         pack_sum))
        large = bytearray(pack_index([(hello, 0x80000000)], pack_sum))
        large[-40:-40] = struct.pack(">Q", 12)
        write(os.path.join(HERE, "corpus/pack_index/large_offset"), bytes(large))

        # Packs' entries: versions of a file packed as deltas on one another, bases named by
        # offset and by id.
        for name, options in (("offset_bases", []), ("id_bases", ["-c", "repack.useDeltaBaseOffset=false"])):
            repo = os.path.join(base, name)
            git(base, "init", "-q", "-b", "main", repo)
            text = b""
            for version in range(12):
                text += b"line %d of a file that grows\n" % (version * 7)
                write(os.path.join(repo, "file.txt"), text)
                git(repo, "add", "-A")
                git(repo, "commit", "-q", "-m", "v%d" % version)
            subprocess.run(["git", *options, "-C", repo, "repack", "-q", "-a", "-d", "-f",
                            "--depth=50", "--window=50"], env=ENV, check=True)
            pack_dir = os.path.join(repo, ".git/objects/pack")
            idx = [f for f in os.listdir(pack_dir) if f.endswith(".idx")][0]
            pack = open(os.path.join(pack_dir, idx[:-4] + ".pack"), "rb").read()
            listed = git(repo, "verify-pack", "-v", os.path.join(pack_dir, idx)).decode()
            blobs = []
            for line in listed.splitlines():
                words = line.split()
                if len(words) >= 5 and words[1] == "blob":
                    blobs.append((bytes.fromhex(words[0]), int(words[4])))
            blobs = blobs[:8]
            table = bytes([len(blobs) - 1])
            for oid, offset in blobs:
                table += struct.pack(">H", offset) + oid
            write(os.path.join(HERE, "corpus/pack_entry", name), table + pack[12:-20])
        # One blob stored, one delta on it.
        delta = b"\x06\x0b\x90\x06\x05 more"
        stored = lambda data: b"\x78\x01\x01" + struct.pack("<HH", len(data), ~len(data) & 0xffff) + data + struct.pack(">I", zlib.adler32(data))
        entries = b"\x36" + stored(b"hello\n")
        delta_at = 12 + len(entries)
        entries += bytes([0x60 | len(delta)]) + bytes([delta_at - 12]) + stored(delta)
        made = hashlib.sha1(b"blob 11\0hello\n more").digest()
        table = bytes([1]) + struct.pack(">H", 12) + hello + struct.pack(">H", delta_at) + made
        write(os.path.join(HERE, "corpus/pack_entry/hello_delta"), table + entries)
        # Inputs that take a reader much memory unless it keeps to its bounds: kept apart from
        # the corpora, as each run of one takes long; the replay test runs them too.
        write(os.path.join(HERE, "heavy/pack_entry/deep_chain"), deep_chain())
        write(os.path.join(HERE, "heavy/cache_tree/deep_long_names"), deep_cache_tree())


def deep_chain():
    """A blob of 4 KiB, then deltas each making an object of twice its base's size out of
    copies of it, up to 32 MiB, then deltas copying that whole: a chain whose objects take far
    more memory together than any one of them."""
    size = 4096
    entries = entry_header(3, size) + zlib.compress(b"x" * size)
    offsets = [12]
    sizes = [size]
    while len(sizes) < 20:
        base = sizes[-1]
        made = min(2 * base, 32 << 20)
        delta = varint(base) + varint(made)
        at = 0
        while at < made:
            offset = at % base
            length = min(0x10000, made - at, base - offset)
            # A copy: its offset in four bytes, its length in two (none for 64 KiB).
            delta += bytes([0x8f | (0x30 if length != 0x10000 else 0)])
            delta += struct.pack("<I", offset)
            if length != 0x10000:
                delta += struct.pack("<H", length)
            at += length
        here = 12 + len(entries)
        entries += entry_header(6, len(delta)) + ofs_back(here - offsets[-1]) + zlib.compress(delta)
        offsets.append(here)
        sizes.append(made)
    # The last object's id cannot be known without making it; any id names it in the table.
    table = bytes([1]) + struct.pack(">H", offsets[0]) + b"\x01" * 20
    table += struct.pack(">H", offsets[-1]) + b"\x02" * 20
    return table + entries


def varint(value):
    out = b""
    while True:
        byte = value & 0x7f
        value >>= 7
        out += bytes([byte | (0x80 if value else 0)])
        if not value:
            return out


def entry_header(kind, size):
    out = bytes([(kind << 4) | (size & 15) | (0x80 if size >> 4 else 0)])
    size >>= 4
    while size:
        out += bytes([(size & 0x7f) | (0x80 if size >> 7 else 0)])
        size >>= 7
    return out


def ofs_back(back):
    out = bytes([back & 0x7f])
    back >>= 7
    while back:
        back -= 1
        out = bytes([0x80 | (back & 0x7f)]) + out
        back >>= 7
    return out


def deep_cache_tree():
    """A cache tree of a thousand folders one inside the other, each named with a hundred
    letters: linear in memory only where no folder's full path is made."""
    data = b"\x00-1 1\n"
    for level in range(1000):
        data += bytes([ord("a") + level % 26]) * 100 + b"\x00"
        data += b"0 1\n" if level < 999 else b"0 0\n"
        data += bytes([level % 256]) * 20
    return struct.pack(">H", 1) + data



def loose_objects():
    """Loose object files: whole ones of each type, in a stored block and after empty ones, and the
    damage a crash or a careless writer leaves (cut short, a byte flipped, a header that claims too
    few or too many bytes, bytes after the stream, an unknown type, a size with a leading zero)."""
    hello = b"blob 6\0hello\n"
    tree = b"tree 29\x00100644 a\x00" + hashlib.sha1(hello).digest()
    commit_body = b"tree " + hashlib.sha1(tree).hexdigest().encode() + b"\nauthor S <s@e> 1 +0000\ncommitter S <s@e> 1 +0000\n\nm\n"
    commit = b"commit " + str(len(commit_body)).encode() + b"\0" + commit_body
    whole = zlib.compress(hello)
    flipped = bytearray(whole)
    flipped[len(flipped) // 2] ^= 0x10
    seeds = {
        "blob": whole,
        "tree": zlib.compress(tree),
        "commit": zlib.compress(commit),
        "empty_blob": zlib.compress(b"blob 0\0"),
        "stored": zlib.compress(hello, 0),
        "truncated": whole[: len(whole) // 2],
        "no_checksum": whole[:-4],
        "flipped": bytes(flipped),
        "claims_fewer": zlib.compress(b"blob 3\0hello\n"),
        "claims_more": zlib.compress(b"blob 60\0hello\n"),
        "trailing": whole + b"\0\0garbage",
        "unknown_type": zlib.compress(b"blub 6\0hello\n"),
        "leading_zero": zlib.compress(b"blob 06\0hello\n"),
        # Empty stored blocks before the first byte of the header: the header reader takes the
        # file in pieces that make nothing.
        "empty_blocks_first": whole[:2] + b"\x00\x00\x00\xff\xff" * 600 + whole[2:],
    }
    for name, data in seeds.items():
        write(os.path.join(HERE, "corpus/loose_object", name), data)


def versions_repository(base, count, large=False):
    """A repository of `count` commits, each a version of a file that grows (and, where `large`,
    of a file of 2 MiB with a few bytes changed)."""
    repo = os.path.join(base, "repo")
    git(base, "init", "-q", "-b", "main", repo)
    text = b""
    for version in range(count):
        text += b"line %d of a file that grows, long enough to be a delta\n" % version
        write(os.path.join(repo, "file.txt"), text)
        if large:
            content = bytearray(b"a line of a large file\n" * 100000)
            content[version * 100000:version * 100000 + 9] = b"VERSION %d" % version
            write(os.path.join(repo, "large.txt"), bytes(content))
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "v%d" % version)
    return repo


def pack_streams():
    """Packs as they arrive: one git writes with deltas on bases named by offset, one with bases
    named by id, the first with one entry's stream checksum flipped, and one of a stored block
    whose length and its complement disagree."""
    with tempfile.TemporaryDirectory() as base:
        repo = versions_repository(base, 6)
        wanted = git(repo, "rev-list", "--objects", "HEAD")
        for name, options in (("offset_bases", ["--delta-base-offset"]), ("id_bases", [])):
            pack = subprocess.run(["git", "-C", repo, "pack-objects", "-q", "--stdout", *options],
                                  input=wanted, env=ENV, check=True, capture_output=True).stdout
            write(os.path.join(HERE, "corpus/pack_stream", name), pack)
            if name == "offset_bases":
                flipped = bytearray(pack)
                flipped[-21] ^= 1
                write(os.path.join(HERE, "corpus/pack_stream/checksum_flipped"), bytes(flipped))
    stored = b"PACK" + struct.pack(">II", 2, 1) + b"\x35\x78\x01\x01\x05\x00\x00\x00hello"
    write(os.path.join(HERE, "corpus/pack_stream/stored_lengths"), stored)


def pack_indexers():
    """Packs as the indexer's target takes them (src/git/fuzz/pack_indexer_input.h): a byte whose
    high bit asks for the checksum to be added and whose low bits size the pieces, then the pack.
    Objects stored whole, deltas on bases named by offset and by id, a chain of versions of a file
    of 2 MiB (its last version hashed as its delta copies it), a thin pack whose bases are not
    there, a pack that brings its own checksum, and a delta claiming 1 TiB."""
    with tempfile.TemporaryDirectory() as base:
        repo = versions_repository(base, 4, large=True)
        out = os.path.join(HERE, "corpus/pack_indexer")
        for name, listed, options, control in (
                ("stored_whole", b"HEAD\n", ["--window=0"], 0x80),
                ("offset_bases", b"HEAD\n", ["--delta-base-offset"], 0x83),
                ("id_bases", b"HEAD\n", [], 0xBF),
                ("thin", b"HEAD\n^HEAD~1\n", ["--thin"], 0x80)):
            pack = subprocess.run(["git", "-C", repo, "pack-objects", "-q", "--stdout", "--revs",
                                   *options],
                                  input=listed, env=ENV, check=True, capture_output=True).stdout
            write(os.path.join(out, name), bytes([control]) + pack[:-20])
            if name == "offset_bases":
                write(os.path.join(out, "own_checksum"), bytes([0x07]) + pack)
    write(os.path.join(HERE, "corpus/pack_indexer/huge_claim"), bytes([0x80]) + huge_claim())


def huge_claim():
    """A blob of 16 MiB of zeros and a delta copying it 65,536 times, 8 MiB a copy: an object of
    1 TiB claimed in a pack of a few kibibytes, refused before any of it is made."""
    zeros = 16 << 20
    delta = varint(zeros) + varint(1 << 40) + b"\xc0\x80" * ((1 << 40) // (8 << 20))
    pack = b"PACK" + struct.pack(">II", 2, 2) + entry_header(3, zeros)
    pack += zlib.compress(bytes(zeros), 9)
    return pack + entry_header(6, len(delta)) + ofs_back(len(pack) - 12) + zlib.compress(delta, 9)


main()
loose_objects()
pack_streams()
pack_indexers()
