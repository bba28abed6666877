// The strict loose object reader on whole files and on the damage a crash, a full disk or a
// careless writer leaves, each named by its reason.
#include "git/objects/loose_object.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "git/fuzz/loose_input.h"
#include "git/objects/loose_test_objects.h"

namespace tarvic::git {
namespace {

using fuzz::header_in_pieces;
using fuzz::object_in_pieces;
using testing::deflated;
using testing::id_of;

// The length is given because a plain literal would stop at the NUL: 4 for the type, the space,
// the digit, the NUL and 6 bytes of content make 13. The same count is needed wherever a literal
// below holds a NUL.
const std::string HELLO("blob 6\0hello\n", 13);

TEST(LooseObject, ReadsEachTypeWhole) {
    // The literal is split because "\0" straight before "100644" would be read as the octal escape
    // "\010" and swallow two digits. The header takes 8 bytes, and the entry's mode and name with
    // their NUL take 9, hence 17; those 9 and the 20 raw id bytes make the 29 claimed.
    const std::string tree = std::string(
                                 "tree 29\0"
                                 "100644 a\0",
                                 17) +
                             std::string(20, '\x11');
    const std::string commit("commit 5\0tree\n", 14);
    // A claim of 0 is met at once: the content loop never runs, and the reader goes straight on to
    // check the stream's end.
    const std::string tag("tag 0\0", 6);
    struct Case {
        std::string bytes;
        LooseType type;
        std::string content;
    };
    for (const Case& c :
         {Case{HELLO, LooseType::Blob, "hello\n"}, Case{tree, LooseType::Tree, tree.substr(8)},
          Case{commit, LooseType::Commit, "tree\n"}, Case{tag, LooseType::Tag, ""}}) {
        // Level 0 stores the bytes in uncompressed blocks and the default level compresses them.
        // The id is taken from the bytes before deflation, so both files must pass under the same
        // one.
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
    // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int. The lines come to
    // more than a million bytes, so the header takes 13 of the 32 bytes inflated first; 19 bytes
    // of content are copied from that buffer and the rest is inflated straight into the sink's
    // room.
    for (int i = 0; i < 200000; ++i) content += std::to_string(i * 7919 % 100003) + "\n";
    const std::string bytes =
        "blob " + std::to_string(content.size()) + std::string(1, '\0') + content;
    const auto read = read_loose_object(deflated(bytes), id_of(bytes));
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->content, content);
}

TEST(LooseObject, NamesTheDamage) {
    const std::string whole = deflated(HELLO);
    std::string flipped = whole;
    flipped[flipped.size() / 2] ^= 0x10;
    std::string flipped_checksum = whole;
    // A zlib stream closes with a four-byte checksum of its output, so with the last byte changed
    // all 13 bytes still come out right and only the final comparison fails.
    flipped_checksum.back() ^= 0x01;
    const std::string fewer("blob 3\0hello\n", 13);
    const std::string more("blob 60\0hello\n", 14);
    // 99999999999 / 1032 is 96899224, far above the size of this file, so the claim is refused
    // before any room is asked for.
    const std::string huge("blob 99999999999\0hello\n", 23);
    const std::string unknown("blub 6\0hello\n", 13);
    const std::string leading_zero("blob 06\0hello\n", 14);
    const std::string no_space("blob6\0hello\n", 12);
    // 45 bytes without a NUL: the 32-byte header buffer fills first, and that alone makes the
    // header malformed.
    const std::string no_nul = "blob " + std::string(40, '6');
    struct Case {
        const char* name;
        std::string file;
        ObjectId id;
        const char* reason;
    };
    // Each damaged object is filed under the id of its own bytes, so a wrong id is not a second
    // fault in those rows. With the checksum cut, all 13 bytes are made and the header and content
    // are accepted; the early end shows only when the empty piece says the file is over and the
    // stream has still not ended. The wrong id comes out last, since the hash is compared once
    // everything else has passed.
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
        // This has to stop the test, not just record a failure, because the next line asks for an
        // error that a successful read does not have.
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().reason, c.reason) << c.name;
    }
}

// zlib meets a fault that follows the last byte a room takes in the same call or in a later one,
// as the file happens to be cut: the bytes made before the fault are judged first, whatever the
// pieces.
TEST(LooseObject, NamesOneDamageWhateverThePieces) {
    const std::string nul(1, '\0');
    const char* const more = "it holds more bytes than its header claims";
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
        // What the header reader answers; none where it accepts the header.
        const char* header_reason;
    };
    // The first three rows make exactly 32 bytes, the header buffer's size: 5 + 27, 8 + 24 and 7 +
    // 25. The checksum fault then falls right at the point where the buffer is full. "One byte
    // past the claim" makes 49 bytes: the first 32 hold 24 of the 40 claimed, so the header
    // passes, and the 41st is found by the one-byte read after the content. HELLO makes only 13,
    // so even the header reader runs into the fault.
    const Case cases[] = {
        {"no end of header in a header's room", "blob " + std::string(27, '6'),
         "its header is malformed", "its header is malformed"},
        {"unknown type filling a header's room", "blub 24" + nul + std::string(24, 'x'),
         "its header names no object type", "its header names no object type"},
        {"content past the claim filling a header's room", "blob 2" + nul + std::string(25, 'x'),
         more, more},
        {"content past the claim in a short stream", "blob 3" + nul + "hello\n", more, more},
        {"one byte past the claim", "blob 40" + nul + std::string(41, 'x'), more, nullptr},
        {"the claim made exactly", HELLO, "its stream is corrupt", "its stream is corrupt"},
    };
    for (const Case& c : cases) {
        // The stream's checksum flipped: a fault after every byte the stream makes.
        std::string file = deflated(c.bytes);
        file.back() ^= 0x01;
        const ObjectId id = id_of(c.bytes);
        const auto whole = read_loose_object(file, id);
        ASSERT_FALSE(whole.ok()) << c.name;
        EXPECT_EQ(whole.error().reason, c.reason) << c.name;
        // Runs from single bytes up to the file in one piece, so the cut falls at every possible
        // place, also inside the checksum.
        for (std::size_t piece = 1; piece <= file.size(); ++piece) {
            // 1 and 64 lie on either side of the contents here, of which the longest has 41 bytes.
            for (const std::size_t room : {std::size_t{1}, std::size_t{64}}) {
                const auto read = object_in_pieces(file, id, piece, room);
                ASSERT_FALSE(read.ok()) << c.name << " in pieces of " << piece;
                EXPECT_EQ(read.error().reason, c.reason) << c.name << " in pieces of " << piece;
            }
            const auto header = header_in_pieces(file, piece);
            if (c.header_reason == nullptr) {
                EXPECT_TRUE(header.ok()) << c.name << " in pieces of " << piece;
            } else {
                ASSERT_FALSE(header.ok()) << c.name << " in pieces of " << piece;
                EXPECT_EQ(header.error().reason, c.header_reason)
                    << c.name << " in pieces of " << piece;
            }
        }
    }
}

TEST(LooseObject, AsksForRoomOnceForTheClaimedSize) {
    const std::string whole = deflated(HELLO);
    struct Asked {
        std::string room;
        int calls = 0;
        std::size_t size = 0;
    } asked;
    // The callback is a plain function pointer, so the lambda can capture nothing and reaches its
    // record through the context. The string must stay alive and unresized until the read returns,
    // as the content is written through the pointer handed out here.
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
    // Without this the count would still be 1 from the first read. The sink keeps pointing at the
    // same object, so it needs no rebuilding.
    asked = {};
    EXPECT_FALSE(read_loose_object(deflated(huge), id_of(huge), sink).ok());
    EXPECT_EQ(asked.calls, 0);
}

TEST(LooseObject, RefusedRoomEndsTheRead) {
    // Null counts as a refusal only because HELLO claims 6 bytes; for an object of size 0 the
    // reader accepts it.
    const LooseSink none{[](void*, std::size_t) -> void* { return nullptr; }, nullptr};
    const auto read = read_loose_object(deflated(HELLO), id_of(HELLO), none);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().reason, "out of memory");
}

TEST(LooseHeader, ReadsTheHeaderWhateverThePieces) {
    // A run of one byte comes close to deflate's best ratio, so this tests the size limit from the
    // accepted side: 100000 / 1032 is 96, and the file must have at least that many bytes.
    const std::string big = "blob 100000" + std::string(1, '\0') + std::string(100000, 'x');
    const std::string tag("tag 0\0", 6);
    // Empty stored blocks after the stream's own header: input that makes no output at all.
    const std::string whole = deflated(HELLO);
    // The first two bytes are the zlib header. Each five-byte block is a non-final stored block
    // with length 0 and its complement, and ends on a byte boundary, so the original blocks can
    // follow unchanged and the checksum still holds. The 3000 bytes fed in small pieces give many
    // calls that make nothing, which must ask for more and not report an early end.
    std::string padded = whole.substr(0, 2);
    for (int k = 0; k < 600; ++k) padded += std::string("\x00\x00\x00\xff\xff", 5);
    padded += whole.substr(2);
    struct Case {
        const char* name;
        std::string bytes;
        std::string file;
        LooseType type;
        std::size_t size;
    };
    const Case cases[] = {
        {"blob", HELLO, whole, LooseType::Blob, 6},
        {"stored", HELLO, deflated(HELLO, Z_NO_COMPRESSION), LooseType::Blob, 6},
        {"tag", tag, deflated(tag), LooseType::Tag, 0},
        {"large", big, deflated(big), LooseType::Blob, 100000},
        {"empty blocks first", HELLO, padded, LooseType::Blob, 6},
    };
    for (const Case& c : cases) {
        // Shows first that the file is a valid object, the hand-built padded one included, so that
        // a failure below is the header reader's own.
        ASSERT_TRUE(read_loose_object(c.file, id_of(c.bytes)).ok()) << c.name;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.file.size()}) {
            const auto header = header_in_pieces(c.file, piece);
            ASSERT_TRUE(header.ok())
                << c.name << " in pieces of " << piece << ": " << header.error().reason;
            EXPECT_EQ(header->type, c.type) << c.name;
            EXPECT_EQ(header->size, c.size) << c.name;
        }
    }
}

TEST(LooseHeader, RefusesEveryDamagedHeaderAsTheWholeReaderDoes) {
    const std::string whole = deflated(HELLO);
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {"empty file", "", "its stream ends early"},
        {"cut inside the header", whole.substr(0, 4), "its stream ends early"},
        {"not zlib", "blob 6\nhello\n", "its stream is corrupt"},
        {"header claims fewer", deflated(std::string("blob 3\0hello\n", 13)),
         "it holds more bytes than its header claims"},
        {"header claims more than the stream holds", deflated(std::string("blob 60\0hello\n", 14)),
         "it holds fewer bytes than its header claims"},
        {"header claims more than a stream can",
         deflated(std::string("blob 99999999999\0hello\n", 23)),
         "it holds fewer bytes than its header claims"},
        {"unknown type", deflated(std::string("blub 6\0hello\n", 13)),
         "its header names no object type"},
        {"leading zero", deflated(std::string("blob 06\0hello\n", 14)), "its header is malformed"},
        {"no space", deflated(std::string("blob6\0hello\n", 12)), "its header is malformed"},
        {"no end of header", deflated("blob " + std::string(40, '6')), "its header is malformed"},
    };
    for (const Case& c : cases) {
        // HELLO's id does not fit most of these files, which does no harm: the id is compared only
        // after the whole file has passed, and each of them fails earlier.
        const auto full = read_loose_object(c.file, id_of(HELLO));
        ASSERT_FALSE(full.ok()) << c.name;
        EXPECT_EQ(full.error().reason, c.reason) << c.name;
        // 4096 is more than any of these files holds, so the last round gives the file in one
        // piece.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            const auto header = header_in_pieces(c.file, piece);
            ASSERT_FALSE(header.ok()) << c.name << " in pieces of " << piece;
            EXPECT_EQ(header.error().reason, c.reason) << c.name << " in pieces of " << piece;
        }
    }
}

// What lies past the header is not read: damage there is the whole reader's to find.
TEST(LooseHeader, LeavesWhatFollowsTheHeaderUnread) {
    std::string content;
    // The lines add up to 108890 bytes, so the header takes 12 bytes and just 20 bytes of content
    // are inflated with it. The cut and the flipped bit in the middle of the file lie far beyond
    // that.
    for (int i = 0; i < 20000; ++i) content += std::to_string(i) + "\n";
    const std::string bytes = "blob " + std::to_string(content.size()) + '\0' + content;
    const std::string whole = deflated(bytes);
    std::string flipped = whole;
    flipped[flipped.size() / 2] ^= 0x10;
    for (const std::string& file :
         {whole.substr(0, whole.size() / 2), flipped, whole + "garbage"}) {
        EXPECT_FALSE(read_loose_object(file, id_of(bytes)).ok());
        // The size limit is worked out from the bytes given, so the halved file must still be
        // large enough for the claim: 108890 / 1032 is 105.
        const auto header = read_loose_header(file);
        ASSERT_TRUE(header.ok()) << header.error().reason;
        EXPECT_EQ(header->size, content.size());
    }
}

}  // namespace
}  // namespace tarvic::git
