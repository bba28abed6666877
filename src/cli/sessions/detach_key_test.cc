// The detach key in each form terminals send it, the keys that come close to it, and where a
// chunk's end leaves a sequence unfinished.
#include "cli/sessions/detach_key.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::cli::sessions {
namespace {

TEST(DetachKeyTest, EveryFormOfCtrlBackslashDetaches) {
    const std::string_view forms[] = {
        "\x1c",
        "ls -l\x1c",
        "\x1c\x1b[A",
        // The kitty keyboard protocol, with each of its optional fields.
        "\x1b[92;5u",
        "\x1b[92:124;5u",
        "\x1b[92::92;5u",
        "\x1b[92:124:92;5u",
        "\x1b[92:;5u",
        "\x1b[92;5:1u",
        "\x1b[92;5:2u",
        "\x1b[92;5:u",
        "\x1b[92;5;28u",
        "\x1b[92;5:1;28:28u",
        "\x1b[92::92;5:2;28u",
        // Caps Lock and Num Lock on.
        "\x1b[92;69u",
        "\x1b[92;133u",
        "\x1b[92;197u",
        "\x1b[92;197:2u",
        "\x1b[092;05u",
        // xterm's modifyOtherKeys.
        "\x1b[27;5;92~",
        "\x1b[27;69;92~",
        "\x1b[27;197;92~",
        // Among other keys, and after a release that does not count.
        "abc\x1b[A\x1b[92;5udef",
        "\x1b[92;5:3u\x1b[92;5:1u",
        "\x1b[92;5\x1b[92;5u",
        "\x1b\x1b[27;5;92~",
    };
    for (const std::string_view chunk : forms) {
        EXPECT_TRUE(holds_detach_key(chunk)) << ::testing::PrintToString(std::string(chunk));
    }
}

TEST(DetachKeyTest, NearMissesAreKeysOfTheirOwn) {
    const std::string_view keys[] = {
        "",
        "92;5u",
        "\x1b[92;5:3u",
        // Shift, Alt, Super, Hyper, Meta, or no Ctrl at all.
        "\x1b[92;6u",
        "\x1b[92;7u",
        "\x1b[92;13u",
        "\x1b[92;21u",
        "\x1b[92;37u",
        "\x1b[92;3u",
        "\x1b[92;1u",
        "\x1b[92;65u",
        "\x1b[92;0u",
        "\x1b[92;261u",
        "\x1b[27;6;92~",
        "\x1b[27;7;92~",
        "\x1b[27;1;92~",
        // Other keys.
        "\x1b[93;5u",
        "\x1b[124;5u",
        "\x1b[92u",
        "\x1b[92;u",
        "\x1b[27;5;93~",
        "\x1b[27;5u",
        "\x1b[27u",
        "\x1b[A",
        "\x1b[2~",
        "\x1b[201~",
        // Malformed: a wrong final byte or field, a private marker, an intermediate byte, too many
        // fields, no CSI.
        "\x1b[92;5~",
        "\x1b[27;5;92u",
        "\x1b[92;5:0u",
        "\x1b[92;5:4u",
        "\x1b[92;5:1:1u",
        "\x1b[92:1:2:3;5u",
        "\x1b[92:x;5u",
        "\x1b[92;5;28;1u",
        "\x1b[92;5;a28u",
        "\x1b[?92;5u",
        "\x1b[>92;5u",
        "\x1b[92;5 u",
        "\x1b[92;5",
        "\x1b[27;5;92;1~",
        "\x1b[27;5:1;92~",
        "\x1b[27:1;5;92~",
        "\x1b[;5u",
        "\x1b[92;1234567890u",
        "\x1b"
        "92;5u",
        "\x1bO92;5u",
        "\x1b[92\x1b;5u",
    };
    for (const std::string_view chunk : keys) {
        EXPECT_FALSE(holds_detach_key(chunk)) << ::testing::PrintToString(std::string(chunk));
    }
}

TEST(DetachKeyTest, ChunkEndTellsASequenceCutOff) {
    const std::string longest = "\x1b[" + std::string(48, '1');
    const struct {
        std::string chunk;
        ChunkEnd end;
    } cases[] = {
        {"", ChunkEnd::Settled},
        {"ls", ChunkEnd::Settled},
        {"\x1b[92;5u", ChunkEnd::Settled},
        {"\x1b[A", ChunkEnd::Settled},
        {"\x1bOA", ChunkEnd::Settled},
        {"\x1b[?1", ChunkEnd::Settled},
        {"\x1b[92;5 ", ChunkEnd::Settled},
        {longest + "1", ChunkEnd::Settled},
        {"\x1b", ChunkEnd::Escape},
        {"ls\x1b", ChunkEnd::Escape},
        {"\x1b[", ChunkEnd::Escape},
        {"\x1b[92;5u\x1b", ChunkEnd::Escape},
        {"\x1b[9", ChunkEnd::Unfinished},
        {"\x1b[92:124:92;5:1;28", ChunkEnd::Unfinished},
        {"\x1b[27;5;92", ChunkEnd::Unfinished},
        {"\x1b[92;5:", ChunkEnd::Unfinished},
        {"x\x1b[2", ChunkEnd::Unfinished},
        {longest, ChunkEnd::Unfinished},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chunk_end(c.chunk), c.end) << ::testing::PrintToString(c.chunk);
    }
}

}  // namespace
}  // namespace tarvic::cli::sessions
