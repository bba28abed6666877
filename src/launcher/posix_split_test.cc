// The command-line splitter and the quoting of the attach command, which must read back through
// both the splitter and a real shell as the words they started from.
#include "launcher/posix_split.h"

#include <gtest/gtest.h>

#include "launcher/command_line.h"
#include "launcher/programs.h"

namespace tarvic::launcher {
namespace {

using Words = std::vector<std::string>;

// Checks the splitter alone on a table of texts, then together with the quoting of the attach
// command. The second part takes ids full of spaces, quotes and shell characters, builds a command
// line from each, and expects both posix_split and a real /bin/sh to give back the same four
// words. The last part covers the words that need no quotes and those that are refused.
TEST(PosixSplitTest, Cases) {
    struct Case {
        std::string text;
        std::optional<Words> words;
    };
    const Case cases[] = {
        {"a b\\c", Words{"a", "b\\c"}},
        {"\"x y\"", Words{"x y"}},
        {"a \"\" b", Words{"a", "", "b"}},
        {"\"abc", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\"a\\\"b\"", Words{"a\"b"}},
        {"\"a\\\\b\" c", Words{"a\\b", "c"}},
        {"\"a\\", std::nullopt},
        {"'a b'", Words{"'a", "b'"}},
        {"  one\t\ttwo\n", Words{"one", "two"}},
        {"pre\"mid dle\"post x", Words{"premid dlepost", "x"}},
        {"a\u00a0b\u3000c", Words{"a", "b", "c"}},
        {"\"a\u00a0b\"", Words{"a\u00a0b"}},
        {"\u00e9t\u00e9 \"\\\u00e9\"", Words{"\u00e9t\u00e9", "\u00e9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(posix_split(c.text), c.words) << c.text;
}

// Session ids that a shell or the splitter would otherwise cut or expand.
const char* const AWKWARD_IDS[] = {
    "plain-id_1.2", "with space",  "quote\"d", "it's", "semi;colon rm -rf x", "$HOME", "$(id)",
    "`id`",         "back\\slash", "*",        "",     "tab\u00e9\u00a0nbsp",
};

TEST(CommandLineTest, EveryWordReadsBackThroughTheSplitterAndAShell) {
    // The copy into a std::string lets the id be joined to other text and compared by content.
    for (const std::string id : AWKWARD_IDS) {
        // The program's path has a space in it, so that the first word needs quoting as well as
        // the id.
        const auto line = attach_command_line("/opt/my tools/tarvic", id);
        ASSERT_TRUE(line.has_value()) << id;
        const Words expected{"/opt/my tools/tarvic", "sessions", "attach", id};
        EXPECT_EQ(posix_split(*line), expected) << *line;

        // The shell's printf repeats its format for each argument and so prints one word per line.
        // An id cut in two would add a line, an expanded `$HOME` would change one, and the empty
        // id must show as an empty line.
        auto shell = run_collected({"/bin/sh", "-c", "printf '%s\\n' " + *line});
        ASSERT_TRUE(shell.ok());
        EXPECT_EQ(shell->out, "/opt/my tools/tarvic\nsessions\nattach\n" + id + "\n") << *line;
    }
}

TEST(CommandLineTest, PlainWordsStayUnquotedAndControlCharactersAreRefused) {
    EXPECT_EQ(attach_command_line("/usr/bin/tarvic", "sess-1"),
              "/usr/bin/tarvic sessions attach sess-1");
    EXPECT_EQ(attach_command_line("/usr/bin/tarvic", "a\nb"), std::nullopt);
    EXPECT_EQ(attach_command_line("/usr/bin/tarvic", "a\x1b]2;x\x07"), std::nullopt);
    // Here the control character is in the program's path, which is refused just as one in the id
    // is.
    EXPECT_EQ(attach_command_line("/tmp/x\x7f/tarvic", "a"), std::nullopt);
}

}  // namespace
}  // namespace tarvic::launcher
