// Icon names map to their glyphs by exact match; anything else is the middle dot.
#include "commands/icons.h"

#include <gtest/gtest.h>

namespace tarvic::commands::icons {
namespace {

TEST(IconForName, KnownNames) {
    // The arrows share one glyph, as do the chevrons, whatever direction the name gives:
    // "arrow-up" and "arrow-left" both expect U+2192.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x", "\u2717"},
        {"check", "\u2713"},
        {"help-circle", "?"},
        {"arrow-up", "\u2192"},
        {"arrow-down", "\u2192"},
        {"arrow-left", "\u2192"},
        {"arrow-right", "\u2192"},
        {"chevron-up", "\u203A"},
        {"chevron-down", "\u203A"},
        {"chevron-left", "\u203A"},
        {"chevron-right", "\u203A"},
        {"git-pull-request-closed", "\u2387"},
        {"bug-off", "\u00F8"},
        {"eye-off", "\u00F8"},
        {"minus", "\u2212"},
        {"variable", "\U0001D465"},
        {"api", "{}"},
        {"code", "<>"},
        {"terminal-2", ">_"},
        {"activity", "\U0001F4CA"},
        {"users-group", "\U0001F465"},
        {"bug", "\U0001FAB2"},
        {"play-card-8-filled", "\u2467"},
        {"point-filled", "\u2022"},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed name tells which entry failed.
    for (const auto& [name, glyph] : cases) EXPECT_EQ(icon_for_name(name), glyph) << name;
}

TEST(IconForName, UnknownNamesGiveTheMiddleDot) {
    // Near misses of known names: another letter case, a trailing space, "point" cut short of
    // "point-filled", and "x-" with one character more than "x". The empty name gets the dot too.
    for (std::string name : {"Bug", "bug ", "BUG", "", "point", "zzz", "a", "x-"}) {
        EXPECT_EQ(icon_for_name(name), "\u00B7") << name;
    }
}

}  // namespace
}  // namespace tarvic::commands::icons
