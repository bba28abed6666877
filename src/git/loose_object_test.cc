// The strict loose object reader on whole files and on the damage a crash, a full disk or a
// careless writer leaves, each named by its reason.
#include "git/loose_object.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "git/loose_test_objects.h"

namespace tarvic::git {
namespace {

using testing::deflated;
using testing::id_of;

// Each case writes an object's header and content by hand, deflates those bytes into a file with
// deflated and hashes the same bytes with id_of, then hands both to read_loose_object. Since the
// id is taken from the bytes before deflation, a malformed header still matches its id, and the
// reason reported must come from the header itself. The last two tests pass their own LooseSink to
// see when room is asked for. The literals carry explicit lengths because a string built from a
// plain literal stops at the NUL that ends the header.
const std::string HELLO("blob 6\0hello\n", 13);

TEST(LooseObject, ReadsEachTypeWhole) {
    // The 29 bytes claimed are the 9 of "100644 a" with its NUL plus a 20-byte id. The literal is
    // split after the first NUL because "\0100" in one piece would be read as the octal escape
    // \010 followed by "0".
    const std::string tree = std::string(
                                 "tree 29\0"
                                 "100644 a\0",
                                 17) +
                             std::string(20, '\x11');
    const std::string commit("commit 5\0tree\n", 14);
    // Zero content is a valid object: the stream ends right after the header's NUL.
    const std::string tag("tag 0\0", 6);
    struct Case {
        std::string bytes;
        LooseType type;
        std::string content;
    };
    for (const Case& c :
         {Case{HELLO, LooseType::Blob, "hello\n"}, Case{tree, LooseType::Tree, tree.substr(8)},
          Case{commit, LooseType::Commit, "tree\n"}, Case{tag, LooseType::Tag, ""}}) {
        // Stored and compressed streams differ in their bytes but must read back as the same
        // object, since the id covers only what they inflate to.
        for (const int level : {Z_NO_COMPRESSION, Z_DEFAULT_COMPRESSION}) {
            const auto read = read_loose_object(deflated(c.bytes, level), id_of(c.bytes));
            ASSERT_TRUE(read.ok()) << c.content << ": " << read.error().reason;
            EXPECT_EQ(read->type, c.type);
            EXPECT_EQ(read->content, c.content);
        }
    }
}

TEST(LooseObject, ReadsContentLongerThanOneInflation) {
    std::string content;
    // The multiplication scatters the numbers so that the text, over a megabyte, does not shrink
    // to almost nothing; its largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) content += std::to_string(i * 7919 % 100003) + "\n";
    // The NUL is added as a one-character string, since appending the literal "\0" would add
    // nothing.
    const std::string bytes =
        "blob " + std::to_string(content.size()) + std::string(1, '\0') + content;
    const auto read = read_loose_object(deflated(bytes), id_of(bytes));
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->content, content);
}

TEST(LooseObject, NamesTheDamage) {
    const std::string whole = deflated(HELLO);
    std::string flipped = whole;
    // The middle byte lies in the deflated data, past the two header bytes of the zlib stream and
    // before the four of its checksum.
    flipped[flipped.size() / 2] ^= 0x10;
    std::string flipped_checksum = whole;
    // The last byte belongs to the checksum, so the data still inflates to the right bytes and
    // only the comparison at the end can notice.
    flipped_checksum.back() ^= 0x01;
    // The content stays at 6 bytes here and in the next two, against claims of 3, 60 and
    // 99999999999.
    const std::string fewer("blob 3\0hello\n", 13);
    const std::string more("blob 60\0hello\n", 14);
    const std::string huge("blob 99999999999\0hello\n", 23);
    const std::string unknown("blub 6\0hello\n", 13);
    const std::string leading_zero("blob 06\0hello\n", 14);
    const std::string no_space("blob6\0hello\n", 12);
    const std::string no_nul = "blob " + std::string(40, '6');
    struct Case {
        const char* name;
        std::string file;
        ObjectId id;
        const char* reason;
    };
    // The files cut short, altered or extended keep the id of HELLO, as the damage came after the
    // object was named. The files with a wrong header get the id of their own bytes, so that an id
    // mismatch cannot be the cause. Only the last case pairs a whole file with a different id.
    // "checksum cut" drops exactly the four checksum bytes: all the content is there, yet the
    // stream has not ended.
    const Case cases[] = {
        {"empty file", "", id_of(HELLO), "its stream ends early"},
        {"cut in half", whole.substr(0, whole.size() / 2), id_of(HELLO), "its stream ends early"},
        {"checksum cut", whole.substr(0, whole.size() - 4), id_of(HELLO), "its stream ends early"},
        {"byte flipped", flipped, id_of(HELLO), "its stream is corrupt"},
        {"checksum flipped", flipped_checksum, id_of(HELLO), "its stream is corrupt"},
        {"not zlib", "blob 6\nhello\n", id_of(HELLO), "its stream is corrupt"},
        {"header claims fewer", deflated(fewer), id_of(fewer),
         "it holds more bytes than its header claims"},
        {"header claims more", deflated(more), id_of(more),
         "it holds fewer bytes than its header claims"},
        {"header claims more than a stream can", deflated(huge), id_of(huge),
         "it holds fewer bytes than its header claims"},
        {"unknown type", deflated(unknown), id_of(unknown), "its header names no object type"},
        {"leading zero", deflated(leading_zero), id_of(leading_zero), "its header is malformed"},
        {"no space", deflated(no_space), id_of(no_space), "its header is malformed"},
        {"no end of header", deflated(no_nul), id_of(no_nul), "its header is malformed"},
        {"trailing garbage", whole + std::string("\0\0x", 3), id_of(HELLO),
         "data follows the end of its stream"},
        {"another object's id", whole, id_of(fewer), "its content does not match its id"},
    };
    for (const Case& c : cases) {
        const auto read = read_loose_object(c.file, c.id);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().reason, c.reason) << c.name;
    }
}

TEST(LooseObject, AsksForRoomOnceForTheClaimedSize) {
    const std::string whole = deflated(HELLO);
    // The string owns the room the reader writes into, so it has to outlive the read and must not
    // be resized before the content is compared.
    struct Asked {
        std::string room;
        int calls = 0;
        std::size_t size = 0;
    } asked;
    // A lambda without captures converts to the plain function pointer the sink holds; its state
    // travels through `context` instead.
    const LooseSink sink{[](void* context, std::size_t size) -> void* {
                             auto& held = *static_cast<Asked*>(context);
                             ++held.calls;
                             held.size = size;
                             held.room.resize(size);
                             return held.room.data();
                         },
                         &asked};
    const auto read = read_loose_object(whole, id_of(HELLO), sink);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.size, 6u);
    EXPECT_EQ(asked.room, "hello\n");

    // A claim no stream of the file's size can make gets no room at all.
    const std::string huge("blob 99999999999\0hello\n", 23);
    // Resetting the counter makes the zero below speak for this read alone. Deflate expands by
    // little more than a thousand to one, so a file of a few dozen bytes cannot make the
    // 99999999999 it claims.
    asked = {};
    EXPECT_FALSE(read_loose_object(deflated(huge), id_of(huge), sink).ok());
    EXPECT_EQ(asked.calls, 0);
}

TEST(LooseObject, RefusedRoomEndsTheRead) {
    // File and id are both good here, which leaves the null room as the only reason to fail.
    const LooseSink none{[](void*, std::size_t) -> void* { return nullptr; }, nullptr};
    const auto read = read_loose_object(deflated(HELLO), id_of(HELLO), none);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().reason, "out of memory");
}

}  // namespace
}  // namespace tarvic::git
