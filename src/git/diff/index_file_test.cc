// The index file as git writes it is read whole; every damaged form of it is refused, without
// reading past its end or making room for what it merely claims.
#include "git/diff/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "git/objects/mapped_file.h"
#include "git/objects/sha1.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// The index of a repository with files in folders (so that it has a cache tree), named so that
// a damage can rename one in place: "aa/b.txt" to "../b.txt", "xgit/c" to ".git/c".
std::string written_index(Sandbox& sandbox, const std::string& extra = "") {
    const auto dir = sandbox.make_repository("app");
    // Each file's text is its own path, so the size its entry records is known: 8 bytes for
    // "aa/b.txt".
    for (const char* file : {"a1.txt", "a2.txt", "aa/b.txt", "xgit/c", "z/d.txt"}) {
        Sandbox::write_file(dir / file, file);
    }
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m files");
    // Run after the commit, so that an option set on an entry or on the index is still there in
    // the bytes read back.
    if (!extra.empty()) sandbox.git(dir, extra);
    return Sandbox::read_file(dir / ".git/index");
}

// Written most significant byte first, as the index holds its numbers: 7 becomes 00 00 00 07. The
// four bytes are overwritten, so nothing after them moves.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

// The checksum written again, so that the damage before it is what the reader meets.
std::string resealed(std::string bytes) {
    // The sum replaces the last 20 bytes and the length stays the same, so at least 20 bytes are
    // needed. A copy cut to 200 bytes has its first 180 hashed and the other 20 overwritten.
    const auto sum = sha1(std::string_view(bytes).substr(0, bytes.size() - 20));
    std::memcpy(bytes.data() + bytes.size() - 20, sum.data(), 20);
    return bytes;
}

std::size_t position(const std::string& bytes, const std::string& text) {
    const std::size_t at = bytes.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at;
}

TEST(IndexFile, ReadsTheIndexGitWrites) {
    Sandbox sandbox;
    const std::string bytes = written_index(sandbox);
    const auto index = parse_index_file(bytes);
    ASSERT_NE(index, nullptr);
    // The five files written above and the repository's own README.md, which sorts first because
    // "R" is a smaller byte than "a".
    EXPECT_EQ(index->entries, 6u);
    ASSERT_EQ(index->input.files.size(), 6u);
    EXPECT_EQ(index->input.files[0].path, "README.md");
    EXPECT_EQ(index->input.files[3].path, "aa/b.txt");
    ASSERT_TRUE(index->cache_tree.has_value());
    EXPECT_EQ(index->cache_tree->at("").entries, 6u);
    EXPECT_EQ(std::memcmp(index->checksum.bytes.data(), bytes.data() + bytes.size() - 20, 20), 0);
}

// The entries libgit2 does not compare with their files are known, each with what it recorded;
// an index without any holds none.
TEST(IndexFile, KnowsTheEntriesNotComparedWithTheirFiles) {
    Sandbox plain;
    EXPECT_TRUE(parse_index_file(written_index(plain))->uncompared.empty());
    Sandbox sandbox;
    // The two options are kept in different places: skip-worktree in the extended flags,
    // assume-unchanged in the top bit of the ordinary ones.
    const auto index = parse_index_file(
        written_index(sandbox, "update-index --skip-worktree aa/b.txt --assume-unchanged z/d.txt"));
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->uncompared.size(), 2u);
    EXPECT_EQ(index->uncompared[0].path, "aa/b.txt");
    EXPECT_EQ(index->uncompared[0].size, 8u);
    EXPECT_EQ(index->uncompared[1].path, "z/d.txt");
    // An uncompared entry is listed in addition to its place among the tracked files, not instead
    // of it.
    EXPECT_EQ(index->input.files.size(), 6u);
}

TEST(IndexFile, RefusesEveryDamagedForm) {
    Sandbox sandbox;
    const std::string good = written_index(sandbox);
    // Found once in the undamaged bytes; the cases that use it overwrite in place, so it holds for
    // their copies too.
    const std::size_t tree = position(good, "TREE");
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"the header alone", [](std::string b) { return b.substr(0, 12); }},
        {"cut in the first entry", [](std::string b) { return b.substr(0, 40); }},
        {"cut in the middle", [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"the checksum cut short", [](std::string b) { return b.substr(0, b.size() - 1); }},
        {"cut short and sealed", [](std::string b) { return resealed(b.substr(0, 200)); }},
        {"another signature",
         [](std::string b) {
             b[3] = 'X';
             return resealed(b);
         }},
        {"version 1",
         [](std::string b) {
             put32(b, 4, 1);
             return resealed(b);
         }},
        {"version 4",
         [](std::string b) {
             put32(b, 4, 4);
             return resealed(b);
         }},
        {"0xffffffff entries, sealed",
         [](std::string b) {
             // Refused by the count against the file's size, before any vector is reserved for
             // that many entries.
             put32(b, 8, 0xffffffffu);
             return resealed(b);
         }},
        {"0xffffffff entries",
         [](std::string b) {
             put32(b, 8, 0xffffffffu);
             // The room for the entries is checked before the checksum, so this is refused without
             // hashing.
             return b;
         }},
        {"one entry more than written",
         [](std::string b) {
             put32(b, 8, 7);
             return resealed(b);
         }},
        {"one entry fewer than written",
         [](std::string b) {
             // The sixth entry is then read as an extension, its change time standing where a name
             // and a size should be.
             put32(b, 8, 5);
             return resealed(b);
         }},
        {"a wrong checksum",
         [](std::string b) {
             // This byte belongs to the first entry's change time, whose value is not checked, so
             // only the checksum can refuse it.
             b[12] = static_cast<char>(b[12] ^ 1);
             return b;
         }},
        {"a name length that is not the name's",
         [](std::string b) {
             // The first entry's flags end its 62 bytes after the 12 of the header.
             b[12 + 61] = static_cast<char>(b[12 + 61] + 1);
             return resealed(b);
         }},
        {"a path leaving the working directory",
         [](std::string b) {
             // The new path is as long as the old one, so the recorded name length still agrees
             // and the component check is what refuses it.
             b.replace(position(b, "aa/b.txt"), 2, "..");
             return resealed(b);
         }},
        {"a path into the git directory",
         [](std::string b) {
             b.replace(position(b, "xgit/c"), 4, ".git");
             return resealed(b);
         }},
        {"entries out of order",
         [](std::string b) {
             // "a2.txt" becomes "a0.txt", which now follows "a1.txt".
             b[position(b, "a2.txt") + 1] = '0';
             return resealed(b);
         }},
        {"a mode git does not write",
         [](std::string b) {
             put32(b, 12 + 24, 0100664);
             return resealed(b);
         }},
        {"an extension running past the end",
         [tree](std::string b) {
             // Overwrites the size that follows the extension's four-letter name.
             put32(b, tree + 4, 0x7fffffff);
             return resealed(b);
         }},
        {"an extension git requires its readers to know",
         [tree](std::string b) {
             // The lower-case first letter is what makes an extension mandatory.
             b.replace(tree, 4, "link");
             return resealed(b);
         }},
        {"a cache tree counting more entries than the index holds",
         [tree](std::string b) {
             // The root's empty name is a lone NUL after the 8 bytes of name and size, so its
             // entry count starts at 9: "6" becomes "9".
             b.replace(tree + 9, 1, "9");
             return resealed(b);
         }},
        {"bytes between the extensions and the checksum",
         [](std::string b) {
             // Three bytes are too few for the 8 that an extension's name and size take.
             b.insert(b.size() - 20, "abc");
             return resealed(b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = c.damage(good);
        // A damage that changed nothing would test the good index, so each must differ from it.
        ASSERT_NE(damaged, good);
        EXPECT_EQ(parse_index_file(damaged), nullptr);
    }
}

TEST(IndexFile, RefusesTheFormsGitWritesOnRequestOnly) {
    for (const char* command : {"update-index --index-version 4", "update-index --split-index"}) {
        SCOPED_TRACE(command);
        Sandbox sandbox;
        // The first is refused for its version, the second for the "link" extension a split index
        // carries.
        EXPECT_EQ(parse_index_file(written_index(sandbox, command)), nullptr);
    }
    // Version 3, which git writes where an entry needs its extended flags, is read.
    Sandbox sandbox;
    const auto index =
        parse_index_file(written_index(sandbox, "update-index --skip-worktree z/d.txt"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->entries, 6u);
}

TEST(IndexFile, EntryPathsStayInsideTheWorkingDirectory) {
    // Components are compared whole, so a name that merely starts with ".git" or contains ".." is
    // accepted.
    for (const char* path : {"a", "a/b", ".gitignore", "a/.git-thing", "a..b/c"}) {
        EXPECT_TRUE(is_safe_entry_path(path)) << path;
    }
    // A leading, trailing or doubled slash leaves an empty component, which is refused like "."
    // and "..".
    for (const char* path :
         {"", "/a", "a/", "a//b", "./a", "a/./b", "..", "a/../b", ".git", "a/.git/b"}) {
        EXPECT_FALSE(is_safe_entry_path(path)) << path;
    }
}

}  // namespace
}  // namespace tarvic::git::diff
