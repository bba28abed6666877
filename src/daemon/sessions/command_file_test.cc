// The names of the files long commands are sourced from.
#include <gtest/gtest.h>

#include "daemon/sessions/registry.h"

namespace tarvic::daemon::sessions {
namespace {

TEST(CommandFileName, KeepsLettersAndDigitsOfEveryScriptLowerCased) {
    struct Case {
        std::string label, id, name;
    } cases[] = {
        {"My Job", "long-cmd-session", "tarvic-cmd-my-job-long-cmd"},
        {"a_b.c/d", "s", "tarvic-cmd-a_b-c-d-s"},
        // Letters of other scripts are lower-cased; digits of any script stay.
        {"ÄÖÜ Ωmega", "id", "tarvic-cmd-äöü-ωmega-id"},
        {"Δ٣²Ⅻ", "x", "tarvic-cmd-δ٣²ⅻ-x"},
        {"日本語", "x", "tarvic-cmd-日本語-x"},
        // Punctuation, symbols, spaces and marks beyond ASCII become "-", one per character.
        {"a—b «c» €\u00a0d✅", "x", "tarvic-cmd-a-b--c----d--x"},
        // Invalid UTF-8 bytes are not letters.
        {std::string("a\xff") + "b", "x", "tarvic-cmd-a-b-x"},
        // The id's first eight characters, never a part of one.
        {"L", "ééééééééé", "tarvic-cmd-l-éééééééé"},
        {"L", "AB CD", "tarvic-cmd-l-ab-cd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_file_name(c.label, c.id), c.name) << c.label;
    }
}

}  // namespace
}  // namespace tarvic::daemon::sessions
